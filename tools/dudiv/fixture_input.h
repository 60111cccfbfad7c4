// A fixture loaded into the stand-in server, and what the commands read
// back from it through the ITK calls the handlers make, so that every
// command sees the preferences and users exactly as a handler does.
#ifndef DUDIV_TOOLS_DUDIV_FIXTURE_INPUT_H_
#define DUDIV_TOOLS_DUDIV_FIXTURE_INPUT_H_

#include <string>
#include <string_view>
#include <vector>

#include "stand_in.h"

namespace dudiv::tool {

// Loads `path` as the server's model. Throws refused naming the file (and
// the JSON path of a fault) when the fixture is missing or refused.
void load_fixture(host::Server& server, const std::string& path);

// A site preference's values (GBK), as PREF_ask_char_values gives them;
// none when unset.
std::vector<std::string> preference_values(const char* name);

// Whether SA_find_user2 finds a user for `user_id` (GBK).
bool user_exists(const std::string& user_id);

// GBK to UTF-8 for output; a byte that is not GBK shows as U+FFFD.
std::string utf8(const std::string& gbk_text);

// A UTF-8 text as the terminal gets it: the control characters of C0
// (below 0x20), DEL and C1 (U+0080 to U+009F, which some terminals take as
// escape sequences) written as \n, \r, \t, \xHH or \u00HH, so that no
// value can move the cursor, colour the screen or start a line of a report.
std::string shown(std::string_view text);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_FIXTURE_INPUT_H_
