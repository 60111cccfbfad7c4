// Which calls a driver takes, told before anything connects from the
// library file the driver manager will load for it: unixODBC hands a
// driver without wide entry points the wide calls' text cut to one byte per
// UTF-16 unit (大, U+5927, arrives as a quote), so such a driver must get
// the narrow calls, and one that has them the wide calls. Its kind or name
// never decides. Windows' driver managers convert every text by the code
// page themselves, so this is for unixODBC alone.
//
// Where unixODBC finds the library: the driver's registration names it in
// Driver64= (read first on 64-bit systems) or Driver=; a driver that a data
// source or DUDIV_ODBC_DRIVER names but that is not registered is its own
// value. A value holding '/' is the file. A bare file name (Debian
// registers its drivers so: Driver=psqlodbca.so) is the file the dynamic
// loader's own search finds, else the file of that name in the driver
// manager's module folder, "odbc" beside the file of libodbc.
//
// The library's exports are read from its bytes (platform/library_file.h),
// none of its code run: every wide function this library calls defined, it
// takes the wide calls; none, the narrow ones; some, or a file that is
// missing or no shared library, is a connection error naming the driver.
#ifndef DUDIV_STAGING_ODBC_DRIVER_FILE_H_
#define DUDIV_STAGING_ODBC_DRIVER_FILE_H_

#if !defined(_WIN32)

#include <string>
#include <string_view>
#include <vector>

namespace dudiv::staging {

// The wide functions this library calls on a connection.
const std::vector<std::string>& odbc_wide_functions();

// unixODBC's module folder: "odbc" beside the file of the libodbc this
// process uses; "" when that is not known.
std::string odbc_module_folder();

// The library file unixODBC loads for the value `value` (see the top),
// with `module_folder` its module folder; "" when there is none.
std::string odbc_library_file(const std::string& value,
                              const std::string& module_folder);

// Whether the driver `driver` (its name, server text, for messages) takes
// the wide calls, by the exports of its library `file`. Throws odbc_error
// naming the driver and the file: IM003 when the file cannot be read as a
// shared library, IM001 when it defines only some of the wide functions.
bool odbc_library_is_wide(std::string_view driver, const std::string& file);

}  // namespace dudiv::staging

#endif  // !_WIN32
#endif  // DUDIV_STAGING_ODBC_DRIVER_FILE_H_
