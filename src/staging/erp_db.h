// The staging database connection: the library's only access to the ERP
// staging database, through ODBC.
//
// A transfer handler call owns one erp_db_connection: it connects once after
// reading its preferences, runs its insert statements one at a time (each
// committed on its own) and closes it at the end. The handle's destructor
// releases whatever a failed connect left in it.
//
// Results are 0 for success and 1 for failure; the handle keeps the
// driver's reason for the last failure. Nothing here prints or logs, and no
// credential reaches any text this module produces.
#ifndef DUDIV_STAGING_ERP_DB_H_
#define DUDIV_STAGING_ERP_DB_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace dudiv::staging {

// Where the staging database is: DuDivDbInfo values 0 and 4.
struct erp_db_source {
  std::string data_source;  // a DSN known to the driver manager, or a server
  std::string catalog;      // the database; empty leaves the DSN's own
};

// "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=<catalog>
// ;Data Source=<data source>": the text the transfer log shows. It never
// holds the user id or the password.
std::string erp_connection_string(const erp_db_source& source);

class odbc_connection;  // odbc.h

// Why the last operation on a handle failed, as the driver says it: its
// SQLSTATE and message (credentials scrubbed; the message may run over
// several lines). Empty after a success.
struct erp_db_error {
  std::string sqlstate;
  std::string message;
  // A DuDivDbInfo value the driver cannot take safely: its position (0, 2,
  // 3 or 4); nothing was connected. -1 for any other failure.
  int config_position = -1;
};

// An owning handle: empty, or one open connection.
class erp_db_connection {
 public:
  erp_db_connection();
  ~erp_db_connection();
  erp_db_connection(const erp_db_connection&) = delete;
  erp_db_connection& operator=(const erp_db_connection&) = delete;

  bool empty() const { return impl_ == nullptr; }
  const erp_db_error& last_error() const { return error_; }
  // The connected driver's name and version as it reports them; "" when
  // not connected.
  std::string driver_name() const;
  std::string driver_version() const;

 private:
  friend int erp_db_connect(erp_db_connection&, const std::string&,
                            const std::string&, const erp_db_source&);
  friend int erp_db_execute(erp_db_connection&, const std::string&);
  friend int erp_db_close(erp_db_connection&);
  friend std::size_t erp_db_round_trip_limit(erp_db_connection&, std::size_t);
  friend std::size_t erp_db_execute_group(erp_db_connection&,
                                          const std::vector<std::string>&,
                                          std::vector<erp_db_error>*);
  std::unique_ptr<odbc_connection> impl_;
  erp_db_error error_;
};

// Opens the connection: the user id (value 2) and password (value 3) of
// DuDivDbInfo and where the database is. Any earlier connection in the
// handle is released first.
int erp_db_connect(erp_db_connection& connection, const std::string& user_id,
                   const std::string& password, const erp_db_source& source);

// Runs one statement (server text) in autocommit mode.
int erp_db_execute(erp_db_connection& connection, const std::string& sql);

// How many statements one round trip may carry: `wanted` where the
// connection's database answers each statement of a batch on its own or
// takes a batch as one transaction (staging/odbc.h, batching), else 1 (an
// empty handle too). Asks the driver once per connection.
std::size_t erp_db_round_trip_limit(erp_db_connection& connection,
                                    std::size_t wanted);

// Runs `statements` (server text, in order; no more than the round trip
// limit) in as few round trips as their outcomes allow; `outcomes` gets
// one entry per statement: an empty sqlstate for a stored row, else why
// it was refused. Returns the number refused. No statement is sent twice
// unless its first round trip is known to have stored nothing:
// - a batch answered statement by statement: a refused statement is its
//   own; one that ends the batch is the refused one's, and the statements
//   after it go one per round trip until one is stored, then again
//   together; a batch that ended at its first statement (perhaps an error
//   of the whole batch, before any statement ran) goes again one statement
//   per round trip, that statement first;
// - a batch that is one transaction: committed whole, or rolled back and
//   every statement sent again on its own;
// - a round trip that loses the exchange (a connection lost, a time-out):
//   the statements it had not answered take its error and are not sent
//   again.
// A group that cannot be sent at all (a statement with no form the driver
// takes) goes one statement per round trip, so that only that statement
// is refused.
std::size_t erp_db_execute_group(erp_db_connection& connection,
                                 const std::vector<std::string>& statements,
                                 std::vector<erp_db_error>* outcomes);

// Closes the connection; 1 for an empty handle.
int erp_db_close(erp_db_connection& connection);

}  // namespace dudiv::staging

#endif  // DUDIV_STAGING_ERP_DB_H_
