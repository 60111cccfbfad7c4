// Only for the odbc files: it brings in the ODBC headers.
//
// What a failed ODBC call leaves: its diagnostic records read into one
// odbc_error (SQLSTATE, native code, messages in the server's character
// set), with every form of the credentials scrubbed from the messages
// (odbc_secrets.h).
#ifndef DUDIV_STAGING_ODBC_DIAGNOSTICS_H_
#define DUDIV_STAGING_ODBC_DIAGNOSTICS_H_

#include <string_view>

#include "platform/odbc_headers.h"
#include "staging/odbc_call.h"
#include "staging/odbc_secrets.h"
#include "staging/odbc_types.h"

namespace dudiv::staging {

// The diagnostic records of a failed call on `handle` (of ODBC type
// `type`), as one odbc_error; `fallback` is its message when the driver
// left none. They are read through `door`, in the form the handle's texts
// travel (read wide, a narrow driver's message comes one byte to a unit).
odbc_error odbc_diagnose(const odbc_door& door, SQLSMALLINT type,
                         SQLHANDLE handle, const odbc_secrets& hide,
                         std::string_view fallback);

}  // namespace dudiv::staging

#endif  // DUDIV_STAGING_ODBC_DIAGNOSTICS_H_
