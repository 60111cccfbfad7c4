// Loading libduDiv the way the Teamcenter server does: by its library
// name through the dynamic loader's search, unless a file is chosen.
#ifndef DUDIV_TOOLS_DUDIV_LIBRARY_H_
#define DUDIV_TOOLS_DUDIV_LIBRARY_H_

#include <string>

namespace dudiv::tool {

struct loaded_library {
  std::string file;  // the file the loader actually opened
  int (*register_callbacks)() = nullptr;
};

// `chosen`: a file, or empty for DUDIV_LIBRARY and then "libduDiv.so".
// The library stays loaded for the life of the process: the stand-in keeps
// pointers to its handlers. Throws failed naming the file and dlerror().
loaded_library load_library(const std::string& chosen);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_LIBRARY_H_
