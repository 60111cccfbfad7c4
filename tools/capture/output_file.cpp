#include "capture/output_file.h"

#include <filesystem>
#include <system_error>

#include "capture/program_error.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace dudiv::capture {
namespace {

// The folder of the output, for a name beside it: "." for a bare name.
fs::path folder_of(const fs::path& path) {
  const fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

void check_output(const std::string& path) {
  const std::string named = "--output " + shown(path);
  if (platform::is_link(path))
    throw refused(named + ": a link; name the file itself");
  std::error_code error;
  if (fs::is_directory(fs::u8path(path), error))
    throw refused(named + ": a folder; name the fixture file to write");
}

void write_output(const std::string& path, const std::string& text) {
  check_output(path);
  const fs::path output = fs::u8path(path);
  const fs::path folder = folder_of(output);
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw failed("cannot write " + shown(path) + ": no folder " +
                 shown(folder.u8string()));
  }
  // A name of this run's own: write_new_file creates only a file that was
  // not there, so whatever is removed below is what this run wrote.
  fs::path temporary;
  std::string why;
  for (int n = 1;; ++n) {
    if (n > 100) {
      throw failed("cannot write beside " + shown(path) +
                   ": every temporary name is taken");
    }
    temporary = folder / fs::u8path("." + output.filename().u8string() +
                                    ".capture-tmp-" +
                                    std::to_string(platform::process_id()) +
                                    "-" + std::to_string(n));
    if (platform::write_new_file(temporary.u8string(), text, &why)) break;
    if (fs::exists(fs::symlink_status(temporary, error))) continue;
    throw failed("cannot write " + shown(temporary.u8string()) + ": " +
                 shown(why));
  }
  if (!platform::replace_file(temporary.u8string(), path, &why)) {
    fs::remove(temporary, error);
    throw failed("cannot write " + shown(path) + ": " + shown(why));
  }
}

}  // namespace dudiv::capture
