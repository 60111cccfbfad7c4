/*
 * Folds up to eight diagnostic records into one odbc_error: the state and native code of the
 * first, the messages of all, scrubbed once they are joined.
 */
#include "staging/odbc_diagnostics.h"

#include <string>
#include <utility>

namespace dudiv::staging {

odbc_error odbc_diagnose(const odbc_door& door, SQLSMALLINT type,
                         SQLHANDLE handle, const odbc_secrets& hide,
                         std::string_view fallback) {
  std::string state;
  long native = 0;
  std::string message;
  for (SQLSMALLINT number = 1; number <= 8; ++number) {
    odbc_diag_record r;
    if (!door.diag_record(type, handle, number, &r)) break;
    if (number == 1) {
      state = std::move(r.state);
      native = r.native;
    }
    std::string& text = r.message;
    // Trailing newlines go so that the one added between messages leaves no blank lines.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
      text.pop_back();
    if (!message.empty()) message += '\n';
    message += text;
  }
  // HY000 is ODBC's general error.
  if (state.empty()) state = "HY000";
  if (message.empty()) message = std::string(fallback);
  return odbc_error(std::move(state), native, hide.scrub(std::move(message)));
}

}  // namespace dudiv::staging
