// The staging room's ground floor: the types every other file of it shares
// (the login, the driver's kind, the errors) and the one text helper they
// all need. Includes nothing of the staging room and calls no ODBC, so
// that each file above may use it without a circle.
#ifndef DUDIV_STAGING_ODBC_TYPES_H_
#define DUDIV_STAGING_ODBC_TYPES_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace dudiv::staging {

// The four inputs of a connection: DuDivDbInfo values 0, 4, 2 and 3.
struct odbc_login {
  std::string data_source;  // a DSN known to the driver manager, or a server
  std::string catalog;      // the database (SQLite: the file); may be empty
  std::string user_id;
  std::string password;
};

// The one way drivers are told apart: by the connection, dudiv check and
// the tests alike (odbc_driver.h tells a name's kind).
enum class driver_kind {
  sql_server,  // Microsoft's: "ODBC Driver 17/18 for SQL Server", "SQL Server"
  freetds,     // FreeTDS, to SQL Server
  postgresql,  // psqlODBC
  sqlite,      // the SQLite ODBC driver
  other,
};

// "SQL Server", "FreeTDS", "PostgreSQL", "SQLite", "ODBC".
const char* driver_kind_name(driver_kind kind);

// A failed ODBC call: the driver's first diagnostic record, the messages of
// all its records (server text, credentials scrubbed). Never holds a connection
// string.
class odbc_error : public std::runtime_error {
 public:
  odbc_error(std::string sqlstate, long native, std::string message);
  const std::string& sqlstate() const { return sqlstate_; }
  long native() const { return native_; }
  const std::string& message() const { return message_; }

 private:
  std::string sqlstate_;
  long native_;
  std::string message_;
};

// A DuDivDbInfo value that the driver cannot take safely: nothing is
// connected. position() is the value's position in DuDivDbInfo (0, 2, 3
// or 4); the message names the position and the driver, never the value.
class odbc_config_error : public odbc_error {
 public:
  odbc_config_error(int position, driver_kind kind);
  // With a message of its own, which names no value either.
  odbc_config_error(int position, std::string message);
  int position() const { return position_; }

 private:
  int position_;
};

// An attribute value in braces, '}' doubled, as ODBC specifies: for the
// drivers that undo it, and for the scrub, which knows a credential so too.
std::string odbc_braced(std::string_view value);

// UTF-8 from a driver or its settings as server text, each character
// without a form in the server's character set, or any byte that begins
// no UTF-8 character, as '?'.
std::string server_text_of_utf8(std::string_view utf8);

}  // namespace dudiv::staging

#endif  // DUDIV_STAGING_ODBC_TYPES_H_
