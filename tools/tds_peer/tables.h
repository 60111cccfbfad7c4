// The tables the peer pretends to hold, for the drivers' catalog calls
// (SQLColumns arrives as the procedure sp_columns): read once at start from
// CREATE TABLE statements such as `dudiv staging-ddl --dialect sqlserver`
// prints. Owned by main(); sessions only read it.
#ifndef DUDIV_TOOLS_TDS_PEER_TABLES_H_
#define DUDIV_TOOLS_TDS_PEER_TABLES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tds_wire.h"

namespace dudiv::tds_peer {

struct table_column {
  std::string name;       // UTF-8
  std::string type;       // lower case: "int", "nvarchar", ...
  long length = 0;        // the number in "NVARCHAR(400)"; -1 for MAX
  std::string collation;  // its COLLATE clause; "" for the database's
};

struct table {
  std::string name;
  std::vector<table_column> columns;
};

// The tables of `ddl`, in order. Throws std::runtime_error naming what it
// could not read.
std::vector<table> parse_tables(std::string_view ddl);

// sp_columns' answer: one row per column of the tables whose name matches
// `table_pattern` (a LIKE pattern, any case, as under a case-insensitive
// collation) and, when given, `column_pattern`.
std::vector<result_column> sp_columns_columns();
std::vector<std::vector<result_value>> sp_columns_rows(
    const std::vector<table>& tables, const std::string& database,
    std::string_view table_pattern, const std::string* column_pattern);

// The code page SQL Server gives a collation's char and varchar columns
// (COLLATIONPROPERTY(name, 'CodePage')), for the collations the peer knows
// by their names' beginnings; nullopt for others, which SQL Server answers
// with NULL.
std::optional<long> code_page_of(std::string_view collation);

// The answer to a query of the text columns' collations: TABLE_NAME,
// COLUMN_NAME, DATA_TYPE, COLLATION_NAME and their code page, one row per
// char, varchar and text column of `tables`, those without a COLLATE
// clause in `database_collation`.
std::vector<result_column> collation_columns();
std::vector<std::vector<result_value>> collation_rows(
    const std::vector<table>& tables, const std::string& database_collation);

// Whether `text` matches the LIKE `pattern` ("%", "_", "[...]"), ignoring
// ASCII case.
bool like(std::string_view text, std::string_view pattern);

}  // namespace dudiv::tds_peer

#endif  // DUDIV_TOOLS_TDS_PEER_TABLES_H_
