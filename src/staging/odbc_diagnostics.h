// Only for the odbc files (odbc.cpp, odbc_text.cpp): nothing else includes
// this header, since it brings in the ODBC headers.
//
// What a failed ODBC call leaves: its diagnostic records read into one
// odbc_error (SQLSTATE, native code, messages in the server's character
// set), with every form of the credentials scrubbed from the messages, and
// the wiping of buffers that held credentials.
#ifndef DUDIV_STAGING_ODBC_DIAGNOSTICS_H_
#define DUDIV_STAGING_ODBC_DIAGNOSTICS_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/odbc_headers.h"
#include "staging/odbc.h"

namespace dudiv::staging {

inline bool odbc_ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Overwrites a buffer that held credentials before it is freed.
template <typename Text>
void wipe_text(Text* text) {
  std::fill(text->begin(), text->end(), typename Text::value_type{});
  text->clear();
}

// The credentials of one login as they may appear in a driver's message:
// as given and as quoted in the connection string. Its copies are wiped
// when it goes.
class odbc_secrets {
 public:
  odbc_secrets() = default;  // nothing to hide
  explicit odbc_secrets(const odbc_login& login);
  ~odbc_secrets();
  odbc_secrets(const odbc_secrets&) = delete;
  odbc_secrets& operator=(const odbc_secrets&) = delete;

  // `text` with every form replaced by "***".
  std::string scrub(std::string text) const;

 private:
  std::vector<std::string> forms_;  // longest first
};

// The diagnostic records of a failed call on `handle` (of ODBC type
// `type`), as one odbc_error; `fallback` is its message when the driver
// left none.
odbc_error odbc_diagnose(SQLSMALLINT type, SQLHANDLE handle,
                         const odbc_secrets& hide, std::string_view fallback);

}  // namespace dudiv::staging

#endif  // DUDIV_STAGING_ODBC_DIAGNOSTICS_H_
