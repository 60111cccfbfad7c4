#include "staging/erp_db.h"

#include <new>

#include "staging/odbc.h"
#include "staging/odbc_driver.h"

namespace dudiv::staging {

std::string erp_connection_string(const erp_db_source& source) {
  return "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=" +
         source.catalog + ";Data Source=" + source.data_source;
}

erp_db_connection::erp_db_connection() = default;
erp_db_connection::~erp_db_connection() = default;

namespace {

// Every failure, whatever its kind, becomes the result 1 and the handle's
// last error. odbc_error's message is scrubbed of credentials already.
template <typename Operation>
int guarded(erp_db_error* error, Operation&& operation) {
  error->config_position = -1;
  try {
    operation();
    error->sqlstate.clear();
    error->message.clear();
    return 0;
  } catch (const odbc_config_error& e) {
    error->sqlstate = e.sqlstate();
    error->message = e.message();
    error->config_position = e.position();
  } catch (const odbc_error& e) {
    error->sqlstate = e.sqlstate();
    error->message = e.message();
  } catch (const std::bad_alloc&) {
    error->sqlstate = "HY001";
    error->message = "memory allocation error";
  } catch (...) {
    error->sqlstate = "HY000";
    error->message = "general error";
  }
  return 1;
}

}  // namespace

int erp_db_connect(erp_db_connection& connection, const std::string& user_id,
                   const std::string& password, const erp_db_source& source) {
  return guarded(&connection.error_, [&] {
    connection.impl_.reset();
    connection.impl_ = std::make_unique<odbc_connection>(
        odbc_login{source.data_source, source.catalog, user_id, password});
  });
}

int erp_db_execute(erp_db_connection& connection, const std::string& sql) {
  if (connection.empty()) {
    connection.error_ = {"08003", "the connection is not open", -1};
    return 1;
  }
  return guarded(&connection.error_, [&] { connection.impl_->execute(sql); });
}

int erp_db_close(erp_db_connection& connection) {
  if (connection.empty()) return 1;
  // On a failure the handle keeps the connection; its destructor tries
  // once more.
  return guarded(&connection.error_, [&] {
    connection.impl_->close();
    connection.impl_.reset();
  });
}

std::string erp_db_connection::driver_name() const {
  return impl_ != nullptr ? impl_->driver_name() : std::string();
}

std::string erp_db_connection::driver_version() const {
  return impl_ != nullptr ? impl_->driver_version() : std::string();
}

}  // namespace dudiv::staging
