// Mapping values, their parse into the I, R and M lists, and which column
// names a statement may hold (the statements' text: mapping_statement_test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapping/column_mapping.h"
#include "mapping/statement.h"
#include "support/harness.h"
#include "text/server_text.h"

namespace dudiv::mapping {
namespace {

using testing::gbk;

TEST(MappingColumns, SplitsPropertyAndColumn) {
  struct split_case {
    const char* value;
    const char* property;
    const char* column;
  };
  const std::vector<split_case> cases = {
      {"I.item_id=ITEM_CODE", "item_id", "ITEM_CODE"},
      {"Item.item_id=ITEM_CODE", "item_id", "ITEM_CODE"},  // prefix not read
      {"M.a.b=C=D", "a.b", "C=D"},
      {"R.a=B.C", "a", "B.C"},
      {"I.a", "a", ""},
      {"I=C", "", "C"},
      {"I=a.b", "", "a.b"},  // a "." after the "=" is the column's
      {"I.=C", "", "C"},
      {"I.a=", "a", ""},
      {"I", "", ""},
      {"", "", ""},
      {".a=b", "a", "b"},           // the first character may be the "."
      {"I. a = B ", " a ", " B "},  // nothing is trimmed
      {"M.zr3_LLFS=llfs", "zr3_LLFS", "llfs"},  // nor is case changed
  };
  for (const split_case& c : cases) {
    mapping_pair pair = split_mapping_value(c.value);
    EXPECT_EQ(pair.property, c.property) << c.value;
    EXPECT_EQ(pair.column, c.column) << c.value;
  }
}

std::vector<std::pair<std::string, std::string>> pairs(
    const mapping_list& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const mapping_pair& pair : list)
    out.emplace_back(pair.property, pair.column);
  return out;
}

using pair_list = std::vector<std::pair<std::string, std::string>>;

TEST(MappingColumns, ListsByFirstCharacterInPreferenceOrder) {
  const char* values[] = {
      "M.m1=C3",
      "I.i1=C1",
      "R.r1=C2",    // out of list order
      "i.lower=X",  // lower case: no list
      "r.lower=Y",
      "m.lower=Z",
      " I.blank=W",  // a blank first
      "",
      nullptr,
      "Item.item_id=ITEM_CODE",  // joins the I list
      "Rev.r2=C4",
      "X.other=V",
  };
  const int count = static_cast<int>(sizeof values / sizeof *values);
  pair_list seen;
  column_mapping_t mapping =
      parse_column_mapping(count, values, [&seen](const mapping_pair& pair) {
        seen.emplace_back(pair.property, pair.column);
      });
  EXPECT_EQ(pairs(mapping.i),
            (pair_list{{"i1", "C1"}, {"item_id", "ITEM_CODE"}}));
  EXPECT_EQ(pairs(mapping.r), (pair_list{{"r1", "C2"}, {"r2", "C4"}}));
  EXPECT_EQ(pairs(mapping.m), (pair_list{{"m1", "C3"}}));
  EXPECT_EQ(mapped_columns(mapping.lists()),
            (std::vector<std::string>{"C1", "ITEM_CODE", "C2", "C4", "C3"}));
  // The log step sees every value, kept or not, in preference order.
  EXPECT_EQ(seen, (pair_list{{"m1", "C3"},
                             {"i1", "C1"},
                             {"r1", "C2"},
                             {"lower", "X"},
                             {"lower", "Y"},
                             {"lower", "Z"},
                             {"blank", "W"},
                             {"", ""},
                             {"", ""},
                             {"item_id", "ITEM_CODE"},
                             {"r2", "C4"},
                             {"other", "V"}}));
}

TEST(MappingColumns, NoValuesGiveNoColumns) {
  column_mapping_t mapping = parse_column_mapping(0, nullptr);
  EXPECT_TRUE(mapping.i.empty());
  EXPECT_TRUE(mapping.r.empty());
  EXPECT_TRUE(mapping.m.empty());
  std::vector<std::string> columns = mapped_columns(mapping.lists());
  EXPECT_EQ(build_column_part("PART_INFO_TABLE", columns),
            "insert into PART_INFO_TABLE(batch_id,status) values(");
  EXPECT_EQ(build_value_list(7, {}), "'7','0')");
}

// A column name stands in a statement only as a plain identifier; GBK
// characters whose second byte is ASCII (誠 is D5 5C, a backslash) count
// as the characters they are.
TEST(MappingColumns, PlainIdentifiers) {
  const struct {
    std::string column;
    bool plain;
  } cases[] = {
      {"ITEM_CODE", true},
      {"item_code2", true},
      {"_x", true},
      {"A", true},
      {"\xB5\xA5\xCE\xBB", true},  // 单位
      {"\xB5\xA5\xCE\xBB_2", true},
      {"\xD5\x5C", true},  // 誠
      {"\xD5\x5C'", false},
      // A lead byte without a GBK trail byte is no character.
      {"\x81,", false},
      {"A\x81", false},
      {"\xFF", false},
      {"\x80", false},  // code page 936's euro sign: a symbol
      {"", false},
      // Blanks around a name are SQL's own whitespace; the name inside
      // them is what counts.
      {"SP ", true},
      {"  SP", true},
      {" \xB5\xA5\xCE\xBB ", true},
      {" ", false},
      {"S P ", false},
      {" 2nd", false},
      {"SP\t", false},
      {"\xA3\xA8", false},   // （ fullwidth
      {"A\xA1\xA2", false},  // 、
      {"A\xA1\xA4", false},  // ·
      {"A\xA1\xA1"
       "B",
       false},                     // ideographic space
      {"\xA3\xC1\xA3\xE2", true},  // ＡＢ fullwidth
      {"\xA3\xC1\xA3\xB1", true},  // Ａ１
      {"\xA3\xB1", false},         // １ first
      {"\xA6\xC1\xA7\xD5", true},  // αд
      {"\xA4\xA2\xA9\x96", true},  // あ〇
      {"\xAA\xA1", false},         // a user-defined (private use) code
      {"\xA8\xA1", true},          // ā
      {"\xA1\xEA", false},         // ￡
      {"2nd", false},
      {"ITEM CODE", false},
      {"ITEM-CODE", false},
      {"Col]\"x", false},
      {"[ITEM]", false},
      {"\"ITEM\"", false},
      {"ITEM_CODE) values('1','0','x'); drop table x; --", false},
      {"a;b", false},
      {"a'b", false},
      {"a,b", false},
      {"a.b", false},
      {"a=b", false},
      {"@v", false},
      {"#t", false},
      {"a\tb", false},
      {"a\nb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(is_plain_identifier(c.column), c.plain);
  }
}

// A UTF-8 server hands any code point to the rule: only letters, marks and
// digits of the listed scripts pass, never what can break a line, reorder
// one, hide or look like SQL's punctuation.
TEST(MappingColumns, PlainIdentifiersOfAUtf8Server) {
  const struct {
    std::string column;
    bool plain;
  } cases[] = {
      {"\xE5\x8D\x95\xE4\xBD\x8D", true},  // 单位
      {"\xC3\x84_x", true},                // Ä_x
      {"Ke\xCC\x81", true},                // e and a combining acute
      {"\xCC\x81"
       "e",
       false},                              // a mark first
      {"\xEA\xB0\x80", true},               // 가
      {"\xF0\xA0\x80\x80", true},           // U+20000, CJK extension B
      {"\xD0\x94\xCE\xB1", true},           // Дα
      {"\xEF\xBC\xB3\xEF\xBC\x91", true},   // Ｓ１
      {"\xEF\xBC\x91\xEF\xBC\xB3", false},  // １Ｓ
      {" SP ", true},
      {"A\xC2\x85", false},          // NEL
      {"A\xC2\x9B", false},          // CSI
      {"A\xE2\x80\xA8", false},      // line separator
      {"A\xE2\x80\xA9", false},      // paragraph separator
      {"A\xE2\x80\x8B", false},      // zero-width space
      {"A\xE2\x80\x8D", false},      // zero-width joiner
      {"A\xE2\x80\xAE", false},      // right-to-left override
      {"A\xE2\x81\xA6", false},      // left-to-right isolate
      {"A\xEF\xBB\xBF", false},      // byte order mark
      {"A\xC2\xA0", false},          // no-break space
      {"A\xE3\x80\x80", false},      // ideographic space
      {"A\xEF\xBC\x88", false},      // （
      {"A\xEF\xBC\x9B", false},      // ；
      {"A\xCD\xBE", false},          // Greek question mark, a ";"
      {"A\xCD\x8F", false},          // combining grapheme joiner
      {"A\xE3\x85\xA4", false},      // Hangul filler
      {"A\xEE\x80\x80", false},      // private use
      {"A\xF0\x9F\x98\x80", false},  // an emoji
      {"A\xC0\xAF", false},          // an overlong "/"
      {"A\xED\xA0\x80", false},      // a surrogate
  };
  text::set_server_charset(text::charset::utf8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(is_plain_identifier(c.column), c.plain);
  }
  text::set_server_charset(text::charset::gbk);
}

TEST(MappingColumns, SqlNameLeavesOutTheBlanksAround) {
  EXPECT_EQ(sql_name("SP "), "SP");
  EXPECT_EQ(sql_name("  A B  "), "A B");
  EXPECT_EQ(sql_name("   "), "");
  EXPECT_EQ(sql_name("\tA"), "\tA");
}

TEST(MappingColumns, UnsafeColumnsInPreferenceOrder) {
  const char* values[] = {"M.a=ok", "I.b=b c", "X.c=x y", "I.d=", "R.e=e'"};
  const column_mapping_t mapping = parse_column_mapping(5, values);
  const std::vector<const mapping_pair*> unsafe =
      unsafe_columns(mapping.lists());
  ASSERT_EQ(unsafe.size(), 2u);
  EXPECT_EQ(unsafe[0]->position, 1);
  EXPECT_EQ(unsafe[0]->column, "b c");
  EXPECT_EQ(unsafe[1]->position, 4);
}

}  // namespace
}  // namespace dudiv::mapping
