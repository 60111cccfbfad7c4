// A duDiv library's version and the kind of its build, read from the file
// without loading it: the marker that every library of this tree carries
// (src/registration/version_marker.cpp). For `dudiv --version` and
// `dudiv inspect`.
#ifndef DUDIV_TOOLS_DUDIV_LIBRARY_VERSION_H_
#define DUDIV_TOOLS_DUDIV_LIBRARY_VERSION_H_

#include <string>
#include <string_view>

namespace dudiv::tool {

struct library_version {
  std::string error;    // why the file could not be read; empty when read
  bool marked = false;  // the file holds a duDiv version marker
  std::string version;  // "0.2.0"
  std::string kind;     // "stand-in" or "server"
};

// The marker's fields in `bytes` (a library file's content).
library_version library_version_in(std::string_view bytes);
// The same for a file.
library_version read_library_version(const std::string& file);

// The library file a command means: `chosen` (--library), else
// DUDIV_LIBRARY, else "" (the caller's default). A name without a folder
// is a file in the current folder, never a name for the loader to search.
std::string chosen_library_file(const std::string& chosen);

// One line for a person: "duDiv 0.2.0, stand-in build (for dudiv only,
// never for the server)", or why there is no version.
std::string describe(const library_version& version);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_LIBRARY_VERSION_H_
