// The staging connection, the one way to ODBC: environment, connection and
// statement handles owned RAII-style (odbc.cpp), errors turned into
// odbc_error (odbc_diagnostics.h), and the text conversion between the
// server's character set and what each driver takes (odbc_text.h). Every
// ODBC call of those files goes through one door that can trace it
// (odbc_call.h, DUDIV_ODBC_TRACE). Anything may use this header.
//
// The files include one another in layers, each only those below it:
// odbc_types (the login, the errors); odbc_secrets, odbc_driver (plans),
// odbc_bounded_login; odbc_call (the door and its trace); odbc_diagnostics,
// odbc_driver_file; odbc_text; this connection; erp_db.
//
// Text. Everything passed in and handed out here is in the server's
// character set (text/server_text.h: GBK or UTF-8). A driver whose library
// has the wide entry points gets UTF-16 through the wide calls; one without
// them (the SQLite ODBC driver, psqlODBC's ANSI driver) gets UTF-8 through
// the narrow calls, its connection values and diagnostics included, because
// unixODBC would otherwise cut every UTF-16 unit to one byte. The choice is
// made once per connection, before it connects, from the library the driver
// manager will load (odbc_driver_file.h); the process locale belongs to the
// server and is never changed here.
//
// Credentials. The password and user id reach only the driver. No text this
// module produces holds them: an error message that a driver builds with
// either is scrubbed before it leaves (odbc_secrets.h).
//
// FreeTDS logins run on a thread of their own, bounded by the login
// time-out; while one left running after its time-out still runs, a new
// login to that server fails at once (odbc.cpp). That state is shared by
// the process's threads; otherwise one connection serves one thread at a
// time.
#ifndef DUDIV_STAGING_ODBC_H_
#define DUDIV_STAGING_ODBC_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "staging/odbc_types.h"

namespace dudiv::staging {

// The driver used for a data source that is not a DSN: DUDIV_ODBC_DRIVER,
// default "FreeTDS".
std::string odbc_server_driver();

// What the driver manager knows (case-insensitive names).
bool odbc_dsn_known(std::string_view name);
bool odbc_driver_known(std::string_view name);

// The driver a connection to `data_source` (DuDivDbInfo value 0) goes
// through, as the driver manager knows it: the data source name's driver,
// or DUDIV_ODBC_DRIVER's; *name gets its registered name. The connection
// resolves its driver the same way.
driver_kind odbc_driver_for(std::string_view data_source, std::string* name);

// A result column: NULL is nullopt.
using odbc_row = std::vector<std::optional<std::string>>;

struct odbc_result {
  std::vector<std::string> columns;  // names, in order
  std::vector<odbc_row> rows;
};

struct odbc_column {
  std::string name;
  std::string type_name;  // as the driver names it
  // COLUMN_SIZE: for a text column the most characters (or bytes) it
  // holds, as the driver gives it; nullopt when it gives none. psqlODBC
  // gives defaults of its own for a column declared without a length
  // (255 for varchar, 8190 for text), so there only a declared length
  // counts.
  std::optional<long> size;
};

// How several statements may share one round trip of a connection.
enum class batching {
  none,  // one statement per call
  // One batch, an answer per statement in order; a refused statement
  // leaves the others to run, an error that ends the batch leaves the
  // statements after it unanswered (SQL Server).
  each_answered,
  // One batch in one transaction: every statement stored, or none
  // (PostgreSQL).
  all_or_nothing,
};

// A failure after which the server's fate of what was sent is unknown: a
// connection exception (SQLSTATE class 08), a time-out (HYT00, HYT01) or
// a cancel (HY008). Nothing sent in that exchange may be sent again.
bool odbc_exchange_lost(std::string_view sqlstate);

// One statement's answer in a batch: stored, or refused with the driver's
// error (credentials scrubbed).
struct batch_answer {
  bool stored = false;
  std::string sqlstate;
  std::string message;
};

struct batch_outcome {
  // In statement order; fewer than were sent when the batch ended early.
  std::vector<batch_answer> answers;
  // The exchange itself failed after `answers` (odbc_exchange_lost): the
  // statements after them have this error.
  std::optional<odbc_error> lost;
};

class odbc_connection {
 public:
  // Connects with autocommit on, a login time-out (DUDIV_DB_LOGIN_TIMEOUT
  // seconds, default 15) and, for every statement, a statement time-out
  // (DUDIV_DB_QUERY_TIMEOUT, default 60; SQLite waits as long for a locked
  // database). Each value reaches the driver the way odbc_driver.h says.
  // With `create_database` false, a SQLite database file that does not
  // exist is not made (the connection fails). Throws odbc_error (IM001 or
  // IM003 naming the driver when its library does not tell which calls it
  // takes), and odbc_config_error for a value the driver cannot take
  // safely.
  explicit odbc_connection(const odbc_login& login,
                           bool create_database = true);
  ~odbc_connection();
  odbc_connection(const odbc_connection&) = delete;
  odbc_connection& operator=(const odbc_connection&) = delete;

  // Runs one statement; its result set, if any, is dropped. Throws
  // odbc_error.
  void execute(std::string_view sql);
  // How this connection can carry several statements per round trip,
  // decided on the first call from the database it reports (SQL_DBMS_NAME)
  // and what its driver says of batches: a row count per statement of an
  // explicit batch (SQL_BATCH_SUPPORT has SQL_BS_ROW_COUNT_EXPLICIT,
  // SQL_BATCH_ROW_COUNT has SQL_BRC_EXPLICIT and not SQL_BRC_ROLLED_UP).
  // Any other database, or a driver that says less, gets none.
  batching batch_kind();
  // each_answered: `statements` joined into one batch, each answer read in
  // turn (SQLMoreResults); a result set (a trigger's) is no statement's
  // answer. A statement's refusal is its answer; only a failure that
  // loses the exchange ends the reading (batch_outcome::lost). Throws
  // odbc_error, having sent nothing, when a statement has no form the
  // driver takes or no statement handle can be had.
  batch_outcome execute_batch(const std::vector<std::string_view>& statements);
  // all_or_nothing: `statements` as one batch with autocommit off, then
  // committed. On any failure the transaction is rolled back, autocommit
  // is on again and the first error is thrown (odbc_error). Should
  // autocommit not come back on, every later statement of the connection
  // fails (08003) rather than run in an open transaction.
  void execute_all_or_nothing(const std::vector<std::string_view>& statements);
  // Runs one statement and reads its first result set. Throws odbc_error.
  odbc_result query(std::string_view sql);
  // The columns of a table, in their order (SQLColumns). A name the driver
  // does not find as written is tried in lower and then upper case, since
  // servers fold unquoted names. Throws odbc_error.
  std::vector<odbc_column> columns(std::string_view table);

  // SQLGetInfo(SQL_DRIVER_NAME): the driver's library file name.
  const std::string& driver_name() const;
  // SQLGetInfo(SQL_DRIVER_VER): the driver's version, as it gives it.
  const std::string& driver_version() const;
  // SQLGetInfo(SQL_DBMS_NAME): the database product the driver reports it
  // is connected to ("Microsoft SQL Server", "PostgreSQL", "SQLite"); what
  // the server can do is decided from this, never from a driver's name.
  const std::string& dbms_name() const;
  // The driver's kind, as its registration names it (a library that says
  // it is another kind is refused when connecting).
  driver_kind kind() const;
  // Whether text goes through the wide calls (see the top of this file).
  bool wide_text() const;

  // Disconnects; throws odbc_error when the driver refuses, and the
  // destructor then tries again.
  void close();

 private:
  struct impl;
  // Shared only with a login that outlived its wait (see the .cpp file).
  std::shared_ptr<impl> impl_;
};

}  // namespace dudiv::staging

#endif  // DUDIV_STAGING_ODBC_H_
