// The converter a staging connection keeps for its statements gives what
// the one-shot conversions give, for every kind of GBK text and for every
// text after one that failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/gbk.h"

namespace dudiv::text {
namespace {

struct text_case {
  const char* name;
  std::string gbk;
};

std::string long_mixed() {
  std::string text;
  // Longer than the conversion's own buffer, Chinese and ASCII in turn.
  for (int k = 0; k < 2000; ++k)
    text += "P-1,\xD6\xB1\xBD\xD3\xC1\xEC\xC1\xCF;";
  return text;
}

const std::vector<text_case>& cases() {
  static const std::vector<text_case> all = {
      {"Empty", ""},
      {"Ascii", "insert into T(a) values('x','y')"},
      {"Chinese", "\xD6\xB1\xBD\xD3\xC1\xEC\xC1\xCF"},  // 直接领料
      {"Mixed", "values('P-1','\xD6\xA7\xBC\xDC 40x20','0')"},
      // Second bytes in the ASCII range: '@' and '\' (丂, 誠).
      {"TrailBytesInAsciiRange",
       "a\x81\x40"
       "b\xD5\x5C"
       "c"},
      {"EuroSign", "\x80 5"},
      {"InvalidByte", "ok \xFF no"},
      {"LeadByteAtTheEnd", "abc\xD6"},
      {"InvalidSecondByte", "\x81\x7F"},
      {"LongMixed", long_mixed()},
  };
  return all;
}

TEST(GbkConverter, GivesWhatTheOneShotConversionsGive) {
  gbk_converter converter;  // one converter through every case, in turn
  for (int round = 0; round < 2; ++round) {
    for (const text_case& c : cases()) {
      SCOPED_TRACE(c.name);
      std::u16string wide, wide_expected;
      const bool wide_ok = gbk_to_utf16(c.gbk, &wide_expected);
      ASSERT_EQ(converter.to_utf16(c.gbk, &wide), wide_ok);
      if (wide_ok) {
        EXPECT_EQ(wide, wide_expected);
      }

      std::string narrow, narrow_expected;
      const bool narrow_ok = gbk_to_utf8(c.gbk, &narrow_expected);
      ASSERT_EQ(converter.to_utf8(c.gbk, &narrow), narrow_ok);
      if (narrow_ok) {
        EXPECT_EQ(narrow, narrow_expected);
      }
    }
  }
}

TEST(GbkConverter, RefusesWhatIsNotGbk) {
  gbk_converter converter;
  std::u16string wide;
  std::string narrow;
  for (const char* bad : {"ok \xFF no", "abc\xD6", "\x81\x7F"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(converter.to_utf16(bad, &wide));
    EXPECT_FALSE(converter.to_utf8(bad, &narrow));
  }
  ASSERT_TRUE(converter.to_utf8("\xC1\xCF", &narrow));
  EXPECT_EQ(narrow, "\xE6\x96\x99");  // 料
}

// The one rule of GBK on both platforms: what glibc's GBK and Windows'
// code page 936 both map, and nothing of the user-defined and unassigned
// areas, which code page 936 alone maps into the Private Use Area.
TEST(GbkRule, SameOnLinuxAndWindows) {
  const struct {
    const char* name;
    std::string gbk;
    const char* utf8;  // nullptr: refused
  } cases[] = {
      {"IdeographicSpace", "\xA1\xA1", "\xE3\x80\x80"},
      {"FirstOfGbkExtension", "\x81\x40", "\xE4\xB8\x82"},   // 丂
      {"Gb2312", "\xB0\xA1", "\xE5\x95\x8A"},                // 啊
      {"LastUnifiedIdeograph", "\xFD\x9B", "\xE9\xBE\xA5"},  // 龥
      {"Euro", "\x80", "\xE2\x82\xAC"},
      {"UserDefinedA140", "\xA1\x40", nullptr},
      {"UserDefinedAAA1", "\xAA\xA1", nullptr},
      {"UserDefinedF8A1", "\xF8\xA1", nullptr},
      {"UnassignedFEFE", "\xFE\xFE", nullptr},
      {"UnassignedA2A0", "\xA2\xA0", nullptr},
      {"LoneFF", "\xFF", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string utf8;
    EXPECT_EQ(gbk_to_utf8(c.gbk, &utf8), c.utf8 != nullptr);
    if (c.utf8 != nullptr) {
      EXPECT_EQ(utf8, c.utf8);
      std::string back;
      EXPECT_TRUE(utf8_to_gbk(c.utf8, &back));
      EXPECT_EQ(back, c.gbk);
    }
  }
  // Nothing of the Private Use Area has a GBK form either.
  for (const char* private_use :
       {"\xEE\x80\x80", "\xEE\x80\x80x", "\xEF\xA3\xBF"}) {
    std::string gbk;
    EXPECT_FALSE(utf8_to_gbk(private_use, &gbk)) << private_use;
  }
}

// Substring tests on server text start only at characters: a trail byte in
// the ASCII range never begins a match.
TEST(GbkContains, MatchesOnlyAtCharacterStarts) {
  const struct {
    const char* text;
    const char* part;
    bool found;
  } cases[] = {
      {"ECN-1", "ECN", true},
      {"notice-ECN", "ECN", true},
      {"", "", true},
      {"abc", "", true},
      {"", "ECN", false},
      {"ecn", "ECN", false},
      {"\xB1\x45\x43\x4E", "ECN", false},             // 盓CN
      {"\xB1\x45\x43\x4E\x45\x43\x4E", "ECN", true},  // 盓CNECN
      {"\xB1\x45", "\xB1\x45", true},
      {"\xB1\x45", "\x45", false},
      // 丂 is 81 40, 誠 D5 5C: "@" and "\\" inside characters.
      {"\x81\x40", "@", false},
      {"\xD5\x5C", "\\", false},
      {"a\xD5\x5C\\", "\\", true},
      {"PartRevision", "Revision", true},
      // A lead byte at the end stands alone.
      {"x\xD6", "\xD6", true},
      {"\xB1\x52"
       "evision",
       "Revision", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gbk_contains(c.text, c.part), c.found) << c.part;
  }
}

}  // namespace
}  // namespace dudiv::text
