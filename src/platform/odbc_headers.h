// The ODBC headers, as each platform needs them included: on Windows they
// build on <windows.h>. The one place the staging connection reaches them.
//
// DUDIV_ODBC_NARROW_CALLS: whether the driver manager takes the narrow (A)
// calls. unixODBC does, and a driver without wide entry points needs them
// (it narrows UTF-16 by the process locale otherwise); on Windows every
// call is wide, which also compiles the same with and without UNICODE
// (Wine's driver manager has no narrow ones).
#ifndef DUDIV_PLATFORM_ODBC_HEADERS_H_
#define DUDIV_PLATFORM_ODBC_HEADERS_H_

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#define DUDIV_ODBC_NARROW_CALLS 0
#else
#define DUDIV_ODBC_NARROW_CALLS 1
#endif

#include <sql.h>
#include <sqlext.h>

#endif  // DUDIV_PLATFORM_ODBC_HEADERS_H_
