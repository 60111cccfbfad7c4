// Only for the odbc files (odbc.cpp, odbc_text.cpp): nothing else includes
// this header, since it brings in the ODBC headers.
//
// What a failed ODBC call leaves: its diagnostic records read into one
// odbc_error (SQLSTATE, native code, messages in the server's character
// set), with every form of the credentials scrubbed from the messages
// (odbc_secrets.h).
#ifndef DUDIV_STAGING_ODBC_DIAGNOSTICS_H_
#define DUDIV_STAGING_ODBC_DIAGNOSTICS_H_

#include <string>
#include <string_view>

#include "platform/odbc_headers.h"
#include "staging/odbc.h"
#include "staging/odbc_secrets.h"

namespace dudiv::staging {

inline bool odbc_ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The diagnostic records of a failed call on `handle` (of ODBC type
// `type`), as one odbc_error; `fallback` is its message when the driver
// left none. They are read the way the handle's texts travel: through the
// wide call, or with `wide_text` false through the narrow one, as UTF-8
// (read wide, a narrow driver's message comes one byte to a unit).
odbc_error odbc_diagnose(SQLSMALLINT type, SQLHANDLE handle,
                         const odbc_secrets& hide, std::string_view fallback,
                         bool wide_text = true);

// UTF-8 from a driver or its settings as server text, each character
// without a form in the server's character set, or any byte that begins
// no UTF-8 character, as '?'.
std::string server_text_of_utf8(std::string_view utf8);

}  // namespace dudiv::staging

#endif  // DUDIV_STAGING_ODBC_DIAGNOSTICS_H_
