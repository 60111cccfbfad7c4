#include "staging_rows.h"

#include <exception>
#include <utility>

#include "fixture_input.h"

namespace dudiv::tool {
namespace {

void add_once(std::vector<int>* ids, int id) {
  for (int known : *ids)
    if (known == id) return;
  ids->push_back(id);
}

}  // namespace

table_rows& sent_rows::block_of(const host::sent_statement& sent) {
  auto matches = [&sent](const block_key& key) {
    if (key.table != sent.table || key.columns.size() != sent.column_count)
      return false;
    for (std::size_t c = 0; c < sent.column_count; ++c)
      if (key.columns[c] != sent.columns[c]) return false;
    return true;
  };
  // A call sends a table's rows one after another: the last block nearly
  // always is the one.
  if (last_ < keys_.size() && matches(keys_[last_])) return tables_[last_];
  for (last_ = 0; last_ < keys_.size(); ++last_)
    if (matches(keys_[last_])) return tables_[last_];
  // Rows of one table under another column list get a block of their own.
  block_key key{sent.table, {}};
  table_rows block;
  block.table = utf8(key.table);
  for (std::size_t c = 0; c < sent.column_count; ++c) {
    key.columns.emplace_back(sent.columns[c]);
    block.columns.push_back(utf8(key.columns.back()));
  }
  keys_.push_back(std::move(key));
  tables_.push_back(std::move(block));
  last_ = tables_.size() - 1;
  return tables_.back();
}

void sent_rows::statement(const host::sent_statement& sent) noexcept {
  // Only the rows the database took; once one is lost, no later one is
  // kept, so the report never shows a row out of its place.
  if (sent.failed || !note_.empty()) return;
  try {
    std::vector<std::string> values;
    values.reserve(sent.value_count);
    for (std::size_t c = 0; c < sent.value_count; ++c)
      values.push_back(utf8(sent.values[c]));
    block_of(sent).rows.push_back(std::move(values));
  } catch (const std::exception& e) {
    note_ = std::string("not every row sent could be kept: ") + e.what();
  }
}

rows_report sent_rows::report(const host::handler_run& run) {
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
  report.connection_failed = run.connection_failed;
  report.connection_sqlstate = utf8(run.connection_sqlstate);
  report.connection_reason = utf8(run.connection_reason);
  report.tables = std::move(tables_);
  report.note = std::move(note_);
  tables_.clear();
  keys_.clear();
  last_ = 0;
  note_.clear();
  return report;
}

}  // namespace dudiv::tool
