// Only for the odbc files: it brings in the ODBC headers.
//
// The one door every ODBC call of the staging room goes through, so that a
// site can see its conversation with its driver without the driver
// manager's own trace. With DUDIV_ODBC_TRACE naming a file, each call is
// appended to it as one line once it returns:
//
//   <local time> process <id> thread <id> <call>(<arguments>) <return> <ms>ms
//
// followed, for a call that returns SQL_ERROR or SQL_SUCCESS_WITH_INFO, by
// each of its diagnostic records as [<SQLSTATE> <native> "<message>"].
// Handles are hexadecimal numbers, texts UTF-8 in double quotes with '"'
// and '\' written \" and \\, and every control character, U+0085, U+2028
// and U+2029 escaped as the logs escape them, so that no value ends or
// forges a line. No line holds a credential: SQLConnect's user id and
// password and the UID and PWD values of a connection text are written
// ***, and every text and message is scrubbed of the login's credentials
// (odbc_secrets.h). The trace's own reading of a failed call's diagnostics
// is not traced; the library's reading (odbc_diagnostics.h) is.
//
// Lines reach the file whole, one write each, appended like the logs
// (log/append_log.h), from every thread a connection's calls run on (the
// FreeTDS login's own thread among them). A trace is a diagnostic: a file
// that cannot be opened costs one line on standard error, once per process
// and file, and nothing else; no connection fails because of its trace.
// Unset or empty, each call costs one branch.
#ifndef DUDIV_STAGING_ODBC_CALL_H_
#define DUDIV_STAGING_ODBC_CALL_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/odbc_headers.h"
#include "staging/odbc_secrets.h"

namespace dudiv::staging {

inline bool odbc_ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// An open trace file (see the top), shared by the doors of one connection.
class odbc_trace;

// The trace DUDIV_ODBC_TRACE names, open for appending; null when the
// variable is unset or empty, or when the file cannot be opened.
std::shared_ptr<odbc_trace> odbc_trace_open();

// The arguments of one traced call, in order, as its line shows them.
class odbc_call_args {
 public:
  explicit odbc_call_args(const odbc_secrets* hide) : hide_(hide) {}
  odbc_call_args& handle(SQLHANDLE value);
  odbc_call_args& number(long long value);
  // A constant by its name: SQL_HANDLE_STMT, SQL_ATTR_QUERY_TIMEOUT.
  odbc_call_args& constant(const char* name);
  // Text in the server's character set, scrubbed.
  odbc_call_args& text(std::string_view server_text);
  // A connection text: its UID and PWD values as ***, the rest scrubbed.
  odbc_call_args& connection_text(std::string_view server_text);
  // A credential: ***.
  odbc_call_args& hidden();
  odbc_call_args& null();
  const std::string& shown() const { return shown_; }

 private:
  odbc_call_args& next();
  const odbc_secrets* hide_;
  std::string shown_;
};

// One diagnostic record, in the server's character set (not yet scrubbed).
struct odbc_diag_record {
  std::string state;
  long native = 0;
  std::string message;
};

class odbc_door {
 public:
  odbc_door() = default;  // no trace
  // `hide` (may be null) outlives the door.
  odbc_door(std::shared_ptr<odbc_trace> trace, const odbc_secrets* hide)
      : trace_(std::move(trace)), hide_(hide) {}

  // Whether the handles' texts go through the wide calls: the form their
  // diagnostics are read in (see odbc_text.h).
  void set_wide(bool wide) { wide_ = wide; }
  bool wide() const { return wide_; }
  bool tracing() const { return trace_ != nullptr; }

  // Makes the call `run` (named `name`) and gives its return. Traced, its
  // line shows what `describe` puts in an odbc_call_args, called after the
  // call returns (so an argument the call fills shows its value), and the
  // diagnostics of `handle` (of ODBC type `type`; SQL_NULL_HANDLE: none).
  template <typename Run, typename Describe>
  SQLRETURN call(const char* name, SQLSMALLINT type, SQLHANDLE handle,
                 Run&& run, Describe&& describe) const {
    if (trace_ == nullptr) return run();
    const auto started = std::chrono::steady_clock::now();
    const SQLRETURN rc = run();
    odbc_call_args args(hide_);
    describe(args);
    write(name, started, args, rc, type, handle);
    return rc;
  }

  // Diagnostic record `number` (from 1) of `handle`, read whole through
  // the call of the handle's form; false when there is none.
  bool diag_record(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                   odbc_diag_record* out) const;

 private:
  void write(const char* name, std::chrono::steady_clock::time_point started,
             const odbc_call_args& args, SQLRETURN rc, SQLSMALLINT type,
             SQLHANDLE handle) const;

  std::shared_ptr<odbc_trace> trace_;
  const odbc_secrets* hide_ = nullptr;
  bool wide_ = true;
};

// SQL_SUCCESS, SQL_ERROR, ...; a value ODBC does not name as its number.
std::string odbc_return_name(SQLRETURN rc);

}  // namespace dudiv::staging

#endif  // DUDIV_STAGING_ODBC_CALL_H_
