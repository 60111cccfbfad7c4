/*
 * Opens the duDiv library with the platform's loader and returns its registration function with
 * the file behind it. load_library settles what to open, opens it, looks up the entry point, and
 * asks the platform which module that address lies in. A library that does not open or lacks the
 * entry point ends in a thrown failed. The loader's handle is not part of the result, so a caller
 * has nothing to close the library with.
 */
#include "library.h"

#include <filesystem>

#include "fixture_input.h"

#include "command.h"
#include "library_version.h"
#include "names/names.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace dudiv::tool {
namespace {

constexpr const char* kEntryPoint = names::kRegisterCallbacksEntry;

// Where the loader looks for the library by its name, as a failure says
// it: the library itself or one it needs may be what is missing.
std::string searched_by_name() {
  const std::string beside = fs::u8path(platform::library_file_beside_program())
                                 .parent_path()
                                 .lexically_normal()
                                 .u8string();
#if defined(_WIN32)
  return "looked for by name in dudiv.exe's folder " + shown(beside) +
         ", then the system folders and PATH; the file or a DLL it needs is "
         "missing or does not load";
#else
  return "looked for by name in " + shown(beside) +
         " (dudiv's RUNPATH), LD_LIBRARY_PATH and the system's library "
         "folders; the file or a library it needs is missing or does not "
         "load";
#endif
}

}  // namespace

loaded_library load_library(const std::string& chosen) {
  const std::string file = chosen_library_file(chosen);
  const std::string to_open =
      file.empty() ? platform::library_file_name() : file;

  std::string why;
  void* handle = platform::load_library(to_open, &why);
  if (handle == nullptr) {
    throw failed("cannot load the library " + shown(to_open) + " (" +
                 (file.empty() ? searched_by_name() : "the file given") +
                 "): " + shown(why));
  }
  void* entry = platform::library_function(handle, kEntryPoint);
  if (entry == nullptr) {
    throw failed("the library " + to_open + " has no " + kEntryPoint);
  }

  loaded_library library;
  // The file is found from the entry's own address, because to_open may be a bare name that the
  // loader resolved by its search; that name is what remains when the platform cannot tell.
  library.file = platform::module_file_of(entry);
  if (library.file.empty()) library.file = to_open;
  library.register_callbacks = reinterpret_cast<int (*)()>(entry);
  return library;
}

}  // namespace dudiv::tool
