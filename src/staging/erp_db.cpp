// Placeholder until the ODBC connection lands.
#include "staging/erp_db.h"

namespace dudiv::staging {
class odbc_connection {};
std::string erp_connection_string(const erp_db_source& source) {
  return "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=" +
         source.catalog + ";Data Source=" + source.data_source;
}
erp_db_connection::erp_db_connection() = default;
erp_db_connection::~erp_db_connection() = default;
int erp_db_connect(erp_db_connection&, const std::string&, const std::string&,
                   const erp_db_source&) {
  return 1;
}
int erp_db_execute(erp_db_connection&, const std::string&) { return 1; }
int erp_db_close(erp_db_connection&) { return 1; }
}  // namespace dudiv::staging
