#include "staging_rows.h"

#include <utility>
#include <vector>

#include "fixture_input.h"
#include "names/names.h"
#include "staging/odbc.h"

namespace dudiv::tool {
namespace {

// The staging table of that name (server text, as the transfer reported it),
// from the list the command knows; nullptr for any other text.
const char* known_table(const std::string& table) {
  for (const char* name : names::kStagingTables)
    if (table == name) return name;
  return nullptr;
}

void add_once(std::vector<int>* ids, int id) {
  for (int known : *ids)
    if (known == id) return;
  ids->push_back(id);
}

}  // namespace

staging_source staging_source_of_preferences() {
  staging_source source;
  const std::vector<std::string> info =
      preference_values(names::kDbInfoPreference);
  if (info.size() < 5) return source;
  source.configured = true;
  source.data_source = info[0];
  source.user_id = info[2];
  source.password = info[3];
  source.catalog = info[4];
  return source;
}

rows_report transfer_rows(const host::handler_run& run,
                          const staging_source& source) {
  rows_report report;
  for (const host::statement_count& count : run.statements) {
    report.inserts += count.sent;
    add_once(&report.batch_ids, count.batch_id);
  }
  for (const host::failed_statement& statement : run.failed_statements) {
    report.failed.push_back({utf8(statement.table), utf8(statement.sql),
                             utf8(statement.sqlstate), utf8(statement.reason)});
  }
  for (const host::held_back_row& row : run.held_back) {
    add_once(&report.batch_ids, row.batch_id);
    report.held_back.push_back({utf8(row.table), utf8(row.revision),
                                utf8(row.property), utf8(row.value)});
  }

  // The (table, batch id) pairs whose statements the database took.
  struct stored_batch {
    const char* table;
    int batch_id;
    std::size_t rows;
  };
  std::vector<stored_batch> batches;
  for (const host::statement_count& count : run.statements) {
    if (count.sent == count.failed) continue;
    const char* table = known_table(count.table);
    if (table == nullptr) {
      report.note =
          "rows of an unknown table are not read back: " + utf8(count.table);
      continue;
    }
    batches.push_back({table, count.batch_id, count.sent - count.failed});
  }
  if (batches.empty()) return report;
  if (!source.configured) {
    report.note = "no DuDivDbInfo to read the rows back from";
    return report;
  }
  try {
    staging::odbc_connection connection(staging::odbc_login{
        source.data_source, source.catalog, source.user_id, source.password});
    for (const stored_batch& batch : batches) {
      // The table comes from the command's own list, the batch id is a
      // number: nothing a value holds reaches this statement.
      staging::odbc_result result = connection.query(
          std::string("select * from ") + batch.table + " where " +
          names::kBatchIdColumn + "='" + std::to_string(batch.batch_id) + "'");
      table_rows table;
      table.table = batch.table;
      for (const std::string& column : result.columns)
        table.columns.push_back(utf8(column));
      const std::size_t first =
          result.rows.size() > batch.rows ? result.rows.size() - batch.rows : 0;
      for (std::size_t k = first; k < result.rows.size(); ++k) {
        std::vector<std::optional<std::string>> values;
        for (const std::optional<std::string>& value : result.rows[k]) {
          values.push_back(value ? std::optional<std::string>(utf8(*value))
                                 : std::nullopt);
        }
        table.rows.push_back(std::move(values));
      }
      if (table.rows.size() < batch.rows) {
        report.note = std::string(batch.table) + " holds " +
                      std::to_string(table.rows.size()) + " of the " +
                      std::to_string(batch.rows) + " rows this call stored";
      }
      report.tables.push_back(std::move(table));
    }
    connection.close();
  } catch (const staging::odbc_error& e) {
    // The message is scrubbed of the credentials already.
    report.note =
        "cannot read the rows back: " + utf8(e.sqlstate() + " " + e.message());
  } catch (const std::exception& e) {
    report.note = std::string("cannot read the rows back: ") + e.what();
  }
  return report;
}

}  // namespace dudiv::tool
