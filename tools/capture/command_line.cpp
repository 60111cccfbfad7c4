// Hand-written rather than through an option library: the server's own
// utilities take "-u=USER" (one dash, a name of one or two letters, '=',
// the value in the same argument), which getopt and CLI11 would read as a
// cluster of short options or refuse.
#include "capture/command_line.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "capture/program_error.h"
#include "names/names.h"
#include "text/server_texts.h"

namespace dudiv::capture {
namespace {

// Joined to messages raised through refuse(); read_password_file() throws refused directly, so its
// messages go without it.
constexpr char kHelpHint[] = " (see dudiv-capture --help)";

// Never returns, which callers rely on: after `if (!split) refuse(...)` the parser dereferences
// split with no further test.
[[noreturn]] void refuse(const std::string& message) {
  throw refused(message + kHelpHint);
}

bool starts_with(std::string_view text, std::string_view head) {
  // substr() stops at the end of a short text, so "-p" tested against "-pf=" compares unequal
  // instead of throwing.
  return text.substr(0, head.size()) == head;
}

// A login option "-NAME=VALUE": its value; nullopt when `argument` is
// another option.
std::optional<std::string> login_value(const std::string& argument,
                                       std::string_view name) {
  // The '=' belongs to the head, so "-pf=x" is no match for the name "p" ("-pf" against "-p=").
  // The parser may therefore try the login names in any order.
  const std::string head = "-" + std::string(name) + "=";
  if (!starts_with(argument, head)) return std::nullopt;
  // "-g=" yields an empty text, not nullopt; the caller decides whether an empty value is allowed.
  return argument.substr(head.size());
}

// How a refusal names an unknown option: up to its '=' only, as what
// follows may be a password typed under a wrong name (-pw=...), and an
// option that could be -p= run together with its value (-psecret) by its
// first two characters only.
std::string unknown_option_named(const std::string& argument) {
  const std::size_t equals = argument.find('=');
  if (equals != std::string::npos) return argument.substr(0, equals + 1);
  if (starts_with(argument, "-p") && argument.size() > 2) return "-p...";
  return argument;
}

// The flag is kept apart from the text because the required-option checks at the end of the parse
// read it too. `option` is only the name put into the message.
void set_once(std::string* value, bool* given, const std::string& option,
              std::string text) {
  if (*given) refuse(option + " given twice");
  *given = true;
  *value = std::move(text);
}

}  // namespace

std::optional<item_revision> split_item_revision(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  // Both sides must hold at least one character: "/A" stops at slash == 0, and "A/" at slash + 1
  // == 2, its size. In "A/B/C" the slash found is at 3, and 4 is still below the size of 5.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size())
    return std::nullopt;
  return item_revision{std::string(text.substr(0, slash)),
                       std::string(text.substr(slash + 1))};
}

// Serves both as the list --handler values are checked against and as the list its refusal prints,
// so a handler added here is accepted and shown together.
std::vector<std::string> handler_names() {
  return {text::kUserJudgeName.utf8,  text::kRelationJudgeName.utf8,
          names::kStockHandler,       names::kBomHandler,
          names::kRoutingHandler,     names::kSendEmailHandler,
          names::kInvalidEmailHandler};
}

// Works in three steps: a scan for help and version, one pass that sorts each argument into its
// field, then the checks that need the whole line. The first problem met is thrown, so a line with
// several faults reports one.
command_line parse_command_line(const std::vector<std::string>& arguments,
                                build which) {
  command_line out;
  // --help and --version win over anything else on the line, as a user
  // who asks for them has not finished writing it.
  for (const std::string& argument : arguments) {
    // The scan does not know which arguments are values, so "--item --help" asks for help as well.
    // As it runs before the --version search, help wins when both are present.
    if (argument == "-h" || argument == "--help") {
      out.help = true;
      return out;
    }
  }
  if (std::find(arguments.begin(), arguments.end(), "--version") !=
      arguments.end()) {
    // Returned with nothing else filled in: a caller has to test help and version before it uses
    // any other field.
    out.version = true;
    return out;
  }

  bool user = false, password = false, password_file = false, group = false;
  bool output = false, stand_in = false;
  const std::vector<std::string> handlers = handler_names();
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    if (auto value = login_value(argument, "u")) {
      if (value->empty()) refuse("-u= needs a user id: -u=USER");
      set_once(&out.user, &user, "-u=", *value);
      continue;
    }
    if (auto value = login_value(argument, "pf")) {
      if (value->empty()) refuse("-pf= needs a file: -pf=FILE");
      set_once(&out.password_file, &password_file, "-pf=", *value);
      continue;
    }
    if (auto value = login_value(argument, "p")) {
      // Unlike the other login values an empty one is accepted: "-p=" stores an empty password,
      // which counts as given in the checks after the loop.
      if (password) refuse("-p= given twice");
      password = true;
      // Copied, then wiped: a moved short string leaves its bytes behind.
      out.password = *value;
      wipe(&*value);
      continue;
    }
    if (auto value = login_value(argument, "g")) {
      if (value->empty()) refuse("-g= needs a group: -g=GROUP");
      set_once(&out.group, &group, "-g=", *value);
      continue;
    }
    // The form without '=' gets its own message. This test has to stay ahead of the general one
    // below, which would call "-u" an unknown option.
    if (argument == "-u" || argument == "-p" || argument == "-pf" ||
        argument == "-g") {
      refuse(argument + " takes its value after '=', as " + argument +
             "=VALUE");
    }

    // The capture's own options: "--name VALUE" or "--name=VALUE".
    std::string name = argument;
    std::optional<std::string> value;
    const std::size_t equals = argument.find('=');
    // Splits at the first '=', so a value may hold more of them: "--item=A=B/C" gives the value
    // "A=B/C". An argument with a single dash is left whole and ends up as unknown.
    if (starts_with(argument, "--") && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const bool known = name == "--item" || name == "--reference" ||
                       name == "--handler" || name == "--output" ||
                       name == "--stand-in";
    if (!known) {
      // The emptiness test guards argument[0]; an empty argument goes on to the "unexpected
      // argument" message.
      if (!argument.empty() && argument[0] == '-')
        refuse("unknown option " + in_quotes(unknown_option_named(argument)));
      // A password given as "-p= secret" would land here: it is not named.
      const bool after_password =
          k > 0 && (arguments[k - 1] == "-p=" || arguments[k - 1] == "-p");
      refuse(after_password ? "unexpected argument after -p="
                            : "unexpected argument " + in_quotes(argument));
    }
    if (!value) {
      // In the two-argument form the next argument is the value whatever it begins with, and ++k
      // keeps the loop from reading it again as an option.
      if (k + 1 == arguments.size()) refuse(name + " needs a value");
      value = arguments[++k];
    }
    // Catches both "--output=" and an empty argument after "--output".
    if (value->empty()) refuse(name + " needs a value, not an empty one");

    if (name == "--item") {
      auto split = split_item_revision(*value);
      if (!split) {
        refuse("--item " + in_quotes(*value) +
               ": not ID/REV (an item id, '/', a revision id)");
      }
      out.items.push_back(std::move(*split));
    } else if (name == "--reference") {
      out.references.push_back(std::move(*value));
    } else if (name == "--handler") {
      // Compared whole, in UTF-8. A name given twice is kept twice, in the order of the command
      // line.
      if (std::find(handlers.begin(), handlers.end(), *value) ==
          handlers.end()) {
        std::string list;
        for (const std::string& h : handlers)
          list += (list.empty() ? "" : ", ") + h;
        refuse("--handler " + in_quotes(*value) +
               ": no handler of that name (" + list + ")");
      }
      out.handlers.push_back(std::move(*value));
    } else if (name == "--output") {
      set_once(&out.output, &output, "--output", std::move(*value));
    } else {
      if (which == build::server) {
        refuse(
            "--stand-in: the server build captures from the server it runs "
            "on; only the stand-in build serves a fixture");
      }
      set_once(&out.stand_in, &stand_in, "--stand-in", std::move(*value));
    }
  }

  // Checked after the loop so that the order of the two options does not matter.
  if (password && password_file)
    refuse("-p= and -pf= together: give the password one way");
  if (!user) refuse("-u=USER is required");
  if (!password && !password_file)
    refuse("the password is required: -pf=FILE (or -p=PASSWORD)");
  // References and handlers have no such check: both may stay empty.
  if (out.items.empty()) refuse("--item ID/REV is required (one or more)");
  if (!output) refuse("--output FILE is required");
  if (which == build::stand_in && !stand_in)
    refuse("--stand-in FIXTURE is required (the fixture the stand-in serves)");
  return out;
}

std::string read_password_file(const std::string& path) {
  const std::string named = "-pf=" + shown(path);
  std::error_code error;
  // The path is UTF-8; built from a plain string, it would be read in the system's code page on
  // Windows.
  const std::filesystem::path file = std::filesystem::u8path(path);
  // The overload with an error code does not throw. When the file's state cannot be determined it
  // answers false, and the message is the same as for a missing file.
  if (!std::filesystem::exists(file, error))
    throw refused(named + ": no such file");
  // Refused by name, since on some platforms a stream opens a folder without complaint and fails
  // only at the first read.
  if (std::filesystem::is_directory(file, error))
    throw refused(named + ": a folder, not a file");
  // Binary, so line ends arrive untranslated on each platform and the CR is removed by hand below.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw refused(named + ": cannot be read");
  std::string line;
  std::getline(in, line);
  // bad() and not fail(): an empty file also sets the fail bit, and is left for the empty-line
  // message. The line is wiped because part of the password may have been read.
  if (in.bad()) {
    wipe(&line);
    throw refused(named + ": cannot be read");
  }
  if (starts_with(line, "\xEF\xBB\xBF")) line.erase(0, 3);
  // getline() has already dropped the '\n', so "secret\r\n" arrives as "secret\r" and leaves as
  // "secret". Spaces are kept as part of the password.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  // A blank first line, or one with nothing but the byte order mark, ends here; later lines are
  // not looked at.
  if (line.empty()) throw refused(named + ": its first line is empty");
  return line;
}

std::string usage(build which) {
  std::ostringstream out;
  out << "dudiv-capture: writes a fixture of a workflow's targets, read from "
      << (which == build::stand_in ? "the fixture the stand-in serves"
                                   : "the server")
      << ",\nas duDiv's seven handlers read them, for `dudiv check`, `tree` "
         "and `run`.\n\n"
         "Usage: dudiv-capture -u=USER -pf=FILE [-g=GROUP] --item ID/REV...\n"
         "                     [--reference X]... [--handler NAME]... "
         "--output FILE"
      << (which == build::stand_in ? " --stand-in FIXTURE" : "")
      << "\n\n"
         "  -u=USER            the user who logs in (read access to the "
         "targets)\n"
         "  -pf=FILE           the password: the file's first line\n"
         "  -p=PASSWORD        the password itself (shows in the process "
         "list:\n"
         "                     prefer -pf=)\n"
         "  -g=GROUP           the group to log in to (default: the user's)\n"
         "  --item ID/REV      a target item revision (repeatable; the last "
         "'/'\n"
         "                     splits the item id from the revision id)\n"
         "  --reference X      a reference: the item revision X names as "
         "ID/REV,\n"
         "                     else the dataset named X (repeatable)\n"
         "  --handler NAME     a handler the fixture's workflow runs, in "
         "order\n"
         "                     (repeatable; default: all seven)\n"
         "  --output FILE      the fixture to write (replaced whole, never "
         "through\n"
         "                     a link)\n";
  // The builds differ in three places: the source named in the first sentence, the usage line and
  // this entry. They should change together.
  if (which == build::stand_in) {
    out << "  --stand-in FIXTURE the fixture the stand-in serves (any "
           "password logs in)\n";
  }
  out << "  -h, --help         this text\n"
         "  --version          the program's version\n\n"
         "Environment:\n"
         "  DUDIV_SERVER_CHARSET  the server's character set, GBK (default) "
         "or UTF-8\n\n"
         "Exit status: 0 when the fixture was written (reads that failed are "
         "in it\nand in the report), 1 when the capture failed (the login, "
         "a target not\nfound, the file not written), 2 for a refused command "
         "line.\n";
  return out.str();
}

void wipe(std::string* secret) {
  // Through a volatile pointer, so that the stores are not dropped as dead.
  volatile char* bytes = secret->data();
  // Covers size() bytes, so the stores must come before clear(), after which the size is 0 and
  // nothing would be overwritten. The pointer must not be null here, unlike in the overload below.
  for (std::size_t k = 0; k < secret->size(); ++k) bytes[k] = '\0';
  secret->clear();
}

void wipe(char* secret) {
  if (secret == nullptr) return;
  volatile char* bytes = secret;
  // Each byte is tested before it is overwritten, so the loop ends at the terminator; whatever
  // lies beyond it in the buffer stays.
  for (std::size_t k = 0; bytes[k] != '\0'; ++k) bytes[k] = '\0';
}

}  // namespace dudiv::capture
