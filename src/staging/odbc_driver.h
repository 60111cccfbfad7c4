// Which driver a staging connection goes through, and how each DuDivDbInfo
// value reaches it.
//
// Drivers read connection texts differently: Microsoft's drivers undo
// braces and a doubled '}' as ODBC specifies; psqlODBC undoes braces in the
// password only; FreeTDS 1.3 keeps a doubled '}' and adds a '}' to a
// braced password; the SQLite driver takes braces as part of a value and
// has settings of its own (one loads code). So a value is carried the way
// its driver takes it safely: the user id and password of a data source
// name as SQLConnect's own arguments, the catalog of a SQL Server driver as
// SQL_ATTR_CURRENT_CATALOG, braces only where the driver is known to undo
// them (a driver this project does not know gets none), and a value that
// the driver could only take as more than one setting is refused before
// anything connects. No value can add a setting, change a
// setting or send the credentials anywhere but to the server value 0 names.
// The kind shapes how values are carried, never which calls carry the
// texts: that is read from the driver's library (odbc_driver_file.h).
//
// Every function here is pure; which driver a data source goes through is
// the driver manager's to say (odbc_driver_for, odbc.h).
#ifndef DUDIV_STAGING_ODBC_DRIVER_H_
#define DUDIV_STAGING_ODBC_DRIVER_H_

#include <string>
#include <string_view>

#include "staging/odbc_types.h"

namespace dudiv::staging {

// By a driver's registered name or its library's file name, as the driver
// manager or SQLGetInfo(SQL_DRIVER_NAME) names them.
driver_kind driver_kind_of(std::string_view name);

// How one connection is made. With `sqlconnect`, SQLConnect gets `dsn` and
// the user id and password as its own arguments; otherwise SQLDriverConnect
// gets `text`, which holds the password: hand it to the driver only. A
// `catalog` that is not empty is set as SQL_ATTR_CURRENT_CATALOG once
// connected.
struct odbc_connection_plan {
  driver_kind kind = driver_kind::other;
  bool sqlconnect = false;
  std::string dsn;
  std::string text;
  std::string catalog;
};

struct odbc_plan_options {
  // The longest a SQLite statement waits for a locked database, in
  // seconds.
  unsigned long busy_timeout = 60;
  // False: a SQLite database file that does not exist is not made.
  bool create_database = true;
  // Whether the texts go as UTF-8 through the narrow calls. psqlODBC's
  // ANSI driver otherwise reads them in the character set of the process
  // locale, which it sets as the client encoding (GBK on a zh_CN.GBK
  // server), so it is told UTF-8 in its ConnSettings; those of a data
  // source give way to it.
  bool utf8_text = false;
};

// The plan for `login` through the data source name value 0 (dsn_known)
// with the driver `kind`, or through the driver named `driver` to the
// server value 0. Throws odbc_config_error.
odbc_connection_plan plan_connection(const odbc_login& login, bool dsn_known,
                                     driver_kind kind, std::string_view driver,
                                     const odbc_plan_options& options = {});

}  // namespace dudiv::staging

#endif  // DUDIV_STAGING_ODBC_DRIVER_H_
