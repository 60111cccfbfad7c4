#include "library.h"

#include "command.h"
#include "library_version.h"
#include "names/names.h"
#include "platform/platform.h"

namespace dudiv::tool {
namespace {

constexpr const char* kEntryPoint = names::kRegisterCallbacksEntry;

}  // namespace

loaded_library load_library(const std::string& chosen) {
  const std::string file = chosen_library_file(chosen);
  const std::string to_open =
      file.empty() ? platform::library_file_name() : file;

  std::string why;
  void* handle = platform::load_library(to_open, &why);
  if (handle == nullptr) {
    throw failed("cannot load the library " + to_open + ": " + why);
  }
  void* entry = platform::library_function(handle, kEntryPoint);
  if (entry == nullptr) {
    throw failed("the library " + to_open + " has no " + kEntryPoint);
  }

  loaded_library library;
  library.file = platform::module_file_of(entry);
  if (library.file.empty()) library.file = to_open;
  library.register_callbacks = reinterpret_cast<int (*)()>(entry);
  return library;
}

}  // namespace dudiv::tool
