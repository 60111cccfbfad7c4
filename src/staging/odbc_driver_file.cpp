/*
 * Finds a driver's library file and tells from the functions it defines whether it takes the wide
 * calls. odbc_library_file turns a configured value into a path, with odbc_module_folder giving a
 * folder it can fall back on, and odbc_library_is_wide reads the file at such a path without
 * calling into the driver.
 */
#include "staging/odbc_driver_file.h"

#if !defined(_WIN32)

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/library_file.h"
#include "platform/odbc_headers.h"
#include "platform/platform.h"
#include "staging/odbc_types.h"

namespace dudiv::staging {
namespace {

// The error_code form does not throw; a path that cannot be examined counts as absent.
bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(path), error);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

const std::vector<std::string>& odbc_wide_functions() {
  static const std::vector<std::string> names = {
      "SQLConnectW",    "SQLDriverConnectW", "SQLSetConnectAttrW",
      "SQLExecDirectW", "SQLColumnsW",       "SQLDescribeColW",
      "SQLGetDiagRecW", "SQLGetInfoW"};
  return names;
}

std::string odbc_module_folder() {
  // By an address in libodbc itself: the library is loaded by whatever
  // name and scope the server chose.
  const std::string file =
      platform::module_file_of(reinterpret_cast<const void*>(&SQLAllocHandle));
  // A libodbc at /usr/lib/libodbc.so.2 gives /usr/lib/odbc.
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string()
                                    : file.substr(0, slash) + "/odbc";
}

std::string odbc_library_file(const std::string& value,
                              const std::string& module_folder) {
  if (value.empty()) return std::string();
  // A value with a slash is taken as a path and not checked here; a wrong one shows up when
  // odbc_library_is_wide reads it. A bare name goes to the loader's search first and to the module
  // folder second, and an empty result means it was found in neither.
  if (value.find('/') != std::string::npos) return value;
  std::string file = platform::loader_library_file(value);
  if (!file.empty()) return file;
  if (module_folder.empty()) return std::string();
  file = module_folder + "/" + value;
  return exists(file) ? file : std::string();
}

bool odbc_library_is_wide(std::string_view driver, const std::string& file) {
  const std::string named = "the driver \"" + std::string(driver) +
                            "\" cannot be used: its library " +
                            server_text_of_utf8(file);
  const platform::library_contents contents = platform::read_library_file(file);
  std::string why = contents.error;
  if (why.empty() && !contents.shared) why = "not a shared library";
  if (!why.empty())
    throw odbc_error("IM003", 0,
                     named + " cannot be read as a shared library (" + why +
                         "), so which calls it takes cannot be told");
  std::vector<std::string> present, missing;
  // binary_search needs contents.functions in ascending order; the order of the wide names does
  // not matter.
  for (const std::string& name : odbc_wide_functions()) {
    const bool defined = std::binary_search(contents.functions.begin(),
                                            contents.functions.end(), name);
    (defined ? present : missing).push_back(name);
  }
  // All eight names present means wide and none means narrow. A mixture is refused, because either
  // answer could lead to a call the library lacks.
  if (missing.empty()) return true;
  if (present.empty()) return false;
  throw odbc_error("IM001", 0,
                   named + " has the wide entry points " + joined(present) +
                       " but not " + joined(missing) +
                       ", so which calls it takes cannot be told");
}

}  // namespace dudiv::staging

#endif  // !_WIN32
