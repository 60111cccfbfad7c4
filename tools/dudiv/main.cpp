// The `dudiv` command: runs duDiv's handlers offline against the stand-in
// server. Each subcommand lives in a file of its own (see command.h).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "dudiv_version.h"
#include "fixture_input.h"
#include "library_version.h"
#include "platform/platform.h"

namespace {

// Joined to the top-level help and to the footer of each subcommand, so an entry added here shows
// up in all of those help texts.
constexpr char kEnvironment[] =
    "Environment:\n"
    "  DUDIV_LIBRARY           the library file to load instead of searching\n"
    "                          for libduDiv.so (--library wins over it)\n"
    "  DUDIV_TRANSFER_LOG      where the transfer handlers log; `run` sets it\n"
    "                          to OUT/testlog.log\n"
    "  DUDIV_MAIL_LOG          where zr_erp_send_email logs; `run` sets it to\n"
    "                          OUT/sendMail.log\n"
    "  DUDIV_CALL_LOG          the file of one JSON line per handler call;\n"
    "                          `run` sets it to OUT/calls.jsonl\n"
    "  DUDIV_ODBC_DRIVER       ODBC driver for a DuDivDbInfo data source that\n"
    "                          is not a DSN (default FreeTDS; on Windows the\n"
    "                          first installed SQL Server driver)\n"
    "  DUDIV_SERVER_CHARSET    the server's character set, GBK (default) or\n"
    "                          UTF-8; --server-charset sets it\n"
    "  DUDIV_DB_LOGIN_TIMEOUT  staging login time-out in seconds (default 15)\n"
    "  DUDIV_DB_QUERY_TIMEOUT  staging statement time-out in seconds\n"
    "                          (default 60)\n";

// Shown by the top-level help alone; a subcommand's footer carries its own about text instead.
constexpr char kExitStatus[] =
    "Exit status: 2 for a refused command line or fixture, for every command.\n"
    "  run          0 when every handler ran, whatever it returned (with\n"
    "               --expect: and the run matches the saved one); 1 for\n"
    "               anything else; 3 with --strict when an insert failed\n"
    "               or a row was held back\n"
    "  staging-ddl  0 when printed\n"
    "  check        0 when it found nothing, 1 when it found something\n"
    "  tree         0 when shown\n"
    "  inspect      0 when the library may be deployed, 1 when refused\n";

// The tool's version, and the version and kind of the library it would
// load, read from that file.
void print_version(const std::string& chosen) {
  std::string file = dudiv::tool::chosen_library_file(chosen);
  // An empty result means that no library was chosen, so the path falls back to the file beside
  // the program. u8path reads that path as UTF-8, and lexically_normal drops "." and ".." parts by
  // text alone, without touching the disk.
  if (file.empty()) {
    file =
        std::filesystem::u8path(dudiv::platform::library_file_beside_program())
            .lexically_normal()
            .u8string();
  }
  const dudiv::tool::library_version version =
      dudiv::tool::read_library_version(file);
  dudiv::tool::print("dudiv " DUDIV_VERSION "\nlibrary " +
                     dudiv::tool::shown(file) + ": " +
                     dudiv::tool::describe(version) + "\n");
}

// The line of a command that stopped. It throws nothing: main() has no one
// left to catch it.
int stopped(const char* what, int status) noexcept {
  // Joining the strings allocates and may throw, which in a noexcept function would end the
  // process. The fallback hands the bare C string to fprintf and so builds no std::string.
  try {
    dudiv::tool::print_error(std::string("dudiv: ") + what + "\n");
  } catch (...) {
    std::fprintf(stderr, "dudiv: %s\n", what);
  }
  return status;
}

int run_main(int argc, char** argv) {
  CLI::App app{
      "dudiv: runs duDiv's workflow handlers against the stand-in Teamcenter "
      "server, offline, and shows what they did.",
      "dudiv"};
  app.footer(std::string(kEnvironment) + "\n" + kExitStatus);
  // Zero subcommands must pass the parser so that `dudiv --version` works alone; a missing one is
  // reported at the end of this function.
  app.require_subcommand(0, 1);
  bool show_version = false;
  // CLI11 keeps references to this string and to show_version and fills them during parse(), so
  // both must outlive that call.
  std::string version_library;
  app.add_flag("--version", show_version,
               "Print dudiv's version and that of the library it would load "
               "(read from the file, not loaded), then exit");
  app.add_option("--library", version_library,
                 "With --version: the library file to read (default: "
                 "DUDIV_LIBRARY, else the one beside dudiv)");
  app.failure_message(CLI::FailureMessage::simple);
  // Options begin with "-" only: paths may begin with "/" (under Wine too).
  app.allow_windows_style_options(false);

  // Each add function registers its subcommand on `app` and hands back what is needed later: the
  // CLI::App pointer, the about text and run(). The pointers are used until this function returns,
  // so `app` must live as long.
  std::vector<dudiv::tool::command> commands;
  commands.push_back(dudiv::tool::add_run_command(app));
  commands.push_back(dudiv::tool::add_staging_ddl_command(app));
  commands.push_back(dudiv::tool::add_check_command(app));
  commands.push_back(dudiv::tool::add_tree_command(app));
  commands.push_back(dudiv::tool::add_library_check_command(app));
  for (dudiv::tool::command& c : commands) {
    c.app->footer(c.about + "\n\n" + kEnvironment);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and the like end the parse on purpose.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      // CLI11 writes the help text into these streams, so that it leaves through the tool's own
      // print functions like other output.
      std::ostringstream out;
      std::ostringstream err;
      const int status = app.exit(e, out, err);
      dudiv::tool::print(out.str());
      dudiv::tool::print_error(err.str());
      return status;
    }
    // The hint names the subcommand that parsing had entered when it failed: an error among the
    // arguments of `check` points to "dudiv check --help", one before any subcommand to "dudiv
    // --help".
    std::string help = "dudiv --help";
    for (const dudiv::tool::command& c : commands) {
      if (c.app->parsed()) help = "dudiv " + c.app->get_name() + " --help";
    }
    dudiv::tool::print_error("dudiv: " + std::string(e.what()) + " (see " +
                             help + ")\n");
    // CLI11's own error codes are dropped here, so that every command line it rejects ends with
    // the one documented status.
    return dudiv::tool::kExitRefused;
  }

  // Tested before the subcommands, so `dudiv --version check` prints the version and does not run
  // the check.
  if (show_version) {
    print_version(version_library);
    return dudiv::tool::kExitOk;
  }
  for (dudiv::tool::command& c : commands) {
    // The parser accepts one subcommand at most, so the first parsed one is the only one, and its
    // result becomes the exit status.
    if (c.app->parsed()) return c.run();
  }
  dudiv::tool::print_error(
      std::string("dudiv: ") +
      (version_library.empty()
           ? "A subcommand is required"
           : "--library before a subcommand goes with --version") +
      " (see dudiv --help)\n");
  return dudiv::tool::kExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything is printed, so that the mode holds for all output.
  dudiv::platform::binary_standard_output();
  try {
    // Every argument as UTF-8, so that a handler name in Chinese arrives
    // whole on Windows too.
    std::vector<std::string> arguments =
        dudiv::platform::utf8_arguments(argc, argv);
    // These pointers lead into the strings of `arguments`, which must not be changed or moved
    // until run_main returns. The closing null follows the argv convention and is not counted: two
    // arguments give three pointers and an argc of 2.
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return run_main(static_cast<int>(arguments.size()), pointers.data());
  } catch (const dudiv::tool::refused& e) {
    // refused and failed are caught ahead of std::exception because the first matching handler
    // wins, and a base class placed earlier would take them and lose the separate status.
    return stopped(e.what(), dudiv::tool::kExitRefused);
  } catch (const dudiv::tool::failed& e) {
    return stopped(e.what(), dudiv::tool::kExitFailed);
  } catch (const std::exception& e) {
    return stopped(e.what(), dudiv::tool::kExitFailed);
  } catch (...) {
    return stopped("unexpected failure", dudiv::tool::kExitFailed);
  }
}
