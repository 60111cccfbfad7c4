// The compact form a transfer holds its rows in:
// a staging row gives the same value list, and so the same statement, as
// the statement builder for the same values, and gives those values back,
// however it grew, was compacted or held back.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapping/column_mapping.h"
#include "mapping/staging_row.h"
#include "mapping/statement.h"

namespace dudiv::mapping {
namespace {

constexpr std::int32_t kBatch = -1234567;

struct row_case {
  const char* name;
  std::vector<std::string> values;
};

void PrintTo(const row_case& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> many(int count, const std::string& stem) {
  std::vector<std::string> values;
  for (int k = 0; k < count; ++k) values.push_back(stem + std::to_string(k));
  return values;
}

// Values one byte shorter than, as long as and one byte longer than each
// of `lengths`, where a value's length takes one byte more.
std::vector<std::string> lengths_around(std::initializer_list<int> lengths) {
  std::vector<std::string> values;
  for (int length : lengths)
    for (int k = length - 1; k <= length + 1; ++k)
      values.push_back(std::string(static_cast<std::size_t>(k),
                                   static_cast<char>('a' + k % 26)));
  return values;
}

// Many columns of mixed widths, empty ones among them.
std::vector<std::string> mixed_columns(int count) {
  std::vector<std::string> values;
  for (int k = 0; k < count; ++k)
    values.push_back(k % 7 == 0 ? std::string()
                                : std::string(static_cast<std::size_t>(k % 300),
                                              k % 2 == 0 ? 'q' : '\''));
  return values;
}

const std::vector<row_case>& row_cases() {
  static const std::vector<row_case> cases = {
      {"NoValue", {}},
      {"OneEmptyValue", {""}},
      {"Quotes", {"it's", "'", "''", "a'b'c", "'edge'"}},
      // GBK: "直接领料" and a name with ASCII around it.
      {"GbkText", {"\xD6\xB1\xBD\xD3\xC1\xEC\xC1\xCF", "P-1 \xD6\xA7\xBC\xDC"}},
      {"ManyValues", many(500, "v'")},
      {"LongValue", {std::string(70000, 'x') + "'" + std::string(5, 'y')}},
      {"EmptyValues", {"", "", "P-1", "", ""}},
      {"LengthBoundaries", lengths_around({128, 16384})},
      {"ManyMixedColumns", mixed_columns(1200)},
      {"NulAndControls", {std::string("a\0b", 3), "\r\n\t", "\x7F\x01"}},
      // GBK after a value whose length takes two bytes; a GBK character
      // whose second byte is a backslash.
      {"GbkAfterLongText",
       {std::string(200, 'x'), "\xB8\xD6\xD6\xC6\xD6\xA7\xBC\xDC", "\x95\x5C"}},
  };
  return cases;
}

class StagingRow : public ::testing::TestWithParam<row_case> {};

const char kColumnPart[] =
    "insert into PART_INFO_TABLE(batch_id,status,A) values(";

TEST_P(StagingRow, ValueListAsTheStatementBuilderGivesIt) {
  const row_case& c = GetParam();
  const std::string expected = mapping::build_value_list(kBatch, c.values);

  staging_row grown;
  for (const std::string& value : c.values) grown.add(value);
  std::string text;
  grown.value_list(kBatch, &text);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(build_statement(kColumnPart, text),
            build_statement(kColumnPart, expected));
  EXPECT_EQ(grown.size(), static_cast<int>(c.values.size()));
  EXPECT_EQ(grown.values(), c.values);
  EXPECT_FALSE(grown.held_back());

  // Compacted half-way and at the end, then moved as the walk moves it.
  staging_row compacted;
  for (std::size_t k = 0; k < c.values.size(); ++k) {
    compacted.add(c.values[k]);
    if (k == c.values.size() / 2) compacted.compact();
  }
  compacted.compact();
  compacted.compact();
  std::vector<staging_row> held;
  held.push_back(std::move(compacted));
  text = "left over";
  held.back().value_list(kBatch, &text);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(held.back().size(), static_cast<int>(c.values.size()));
  EXPECT_EQ(held.back().values(), c.values);
}

TEST_P(StagingRow, HeldBackAnywhereKeepsValuesAndReason) {
  const row_case& c = GetParam();
  const std::string expected = mapping::build_value_list(kBatch, c.values);
  // Before the first value, half-way through a growing row, after a
  // compacted one.
  for (std::size_t at :
       {std::size_t{0}, c.values.size() / 2, c.values.size()}) {
    staging_row row;
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      if (k == at) row.hold_back("zr3_llfs", "\xD6\xB1\xBD\xD3", "P-1/A;1");
      if (k + 1 == at) row.compact();
      row.add(c.values[k]);
    }
    if (at == c.values.size()) {
      row.compact();
      row.hold_back("zr3_llfs", "\xD6\xB1\xBD\xD3", "P-1/A;1");
    }
    row.compact();
    staging_row moved;
    moved = std::move(row);
    ASSERT_TRUE(moved.held_back()) << "held at " << at;
    EXPECT_EQ(moved.held_property(), "zr3_llfs");
    EXPECT_EQ(moved.held_value(), "\xD6\xB1\xBD\xD3");
    EXPECT_EQ(moved.held_revision(), "P-1/A;1");
    std::string text;
    moved.value_list(kBatch, &text);
    EXPECT_EQ(text, expected) << "held at " << at;
    EXPECT_EQ(moved.values(), c.values) << "held at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Values, StagingRow, ::testing::ValuesIn(row_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(StagingRowEmptyView, IsAnEmptyValue) {
  staging_row row;
  row.add(std::string_view());
  row.add("");
  std::string text;
  row.value_list(kBatch, &text);
  EXPECT_EQ(text, mapping::build_value_list(kBatch, {"", ""}));
}

TEST(StagingRowHeldBack, KeepsTheFirstValueWithoutCode) {
  staging_row row;
  row.add("P-1");
  EXPECT_FALSE(row.held_back());
  row.hold_back("zr3_llfs", "first", "P-1/A;1-Frame");
  row.hold_back("zr3_gylx", "second", "P-1/A;1-Frame again");
  row.compact();
  staging_row moved = std::move(row);
  ASSERT_TRUE(moved.held_back());
  EXPECT_EQ(moved.held_property(), "zr3_llfs");
  EXPECT_EQ(moved.held_value(), "first");
  EXPECT_EQ(moved.held_revision(), "P-1/A;1-Frame");
}

// A row moved onto gives up its own values and reason for the other's; the
// one moved from is an empty row that takes values again.
TEST(StagingRowMoved, TakesTheOthersValuesAndReason) {
  staging_row kept;
  kept.add("kept");
  kept.hold_back("zr3_gylx", "kept value", "P-2/A;1");
  staging_row other;
  other.add("other");
  other.add("");
  kept = std::move(other);
  EXPECT_FALSE(kept.held_back());
  EXPECT_EQ(kept.values(), (std::vector<std::string>{"other", ""}));

  staging_row held;
  held.hold_back("zr3_llfs", "v", "P-3/A;1");
  kept = std::move(held);
  ASSERT_TRUE(kept.held_back());
  EXPECT_EQ(kept.held_revision(), "P-3/A;1");
  EXPECT_EQ(kept.size(), 0);
  std::string text;
  kept.value_list(kBatch, &text);
  EXPECT_EQ(text, mapping::build_value_list(kBatch, {}));

  other.add("again");
  EXPECT_FALSE(other.held_back());
  EXPECT_EQ(other.values(), std::vector<std::string>{"again"});
}

}  // namespace
}  // namespace dudiv::mapping
