/*
 * Builds insert statements from two halves: a column part that ends in an open "values(" and a
 * value list that closes it, so neither stands alone. Both begin with the batch id and the status,
 * and the row's values must follow in the order of the columns. Values become quoted literals,
 * while table and column names go in as given.
 */
#include "mapping/statement.h"

#include "names/names.h"
#include "platform/env.h"

namespace dudiv::mapping {

std::string build_column_part(std::string_view table,
                              const std::vector<std::string>& columns) {
  std::string part = "insert into ";
  part += table;
  part += '(';
  part += names::kBatchIdColumn;
  part += ',';
  part += names::kStatusColumn;
  for (const std::string& column : columns) {
    part += ',';
    part += column;
  }
  part += ") values(";
  return part;
}

// Must agree with write_sql_literal byte for byte, as callers size their buffers by it: O'Neil has
// 6 bytes and gives 6 + 2 + 1 = 9.
std::size_t sql_literal_size(std::string_view value) {
  std::size_t size = value.size() + 2;
  for (char c : value)
    if (c == '\'') ++size;
  return size;
}

// Writes no terminating null. Going byte by byte suits GBK and UTF-8, where no multibyte character
// contains the quote's byte.
char* write_sql_literal(std::string_view value, char* out) {
  *out++ = '\'';
  for (char c : value) {
    if (c == '\'') *out++ = '\'';
    *out++ = c;
  }
  *out++ = '\'';
  return out;
}

void append_sql_literal(std::string_view value, std::string* out) {
  // Kept as an offset, because resize may move the buffer.
  const std::size_t at = out->size();
  out->resize(at + sql_literal_size(value));
  write_sql_literal(value, &(*out)[at]);
}

void build_value_list(std::int32_t batch_id,
                      const std::vector<std::string>& row, std::string* out) {
  out->clear();
  append_sql_literal(std::to_string(batch_id), out);
  out->push_back(',');
  append_sql_literal(std::to_string(kRowStatus), out);
  for (const std::string& value : row) {
    out->push_back(',');
    append_sql_literal(value, out);
  }
  out->push_back(')');
}

std::string build_value_list(std::int32_t batch_id,
                             const std::vector<std::string>& row) {
  std::string out;
  build_value_list(batch_id, row, &out);
  return out;
}

std::string build_statement(std::string_view column_part,
                            std::string_view value_list) {
  std::string statement;
  statement.reserve(column_part.size() + value_list.size());
  statement.append(column_part);
  statement.append(value_list);
  return statement;
}

std::int32_t batch_id_from_seconds(std::int64_t seconds) {
  // 2147483647 stays as it is; one second later the id is -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(seconds) & 0xFFFFFFFFu));
}

namespace {
// The wall clock of the platform seam, as the logs' times read it.
std::int64_t system_seconds() {
  // Whole seconds; the milliseconds are dropped.
  return platform::current_env().now_milliseconds() / 1000;
}
clock_fn g_clock = system_seconds;  // a test seam only; handlers never set it
}  // namespace

std::int32_t take_batch_id() { return batch_id_from_seconds(g_clock()); }

void set_clock_for_tests(clock_fn clock) {
  g_clock = clock != nullptr ? clock : system_seconds;
}

}  // namespace dudiv::mapping
