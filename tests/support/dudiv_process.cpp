#include "support/dudiv_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/harness.h"

extern char** environ;

namespace dudiv::testing {
namespace {

const char* const kCommandVariables[] = {"DUDIV_LIBRARY", "DUDIV_TRANSFER_LOG",
                                         "DUDIV_MAIL_LOG"};

}  // namespace

std::string binary_dir() {
  const char* dir = std::getenv("DUDIV_BINARY_DIR");
  return dir != nullptr && *dir != '\0' ? dir : DUDIV_BINARY_DIR;
}

std::string dudiv_binary() { return binary_dir() + "/bin/dudiv"; }
std::string library_file() { return binary_dir() + "/lib/libduDiv.so"; }

outcome run_dudiv(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env) {
  temp_dir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");

  // Everything the child needs is built before fork().
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool dropped = env.count(name) != 0;
    for (const char* v : kCommandVariables) dropped = dropped || name == v;
    if (!dropped) env_texts.push_back(entry);
  }
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = dudiv_binary();
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || chdir(cwd.c_str()) != 0 ||
        dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) {
      _exit(127);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  outcome result;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace dudiv::testing
