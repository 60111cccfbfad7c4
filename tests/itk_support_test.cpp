// The readers over the ITK calls (src/itk/itk_support), through the
// stand-in: what each gives for each kind of fixture value, what it keeps
// of the call's status, and that every block it is handed goes back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "itk/itk_support.h"
#include "stand_in.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/transfer_case.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

TEST(RevisionFilter, ClassNames) {
  struct {
    const char* class_name;
    bool passes;
  } const cases[] = {
      {"PartRevision", true},
      {"revision_doc", true},
      {"Part", false},
      {"PartRevisionMaster", false},
      {"BOMViewRevision", false},
      {"Myrevisionbom", false},
      {"PARTREVISION", false},    // only in capitals
      {"PartRevisionBom", true},  // Bom is not bom
      {"ItemRevision_master", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(itk::is_transfer_class(c.class_name), c.passes) << c.class_name;
}

// The target's class name as the stand-in gives it, through the filter.
TEST(RevisionFilter, ReadsTheTypesClassName) {
  plant_fixture fixture({kStockHandler});
  fixture.target_part({}, {})
      .other_target("PartRevisionMaster")
      .other_target("Dataset");
  host::server& server = load(fixture.text());
  EXPECT_TRUE(itk::is_transfer_target(server.tag_of("rev0")));
  EXPECT_FALSE(itk::is_transfer_target(server.tag_of("other1")));
  EXPECT_FALSE(itk::is_transfer_target(server.tag_of("other2")));
  EXPECT_FALSE(itk::is_transfer_target(NULLTAG));
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

// One fixture value of property "p" and what each reader gives for it.
struct value_case {
  const char* what;
  json value;             // null: the property is left out
  std::string display;    // AOM_UIF_ask_value
  bool display_returned;  // a value delivered
  std::string stored;     // AOM_ask_value_string
  int status;
  std::vector<std::string> displayable;  // AOM_ask_displayable_values
};

TEST(ItkReaders, EachKindOfValue) {
  const value_case cases[] = {
      {"plain", "a", "a", true, "a", ITK_ok, {"a"}},
      {"list", json::array({"a", "b"}), "a,b", true, "a,b", ITK_ok, {"a", "b"}},
      {"display and stored",
       {{"display", "shown"}, {"stored", "kept"}},
       "shown",
       true,
       "kept",
       ITK_ok,
       {"shown"}},
      {"no value", json::array(), "", true, "", ITK_ok, {}},
      {"failing", {{"fail", 4711}}, "", false, "", 4711, {}},
      {"no such property", nullptr, "", false, "", 39014, {}},
  };
  for (const value_case& c : cases) {
    plant_fixture fixture;
    json props = json::object();
    if (!c.value.is_null()) props["p"] = c.value;
    fixture.object("o", "Dataset", props);
    host::server& server = load(fixture.text());
    const tag_t o = server.tag_of("o");

    const itk::read_value display = itk::read_property(o, "p", false);
    EXPECT_EQ(display.text, c.display) << c.what;
    EXPECT_EQ(display.status, c.status) << c.what;
    const itk::read_value stored = itk::read_property(o, "p", true);
    EXPECT_EQ(stored.text, c.stored) << c.what;
    EXPECT_EQ(stored.status, c.status) << c.what;

    std::string value = "left over";
    int status = -1;
    EXPECT_EQ(itk::ask_display_value(o, "p", &value, &status),
              c.display_returned)
        << c.what;
    EXPECT_EQ(value, c.display) << c.what;
    EXPECT_EQ(status, c.status) << c.what;

    {
      const itk::display_values list = itk::ask_display_values(o, "p");
      std::vector<std::string> listed;
      for (int k = 0; k < list.count; ++k) listed.emplace_back(list.at(k));
      EXPECT_EQ(listed, c.displayable) << c.what;
      EXPECT_EQ(list.status, c.status) << c.what;
    }
    status = -1;
    EXPECT_EQ(itk::ask_first_displayable(o, "p", &value, &status),
              !c.displayable.empty())
        << c.what;
    EXPECT_EQ(value, c.displayable.empty() ? "" : c.displayable.front())
        << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(server.outstanding_blocks(), 0u) << c.what;
  }
}

// The master forms of a revision in relation order; none for an object
// without any, or for no object.
TEST(ItkReaders, SecondaryObjects) {
  plant_fixture fixture;
  fixture.item("i", {{"item_id", "I"}})
      .revision("r", "i", {})
      .master_form("r", "f1", {})
      .master_form("r", "f2", {})
      .revision("bare", "i", {});
  host::server& server = load(fixture.text());
  tag_t relation = NULLTAG;
  GRM_find_relation_type("IMAN_master_form", &relation);

  {
    const itk::tag_list forms =
        itk::ask_secondaries(server.tag_of("r"), relation);
    ASSERT_EQ(forms.count, 2);
    EXPECT_EQ(forms[0], server.tag_of("f1"));
    EXPECT_EQ(forms[1], server.tag_of("f2"));
  }
  EXPECT_EQ(itk::first_secondary(server.tag_of("r"), relation),
            server.tag_of("f1"));
  EXPECT_EQ(itk::ask_secondaries(server.tag_of("bare"), relation).count, 0);
  EXPECT_EQ(itk::first_secondary(server.tag_of("bare"), relation), NULLTAG);
  EXPECT_EQ(itk::first_secondary(NULLTAG, relation), NULLTAG);
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

}  // namespace
}  // namespace dudiv::testing
