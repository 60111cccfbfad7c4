// What a SQL Server staging database's collations do to the transfers'
// Chinese text. The statements carry their values as plain '...' literals,
// which SQL Server reads in the code page of the database's default
// collation before it stores them, and a char or varchar column keeps its
// text in the code page of its own collation: in any code page but GBK's
// (936) or UTF-8 (65001) a Chinese character arrives as "?". Used by
// `dudiv check` on a connection whose database reports itself as SQL
// Server.
#ifndef DUDIV_TOOLS_DUDIV_COLLATION_CHECK_H_
#define DUDIV_TOOLS_DUDIV_COLLATION_CHECK_H_

#include <optional>
#include <string>
#include <vector>

#include "staging/odbc.h"

namespace dudiv::tool {

// The database product SQL Server's drivers report (SQL_DBMS_NAME).
inline constexpr char kSqlServerProduct[] = "Microsoft SQL Server";

// Whether text in `code_page` keeps every character of GBK.
bool holds_chinese(long code_page);

struct collation {
  std::string name;
  std::optional<long> code_page;  // nullopt: SQL Server gave none
};

// The database's default collation. Throws staging::odbc_error.
collation database_collation(staging::odbc_connection& connection);

struct text_column {
  std::string table;  // server text, as the database spells it
  std::string column;
  std::string type;  // "char", "varchar" or "text"
  collation of;
};

// Every char, varchar and text column of the database's tables, with its
// collation. The query names no table: nothing of the site's reaches it.
// Throws staging::odbc_error.
std::vector<text_column> text_columns(staging::odbc_connection& connection);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_COLLATION_CHECK_H_
