#include "staging/erp_db.h"

#include "staging/odbc.h"

namespace dudiv::staging {

std::string erp_connection_string(const erp_db_source& source) {
  return "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=" +
         source.catalog + ";Data Source=" + source.data_source;
}

erp_db_connection::erp_db_connection() = default;
erp_db_connection::~erp_db_connection() = default;

// Every failure, whatever its kind, becomes the result 1: the handlers log
// only success or failure, and the driver's text could name a credential.
int erp_db_connect(erp_db_connection& connection, const std::string& user_id,
                   const std::string& password, const erp_db_source& source) {
  try {
    connection.impl_.reset();
    connection.impl_ = std::make_unique<odbc_connection>(
        odbc_login{source.data_source, source.catalog, user_id, password});
    return 0;
  } catch (...) {
    return 1;
  }
}

int erp_db_execute(erp_db_connection& connection, const std::string& sql) {
  if (connection.empty()) return 1;
  try {
    connection.impl_->execute(sql);
    return 0;
  } catch (...) {
    return 1;
  }
}

int erp_db_close(erp_db_connection& connection) {
  if (connection.empty()) return 1;
  try {
    connection.impl_->close();
    connection.impl_.reset();
    return 0;
  } catch (...) {
    // The handle keeps the connection; its destructor tries once more.
    return 1;
  }
}

}  // namespace dudiv::staging
