// A site's own ERP codes (DuDivErpCodes) beside the built-in tables: which
// table a property gets, what a malformed value is told as, and the item
// row's entry for each display value.
#include "transfer/erp_code.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace dudiv::testing {
namespace {

using transfer::erp_codes;

// The preference's values (UTF-8 here, GBK as the server holds them), and
// each refusal as "position: why".
erp_codes parsed(const std::vector<std::string>& values,
                 std::vector<std::string>* refusals = nullptr) {
  std::vector<std::string> server;
  for (const std::string& v : values) server.push_back(gbk(v));
  std::vector<const char*> pointers;
  for (const std::string& v : server) pointers.push_back(v.c_str());
  return erp_codes::parse(
      static_cast<int>(pointers.size()), pointers.data(),
      [&](int position, const char* why) {
        if (refusals != nullptr)
          refusals->push_back(std::to_string(position) + ": " + why);
      });
}

TEST(ErpCodes, SiteTablesAndBuiltInOnes) {
  const erp_codes site =
      parsed({"zr3_llfs:虚拟件=2", "zr3_llfs:直接领料=D", "zr3_cz:铸铁=HT",
              "zr3_llfs:虚拟件=9", "zr3_xx:a=b=c"});
  struct entry_case {
    const char* property;
    const char* display;
    std::optional<std::string> entry;  // nullopt: the row is held back
  };
  const std::vector<entry_case> cases = {
      // The preference's table replaces the built-in one whole; the first
      // value for a display text counts (2, not 9).
      {"zr3_llfs", "虚拟件", "2"},
      {"zr3_llfs", "直接领料", "D"},
      {"zr3_llfs", "间接领料", std::nullopt},
      // Display texts are matched as a whole.
      {"zr3_llfs", "虚拟件 ", std::nullopt},
      // A property the preference does not name keeps its built-in table.
      {"zr3_gylx", "虚拟机", "3"},
      {"zr3_gylx", "虚拟件", std::nullopt},
      // Any property may get a table of the site's.
      {"zr3_cz", "铸铁", "HT"},
      {"zr3_cz", "钢", std::nullopt},
      // The last '=' ends the display text.
      {"zr3_xx", "a=b", "c"},
      // Without a table a value is written as it is; an empty one always.
      {"zr3_gg", "M10×30", "M10×30"},
      {"zr3_llfs", "", ""},
      {"zr3_cz", "", ""},
  };
  for (const entry_case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + " / " + c.display);
    std::string entry = "untouched";
    const bool kept =
        transfer::item_row_entry(site, c.property, gbk(c.display), &entry);
    EXPECT_EQ(kept, c.entry.has_value());
    EXPECT_EQ(entry, c.entry ? gbk(*c.entry) : "untouched");
  }
  EXPECT_TRUE(site.translates("zr3_cz"));
  EXPECT_TRUE(site.translates("zr3_gylx"));
  EXPECT_FALSE(site.translates("zr3_gg"));
}

TEST(ErpCodes, WithoutThePreferenceTheBuiltInTablesAlone) {
  const erp_codes none = parsed({});
  for (const char* property : {"zr3_llfs", "zr3_gylx", "zr3_cz"}) {
    for (const char* display : {"直接领料", "虚拟机", "虚拟件", "铸铁"}) {
      SCOPED_TRACE(std::string(property) + " / " + display);
      const std::string code =
          transfer::translate_erp_code(property, gbk(display));
      std::string entry;
      const bool kept =
          transfer::item_row_entry(none, property, gbk(display), &entry);
      EXPECT_EQ(kept, code != transfer::kNoErpCode);
      if (kept) {
        EXPECT_EQ(entry, code);
      }
    }
  }
}

TEST(ErpCodes, MalformedValuesAreLeftOutAndTold) {
  std::vector<std::string> refusals;
  const erp_codes site =
      parsed({"zr3_llfs虚拟件=2", "zr3_llfs:虚拟件", ":虚拟件=2", "zr3_llfs:=2",
              "zr3_llfs:虚拟件=", "zr3_llfs=x:y", "zr3_llfs:间接领料=7", ""},
             &refusals);
  EXPECT_EQ(refusals, (std::vector<std::string>{
                          "0: no ':' after the property",
                          "1: no '=' before the code",
                          "2: no property before ':'",
                          "3: no display value between ':' and '='",
                          "4: no code after '='",
                          "5: no '=' before the code",
                          "7: no ':' after the property",
                      }));
  // Only the sound value makes the table.
  std::string entry;
  EXPECT_TRUE(
      transfer::item_row_entry(site, "zr3_llfs", gbk("间接领料"), &entry));
  EXPECT_EQ(entry, "7");
  EXPECT_FALSE(
      transfer::item_row_entry(site, "zr3_llfs", gbk("直接领料"), &entry));
}

}  // namespace
}  // namespace dudiv::testing
