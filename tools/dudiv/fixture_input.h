// A fixture loaded into the stand-in server, and what the commands read
// back from it through the ITK calls the handlers make, so that every
// command sees the preferences and users exactly as a handler does.
#ifndef DUDIV_TOOLS_DUDIV_FIXTURE_INPUT_H_
#define DUDIV_TOOLS_DUDIV_FIXTURE_INPUT_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "stand_in.h"
#include "text/server_text.h"
#include "transfer/erp_code.h"

namespace dudiv::tool {

// Loads `path` as the server's model. Throws refused naming the file (and
// the JSON path of a fault) when the fixture is missing or refused.
void load_fixture(host::server& server, const std::string& path);

// --server-charset NAME on a subcommand.
void add_server_charset_option(CLI::App* app, std::string* name);

// The server's character set for the whole run: the option's (when given),
// else DUDIV_SERVER_CHARSET's, else GBK. The command, the stand-in and the
// library then all use it (the variable is set for the latter two). Throws
// refused naming the option or the variable for any other name.
text::charset apply_server_charset(const std::string& option);

// A site preference's values (server text), as PREF_ask_char_values gives
// them; none when unset.
std::vector<std::string> preference_values(const char* name);

// The values as an ITK call delivers a list to the transfers' parsers;
// valid while `values` lives unchanged.
std::vector<const char*> pointers(const std::vector<std::string>& values);

// DuDivErpCodes as the transfers parse it. `refused`, when given, hears of
// each value they leave out: the value (server text) and why.
using erp_code_refusal =
    std::function<void(const std::string& value, const char* why)>;
transfer::erp_codes site_erp_codes(const erp_code_refusal& refused = nullptr);

// Whether SA_find_user2 finds a user for `user_id` (server text).
bool user_exists(const std::string& user_id);

// Server text as UTF-8 for output; a byte that begins no character of the
// server's character set shows as U+FFFD.
std::string utf8(const std::string& server_text);

// A UTF-8 text as the terminal gets it: the control characters of C0
// (below 0x20), DEL and C1 (U+0080 to U+009F, which some terminals take as
// escape sequences), the line and paragraph separators U+2028 and U+2029
// and the bidirectional embeddings, overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069) written as \n, \r, \t, \xHH or \uHHHH, and a
// byte that begins no character as \xHH, so that no value can move the
// cursor, colour the screen, start a line of a report or reorder what a
// line shows.
std::string shown(std::string_view text);

// Server text as the terminal gets it: utf8(), then shown().
std::string shown_server(std::string_view server_text);

// "1 row", "2 rows": a count and its noun, in the plural unless one.
std::string plural(std::size_t n, const char* noun);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_FIXTURE_INPUT_H_
