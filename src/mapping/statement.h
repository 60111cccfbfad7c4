// The text of the staging inserts: the column part a call builds once per
// table, each row's value list of SQL string literals, and the batch id
// that opens every value list.
//
// The one place that writes an SQL literal: every value reaches a statement
// through write_sql_literal. Every function here but take_batch_id is
// pure; callers own what they pass and get.
#ifndef DUDIV_MAPPING_STATEMENT_H_
#define DUDIV_MAPPING_STATEMENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dudiv::mapping {

// "insert into <table>(batch_id,status,<columns>) values(".
std::string build_column_part(std::string_view table,
                              const std::vector<std::string>& columns);

// "'<batch id>','0','<value>',...)" into *out, which is cleared first so
// that one buffer serves every row of a call.
void build_value_list(std::int32_t batch_id,
                      const std::vector<std::string>& row, std::string* out);
std::string build_value_list(std::int32_t batch_id,
                             const std::vector<std::string>& row);

// `value` as an SQL string literal (single quotes doubled): its length,
// and the literal written from `out` on, giving the end.
std::size_t sql_literal_size(std::string_view value);
char* write_sql_literal(std::string_view value, char* out);
// The literal appended to *out.
void append_sql_literal(std::string_view value, std::string* out);

// The column part followed by the value list, in one buffer of their
// combined length.
std::string build_statement(std::string_view column_part,
                            std::string_view value_list);

// The staging rows' status column.
inline constexpr int kRowStatus = 0;

// Seconds since 1970-01-01 UTC, low 32 bits read as a signed integer.
std::int32_t batch_id_from_seconds(std::int64_t seconds);

// The batch id of a handler call that starts now. Tests may set the clock.
std::int32_t take_batch_id();
using clock_fn = std::int64_t (*)();
void set_clock_for_tests(clock_fn clock);  // nullptr: the system clock

}  // namespace dudiv::mapping

#endif  // DUDIV_MAPPING_STATEMENT_H_
