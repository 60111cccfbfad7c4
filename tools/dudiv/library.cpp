#include "library.h"

#include <dlfcn.h>

#include <cstdlib>

#include "command.h"

namespace dudiv::tool {
namespace {

constexpr char kLibraryName[] = "libduDiv.so";
constexpr char kEntryPoint[] = "duDiv_register_callbacks";

std::string last_dl_error() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}

}  // namespace

loaded_library load_library(const std::string& chosen) {
  std::string file = chosen;
  if (file.empty()) {
    const char* env = std::getenv("DUDIV_LIBRARY");
    if (env != nullptr && *env != '\0') file = env;
  }
  std::string to_open = file.empty() ? kLibraryName : file;
  // A chosen file is a file, never a name for the loader to search.
  if (!file.empty() && file.find('/') == std::string::npos) {
    to_open = "./" + file;
  }

  dlerror();
  void* handle = dlopen(to_open.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw failed("cannot load the library " + to_open + ": " + last_dl_error());
  }
  dlerror();
  void* entry = dlsym(handle, kEntryPoint);
  if (entry == nullptr) {
    throw failed("the library " + to_open + " has no " + kEntryPoint + ": " +
                 last_dl_error());
  }

  loaded_library library;
  library.file = to_open;
  Dl_info info{};
  if (dladdr(entry, &info) != 0 && info.dli_fname != nullptr) {
    library.file = info.dli_fname;
  }
  library.register_callbacks = reinterpret_cast<int (*)()>(entry);
  return library;
}

}  // namespace dudiv::tool
