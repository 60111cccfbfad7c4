/*
 * Settles the folder a run writes to, either by accepting or creating the chosen one or by
 * claiming a new time-stamped name, and returns it as a normalized absolute UTF-8 path.
 */
#include "out_dir.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "command.h"
#include "fixture_input.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace dudiv::tool {
namespace {

std::string timestamp() {
  const std::tm local = platform::local_time(std::time(nullptr));
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

std::string absolute_path(const fs::path& path) {
  std::error_code ignored;
  fs::path full = fs::absolute(path, ignored);
  // fs::absolute returns an empty path on error; the path as given then stands in.
  return (full.empty() ? path : full).lexically_normal().u8string();
}

}  // namespace

std::string prepare_out_dir(const std::string& chosen) {
  std::error_code error;
  if (!chosen.empty()) {
    const fs::path path = fs::u8path(chosen);
    if (fs::exists(path, error) && !fs::is_directory(path, error)) {
      throw refused("--out " + shown(chosen) + ": exists and is not a folder");
    }
    fs::create_directories(path, error);
    // create_directories also returns false for a folder that already exists, so only the error
    // code tells a failure.
    if (error) {
      throw failed("cannot create the folder " + shown(chosen) + ": " +
                   error.message());
    }
    return absolute_path(path);
  }

  const std::string base = "dudiv-out-" + timestamp();
  for (int n = 1; n < 1000; ++n) {
    // The first try has no suffix, the second ends in "-2", the last in "-999".
    fs::path path = n == 1 ? base : base + "-" + std::to_string(n);
    // create_directory says whether this call made it, so two runs in the
    // same second never share a folder.
    if (fs::create_directory(path, error)) return absolute_path(path);
    // False without an error means the folder exists, so the next number is tried.
    if (error) {
      throw failed("cannot create the folder " + shown(path.u8string()) + ": " +
                   error.message());
    }
  }
  throw failed("cannot find a free folder name for " + base);
}

}  // namespace dudiv::tool
