// Only for the odbc files: it brings in the ODBC headers.
//
// How a connection's texts reach its driver and come back. The choice is
// made once, before anything connects, by the driver's library
// (odbc_driver_file.h): one with wide entry points gets UTF-16 through the
// wide calls; one without them (the SQLite ODBC driver, psqlODBC's ANSI
// driver) gets UTF-8 through the narrow calls, since unixODBC would
// otherwise cut every UTF-16 unit to one byte. On Windows every call is
// wide, by its W name, whatever UNICODE says (platform/odbc_headers.h).
//
// The connection owns its encoder and makes every call that passes or reads
// its data's text through it. Texts in and out are in the server's character
// set. A text without a form in the other set throws odbc_error (22021);
// otherwise each call gives the driver's SQLRETURN, and the caller reads the
// diagnostics of its handle. Copies of the connection's values are wiped.
// One encoder serves one connection, on one thread at a time.
#ifndef DUDIV_STAGING_ODBC_TEXT_H_
#define DUDIV_STAGING_ODBC_TEXT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/odbc_headers.h"
#include "staging/odbc_call.h"

namespace dudiv::staging {

class odbc_text_encoder {
 public:
  virtual ~odbc_text_encoder() = default;
  odbc_text_encoder(const odbc_text_encoder&) = delete;
  odbc_text_encoder& operator=(const odbc_text_encoder&) = delete;

  // Whether texts go through the wide calls.
  virtual bool wide() const = 0;

  // SQLConnect with a data source name and the credentials as its own
  // arguments.
  virtual SQLRETURN connect(SQLHDBC dbc, const std::string& dsn,
                            const std::string& user_id,
                            const std::string& password) = 0;
  // SQLDriverConnect with a connection text, no prompt.
  virtual SQLRETURN driver_connect(SQLHDBC dbc, const std::string& text) = 0;
  // SQL_ATTR_CURRENT_CATALOG.
  virtual SQLRETURN set_catalog(SQLHDBC dbc, const std::string& catalog) = 0;
  // SQLExecDirect.
  virtual SQLRETURN execute(SQLHSTMT stmt, std::string_view sql) = 0;
  // SQLColumns of one table (no catalog or schema, every column).
  virtual SQLRETURN list_columns(SQLHSTMT stmt, std::string_view table) = 0;
  // The name of result column `column` (SQLDescribeCol); *name is set only
  // when the call succeeds.
  virtual SQLRETURN column_name(SQLHSTMT stmt, SQLUSMALLINT column,
                                std::string* name) = 0;
  // Result column `column` of the current row, read in pieces of any
  // length (SQLGetData); nullopt for NULL. *value is set only when every
  // piece was read.
  virtual SQLRETURN get_text(SQLHSTMT stmt, SQLUSMALLINT column,
                             std::optional<std::string>* value) = 0;

 protected:
  odbc_text_encoder() = default;
};

// The encoder for a connection whose texts go through the wide calls, or
// with `wide` false the narrow ones (on Windows always the wide ones). Both
// are one body, by the form of their text; each call goes through `door`,
// which outlives the encoder.
std::unique_ptr<odbc_text_encoder> odbc_text_encoder_for(bool wide,
                                                         const odbc_door* door);

}  // namespace dudiv::staging

#endif  // DUDIV_STAGING_ODBC_TEXT_H_
