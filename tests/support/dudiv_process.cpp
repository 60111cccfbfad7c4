/*
 * Locates the built command and libraries under one build folder and runs the command as a child
 * process with a controlled environment. The paths are worked out again on each call, so a change
 * of DUDIV_BINARY_DIR takes effect at once.
 */
#include "support/dudiv_process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/harness.h"
#include "support/test_platform.h"

namespace dudiv::testing {
namespace {

// Handed to run_child() as the variables to drop; a new variable the command reads belongs here
// too, or the caller's value could change a result.
const char* const kCommandVariables[] = {"DUDIV_LIBRARY", "DUDIV_TRANSFER_LOG",
                                         "DUDIV_MAIL_LOG", "DUDIV_CALL_LOG"};

}  // namespace

std::string binary_dir() {
  const char* dir = std::getenv("DUDIV_BINARY_DIR");
  return dir != nullptr && *dir != '\0' ? dir : DUDIV_BINARY_DIR;
}

#ifdef _WIN32
std::string dudiv_binary() { return binary_dir() + "/bin/dudiv.exe"; }
std::string library_file() { return binary_dir() + "/bin/duDiv.dll"; }
std::string host_library_file() {
  return binary_dir() + "/bin/libdudiv_host.dll";
}
#else
std::string dudiv_binary() { return binary_dir() + "/bin/dudiv"; }
std::string library_file() { return binary_dir() + "/lib/libduDiv.so"; }
std::string host_library_file() {
  return binary_dir() + "/lib/libdudiv_host.so";
}
#endif

outcome run_dudiv(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env) {
  const std::vector<std::string> drop(std::begin(kCommandVariables),
                                      std::end(kCommandVariables));
  child_outcome child = run_child(dudiv_binary(), args, cwd, drop, env);
  return {child.status, std::move(child.out), std::move(child.err)};
}

void write_file(const std::string& path, const std::string& text) {
  // Binary mode keeps "\n" as one byte on Windows. The temporary stream closes at the end of the
  // statement, so the text is flushed before the return.
  std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
}

std::string as_shown(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path given = std::filesystem::u8path(path);
  // The path need not exist. From /w, "a/../b" becomes "/w/b".
  std::filesystem::path full = std::filesystem::absolute(given, ignored);
  return (full.empty() ? given : full).lexically_normal().u8string();
}

}  // namespace dudiv::testing
