// dudiv-capture's command line: the server's utility conventions for the
// login (-u=USER, -p=PASSWORD or -pf=FILE, -g=GROUP) and the capture's own
// options (--item, --reference, --handler, --output, --stand-in). Texts are
// UTF-8 as the program receives them (platform::utf8_arguments); main()
// converts them to server text.
#ifndef DUDIV_CAPTURE_COMMAND_LINE_H_
#define DUDIV_CAPTURE_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dudiv::capture {

// Which program parses: the stand-in build serves a fixture (--stand-in),
// the server build logs in to the server it runs on.
enum class build { stand_in, server };

struct item_revision {
  std::string item_id;
  std::string revision_id;
};

// "ID/REV" split at its last '/' ("A/B/C": item "A/B", revision "C", as
// item ids may hold a '/' and revision ids do not); nullopt when there is
// no '/' or either side is empty.
std::optional<item_revision> split_item_revision(std::string_view text);

struct command_line {
  std::string user;                     // -u=
  std::optional<std::string> password;  // -p=
  std::string password_file;            // -pf=
  std::string group;                    // -g=; empty: the user's default
  std::vector<item_revision> items;     // --item, in order
  std::vector<std::string> references;  // --reference, as given
  // --handler, registered names in order; empty: the seven.
  std::vector<std::string> handlers;
  std::string output;    // --output
  std::string stand_in;  // --stand-in (stand-in build)
  bool help = false;     // -h, --help: nothing else is checked
  bool version = false;  // --version: likewise
};

// Parses the arguments after the program's name. Throws refused, one line
// that names the argument at fault (never the value of -p=), for an unknown
// option, a value missing, malformed or given twice, -p= and -pf= together,
// a required option missing, or --stand-in in the server build.
command_line parse_command_line(const std::vector<std::string>& arguments,
                                build which);

// The seven handlers' registered names (UTF-8), in the order the example
// plant's workflow runs them: what --handler takes.
std::vector<std::string> handler_names();

// The password in a -pf= file: its first line, without a UTF-8 byte order
// mark before it (Notepad writes one) and the CR/LF after it. Throws
// refused naming the file (never what it holds) when it is missing, cannot
// be read or its first line is empty.
std::string read_password_file(const std::string& path);

// The text of --help.
std::string usage(build which);

// Overwrites the text's bytes, then empties it: a password does not stay
// in memory after the login longer than it must (best effort: copies the
// system or the library made are beyond reach).
void wipe(std::string* secret);
void wipe(char* secret);

}  // namespace dudiv::capture

#endif  // DUDIV_CAPTURE_COMMAND_LINE_H_
