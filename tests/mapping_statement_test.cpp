// The text of insert statements (src/mapping/statement): the column part,
// the value list and its literals, the statement they make, and the batch
// id the values begin with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mapping/statement.h"
#include "support/harness.h"

namespace dudiv::mapping {
namespace {

using testing::gbk;

TEST(MappingStatement, ColumnPart) {
  struct column_case {
    std::vector<std::string> columns;
    const char* expected;
  };
  const std::vector<column_case> cases = {
      {{}, "insert into T(batch_id,status) values("},
      {{"ITEM_CODE"}, "insert into T(batch_id,status,ITEM_CODE) values("},
      {{"A", "b", "C=D"}, "insert into T(batch_id,status,A,b,C=D) values("},
      // An empty column name stays: the database rejects the statement.
      {{""}, "insert into T(batch_id,status,) values("},
      {{"A", "", "B"}, "insert into T(batch_id,status,A,,B) values("},
  };
  for (const column_case& c : cases)
    EXPECT_EQ(build_column_part("T", c.columns), c.expected);
}

TEST(MappingStatement, ValueList) {
  struct value_case {
    std::int32_t batch_id;
    std::vector<std::string> row;
    std::string expected;
  };
  const std::vector<value_case> cases = {
      {0, {}, "'0','0')"},
      {1767225600, {"P-100"}, "'1767225600','0','P-100')"},
      {-2147483648, {"a", "b"}, "'-2147483648','0','a','b')"},
      {5, {"O'Brien"}, "'5','0','O''Brien')"},
      {5, {"'"}, "'5','0','''')"},
      {5, {"''"}, "'5','0','''''')"},
      {5, {""}, "'5','0','')"},
      {5, {"a,b)"}, "'5','0','a,b)')"},
      {5, {gbk("直接领料")}, "'5','0','" + gbk("直接领料") + "')"},
      // GBK bytes pass unchanged, a second byte 0x5C included.
      {5, {gbk("誠'")}, "'5','0','\xD5\x5C''')"},
  };
  std::string buffer = "left over from the previous row";
  for (const value_case& c : cases) {
    EXPECT_EQ(build_value_list(c.batch_id, c.row), c.expected);
    build_value_list(c.batch_id, c.row, &buffer);
    EXPECT_EQ(buffer, c.expected);
  }
}

TEST(MappingStatement, StatementJoinsTheHalves) {
  std::string statement =
      build_statement(build_column_part("BOM_TABLE", {"P", "C"}),
                      build_value_list(42, {"x", "y'z"}));
  EXPECT_EQ(statement,
            "insert into BOM_TABLE(batch_id,status,P,C) "
            "values('42','0','x','y''z')");
}

TEST(MappingBatchId, LowThirtyTwoBitsAsSigned) {
  const std::vector<std::pair<long long, std::int32_t>> cases = {
      {0, 0},
      {1767225600, 1767225600},             // 2026-01-01
      {2147483647, 2147483647},             // 2038-01-19 03:14:07
      {2147483648LL, -2147483647 - 1},      // one second later
      {2147483648LL + 86400, -2147397248},  // a day past the wrap
      {4294967295LL, -1},
      {4294967296LL, 0},  // 2106-02-07 06:28:16
      {4294967296LL + 1767225600, 1767225600},
      {-1, -1},
  };
  for (const auto& [seconds, expected] : cases)
    EXPECT_EQ(batch_id_from_seconds(seconds), expected) << seconds;
}

TEST(MappingBatchId, TakenFromTheClockAndWrittenAsSigned) {
  testing::fixed_clock clock(2147483648LL + 10);
  std::int32_t first = take_batch_id();
  EXPECT_EQ(first, -2147483638);
  EXPECT_EQ(take_batch_id(), first);  // the same second, the same id
  EXPECT_EQ(build_value_list(first, {"x"}), "'-2147483638','0','x')");
}

}  // namespace
}  // namespace dudiv::mapping
