// What every subcommand of `dudiv` shares: how it is added to the command
// line, and how it reports a failure so that main() can pick the exit
// status.
#ifndef DUDIV_TOOLS_DUDIV_COMMAND_H_
#define DUDIV_TOOLS_DUDIV_COMMAND_H_

#include <functional>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

namespace dudiv::tool {

// Exit statuses of the command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitRefused = 2;
// `dudiv run --strict`: every handler ran, but an insert failed or a row
// was held back.
inline constexpr int kExitStrict = 3;

// An input the command refuses (its command line, a fixture): exit 2.
// what() is one line that names the input.
class refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Anything else that stops a command (a library that does not load, a
// handler nobody registered): exit 1.
class failed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes a command's output (UTF-8) to standard output: a Windows console
// gets it as wide text, so that it shows in any code page.
void print(const std::string& text);
// The same for standard error (refusals, notes, the progress line); the
// text is out when it returns, a line without its end too.
void print_error(const std::string& text);

// A subcommand: its parser, and what to do when it was chosen. `run`
// returns the exit status or throws refused/failed.
struct command {
  CLI::App* app = nullptr;
  std::function<int()> run;
  std::string about;  // the longer explanation its --help shows
};

// `dudiv run`: the handlers of a fixture through the stand-in server.
command add_run_command(CLI::App& dudiv);
// `dudiv staging-ddl`: the staging tables a fixture's mappings describe.
command add_staging_ddl_command(CLI::App& dudiv);
// `dudiv check`: what in a fixture's preferences would fail a transfer.
command add_check_command(CLI::App& dudiv);
// `dudiv tree`: each target's structure as the BOM transfer walks it.
command add_tree_command(CLI::App& dudiv);
// `dudiv inspect`: whether a built library may be copied to a server.
command add_library_check_command(CLI::App& dudiv);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_COMMAND_H_
