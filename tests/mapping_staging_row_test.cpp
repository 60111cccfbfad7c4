// The compact forms a transfer holds its rows and visited revisions in:
// a staging row gives the same value list as the statement builder for the
// same values, and gives those values back, however it grew or was
// compacted; the tag set answers like a standard set.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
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

const std::vector<row_case>& row_cases() {
  static const std::vector<row_case> cases = {
      {"NoValue", {}},
      {"OneEmptyValue", {""}},
      {"Quotes", {"it's", "'", "''", "a'b'c", "'edge'"}},
      // GBK: "直接领料" and a name with ASCII around it.
      {"GbkText", {"\xD6\xB1\xBD\xD3\xC1\xEC\xC1\xCF", "P-1 \xD6\xA7\xBC\xDC"}},
      {"ManyValues", many(500, "v'")},
      {"LongValue", {std::string(70000, 'x') + "'" + std::string(5, 'y')}},
  };
  return cases;
}

class StagingRow : public ::testing::TestWithParam<row_case> {};

TEST_P(StagingRow, ValueListAsTheStatementBuilderGivesIt) {
  const row_case& c = GetParam();
  const std::string expected = mapping::build_value_list(kBatch, c.values);

  staging_row grown;
  for (const std::string& value : c.values) grown.add(value);
  std::string text;
  grown.value_list(kBatch, &text);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(grown.size(), static_cast<int>(c.values.size()));
  EXPECT_EQ(grown.values(), c.values);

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

}  // namespace
}  // namespace dudiv::mapping
