// The built `dudiv` command run as a user runs it: a child process in a
// folder of the test's choosing, with its exit status and both outputs.
#ifndef DUDIV_TESTS_SUPPORT_DUDIV_PROCESS_H_
#define DUDIV_TESTS_SUPPORT_DUDIV_PROCESS_H_

#include <map>
#include <string>
#include <vector>

namespace dudiv::testing {

// The build's folder (DUDIV_BINARY_DIR, else the one configured), and the
// command and library in it.
std::string binary_dir();
std::string dudiv_binary();
std::string library_file();
// The stand-in's own library: one that has none of the entry points.
std::string host_library_file();

// A path as the command shows it: absolute, with the platform's separators.
std::string as_shown(const std::string& path);

struct outcome {
  int status = -1;  // the exit status; -1 when the child did not exit
  std::string out;
  std::string err;
};

// Runs bin/dudiv with `args` in the folder `cwd`; `env` adds variables.
// The variables the command reads (DUDIV_LIBRARY, DUDIV_TRANSFER_LOG,
// DUDIV_MAIL_LOG) reach it only through `env`, so the caller's own
// settings cannot change a result.
outcome run_dudiv(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env = {});

void write_file(const std::string& path, const std::string& text);

}  // namespace dudiv::testing

#endif  // DUDIV_TESTS_SUPPORT_DUDIV_PROCESS_H_
