/*
 * Turns site preference text into checked settings and builds the insert for the row that marks a
 * batch as finished. The two readers keep unset apart from wrong: unset gives the default,
 * unaccepted text gives nullopt. The marker statement quotes its values but appends the table name
 * as it stands, so the name must have passed is_batch_table_name first.
 */
#include "mapping/site_policy.h"

#include "mapping/column_mapping.h"
#include "mapping/statement.h"
#include "names/names.h"

namespace dudiv::mapping {

std::optional<failure_policy> failure_policy_named(
    std::optional<std::string_view> value) {
  if (!value || *value == "log") return failure_policy::log;
  if (*value == "console") return failure_policy::console;
  if (*value == "stop") return failure_policy::stop;
  return std::nullopt;
}

std::optional<std::size_t> statements_per_round_trip_named(
    std::optional<std::string_view> value) {
  if (!value) return 1;
  // Four digits at most: no count of digits can overflow.
  if (value->empty() || value->size() > 4) return std::nullopt;
  std::size_t number = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  // "250" builds up as 2, 25, 250; "0" and "1001" pass the digit loop and are refused here.
  if (number < 1 || number > kMostStatementsPerRoundTrip) return std::nullopt;
  return number;
}

bool is_batch_table_name(std::string_view table) {
  return !table.empty() && is_plain_identifier(table);
}

std::string build_marker_statement(std::string_view table,
                                   const batch_marker& marker) {
  std::string sql = "insert into ";
  sql.append(table);
  sql += '(';
  bool first = true;
  for (const char* column : names::kBatchMarkerColumns) {
    if (!first) sql += ',';
    first = false;
    sql += column;
  }
  sql += ") values(";
  first = true;
  // These ten values pair with kBatchMarkerColumns by position alone; both must change together.
  for (const std::string* value :
       {&marker.batch_id, &marker.handler, &marker.tables, &marker.inserts,
        &marker.failed, &marker.held_back, &marker.started_at,
        &marker.finished_at, &marker.host, &marker.process_id}) {
    if (!first) sql += ',';
    first = false;
    append_sql_literal(*value, &sql);
  }
  sql += ')';
  return sql;
}

}  // namespace dudiv::mapping
