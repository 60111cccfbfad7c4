/*
 * Finds a duDiv version marker in a file's bytes and puts it into words. read_library_version
 * loads the whole file into memory and passes it to library_version_in, which takes the first
 * well-formed marker. The result has an error, or no marker, or a marker with version and kind
 * filled in, and describe tests for them in that order. chosen_library_file stands apart and
 * settles which file a command means.
 */
#include "library_version.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "dudiv_version.h"
#include "platform/platform.h"

namespace dudiv::tool {
namespace {

constexpr std::string_view kPrefix = DUDIV_VERSION_MARKER_PREFIX;
// Longer than any marker: a text that runs on is no marker.
constexpr std::size_t kLongestMarker = 64;

// Accepts digits and dots with a digit at both ends: "0.2.0" passes, ".2" and "2." do not.
bool is_version(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (char c : text)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool has_separator(const std::string& path) {
  return path.find('/') != std::string::npos ||
         path.find('\\') != std::string::npos;
}

}  // namespace

library_version library_version_in(std::string_view bytes) {
  library_version found;
  // The prefix may also occur as plain text, so a hit that fails a test below is passed over and
  // the search goes on one byte later.
  for (std::size_t at = bytes.find(kPrefix); at != std::string_view::npos;
       at = bytes.find(kPrefix, at + 1)) {
    const std::size_t begin = at + kPrefix.size();
    const std::size_t end = bytes.find('\0', begin);
    // A marker must end in a NUL at most 64 bytes after its prefix; its form is "<version>
    // <kind>", split at the first blank.
    if (end == std::string_view::npos || end - begin > kLongestMarker) continue;
    const std::string_view marker = bytes.substr(begin, end - begin);
    const std::size_t blank = marker.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view version = marker.substr(0, blank);
    const std::string_view kind = marker.substr(blank + 1);
    if (!is_version(version) || (kind != "stand-in" && kind != "server"))
      continue;
    found.marked = true;
    found.version = std::string(version);
    found.kind = std::string(kind);
    return found;
  }
  return found;
}

library_version read_library_version(const std::string& file) {
  std::error_code error;
  // UTF-8 on every platform (the command's arguments are).
  const std::filesystem::path path = std::filesystem::u8path(file);
  if (!std::filesystem::is_regular_file(path, error)) {
    library_version none;
    none.error = error ? error.message() : "not a file";
    // A missing file gets this plainer text in place of the system's message.
    if (!std::filesystem::exists(path, error)) none.error = "no such file";
    return none;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    library_version none;
    none.error = "cannot be read";
    return none;
  }
  return library_version_in(bytes);
}

std::string chosen_library_file(const std::string& chosen) {
  std::string file = chosen;
  if (file.empty()) {
    std::optional<std::string> env = platform::environment("DUDIV_LIBRARY");
    if (env && !env->empty()) file = *env;
  }
  // Turns "x.so" into "./x.so", since a loader takes a name without a slash as one to search for.
  if (!file.empty() && !has_separator(file)) file = "./" + file;
  return file;
}

std::string describe(const library_version& version) {
  if (!version.error.empty()) return version.error;
  if (!version.marked)
    return "no duDiv version in it (not a duDiv library, or one built before "
           "versions were marked)";
  std::string text = "duDiv " + version.version;
  if (version.kind == "stand-in")
    text += ", stand-in build (for dudiv only, never for the server)";
  else
    text += ", server build";
  return text;
}

}  // namespace dudiv::tool
