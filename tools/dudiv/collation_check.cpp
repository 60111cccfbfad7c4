/*
 * Runs two fixed catalog queries over a caller's ODBC connection and turns the rows into collation
 * and text_column values. Cells are read by position, so the order of each SELECT list and the
 * indexes used below must change together. A code page that is missing or not a number stays
 * nullopt.
 */
#include "collation_check.h"

#include <cstdlib>

namespace dudiv::tool {
namespace {

constexpr char kDatabaseQuery[] =
    "SELECT CONVERT(nvarchar(128), DATABASEPROPERTYEX(DB_NAME(), "
    "'Collation')) AS collation_name, CONVERT(int, "
    "COLLATIONPROPERTY(CONVERT(nvarchar(128), DATABASEPROPERTYEX(DB_NAME(), "
    "'Collation')), 'CodePage')) AS code_page";

constexpr char kColumnsQuery[] =
    "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, COLLATION_NAME, CONVERT(int, "
    "COLLATIONPROPERTY(COLLATION_NAME, 'CodePage')) AS code_page FROM "
    "INFORMATION_SCHEMA.COLUMNS WHERE DATA_TYPE IN ('char', 'varchar', "
    "'text') ORDER BY TABLE_NAME, ORDINAL_POSITION";

std::optional<long> code_page_of(const std::optional<std::string>& value) {
  // strtol would turn an empty string into 0 with `end` at the terminator, which would pass the
  // check below as a real page.
  if (!value || value->empty()) return std::nullopt;
  char* end = nullptr;
  const long page = std::strtol(value->c_str(), &end, 10);
  // The whole cell must be digits: "936" gives 936, while "936x" stops at the x and gives nullopt.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return page;
}

// A NULL cell and a row too short for `k` both read as an empty string.
std::string text_of(const staging::odbc_row& row, std::size_t k) {
  return k < row.size() && row[k] ? *row[k] : std::string();
}

}  // namespace

bool holds_chinese(long code_page) {
  return code_page == 936 || code_page == 65001;
}

collation database_collation(staging::odbc_connection& connection) {
  const staging::odbc_result result = connection.query(kDatabaseQuery);
  collation out;
  if (result.rows.empty()) return out;
  out.name = text_of(result.rows[0], 0);
  if (result.rows[0].size() > 1)
    out.code_page = code_page_of(result.rows[0][1]);
  return out;
}

std::vector<text_column> text_columns(staging::odbc_connection& connection) {
  const staging::odbc_result result = connection.query(kColumnsQuery);
  std::vector<text_column> out;
  for (const staging::odbc_row& row : result.rows) {
    text_column c{text_of(row, 0),
                  text_of(row, 1),
                  text_of(row, 2),
                  {text_of(row, 3), std::nullopt}};
    if (row.size() > 4) c.of.code_page = code_page_of(row[4]);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace dudiv::tool
