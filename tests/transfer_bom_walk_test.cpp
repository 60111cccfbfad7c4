// The BOM transfer's walk without a database: each case's structure walked
// as the handler walks it (bom_walk::walk_target over the targets), the
// fate of every line and the rows taken straight from the walk and its
// read listener. The database suites (transfer_bom_test) keep the rows as
// stored.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "log/append_log.h"
#include "mapping/bom_mapping.h"
#include "mapping/staging_row.h"
#include "stand_in.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "transfer/read_listener.h"
#include "transfer/zr_erp_bom.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

// Parts keyed by one name K: item id K, revision "K" (01) and, unless left
// out, a master form with zr3_dw "件"; every line one piece.
class walk_plant : public plant_fixture {
 public:
  walk_plant& part(const std::string& key, bool form = true) {
    plant_fixture::part(
        key, {{"item_id", key}},
        {{"item_revision_id", "01"}, {"object_string", key + "/01"}},
        form ? std::optional<json>(json{{"zr3_dw", "件"}}) : std::nullopt);
    return *this;
  }
  walk_plant& view(const std::string& parent,
                   const std::vector<std::string>& children,
                   const std::string& type = "view") {
    std::vector<bom_line> lines;
    for (const std::string& child : children)
      lines.push_back({child, {{"bl_quantity", "1"}}});
    bom_view(parent, lines, type, json{{"bl_quantity", "1"}});
    return *this;
  }
};

// What the listener heard, one text per event: "<depth> <item id> <fate>"
// with " no form" for a line whose revision has no master form, and
// "<table> <values>" per row.
class recorder : public transfer::read_listener {
 public:
  explicit recorder(host::server& server) : server_(server) {}
  void line_reached(const transfer::bom_line& line) override {
    const char* mark = transfer::fate_mark(line.fate);
    std::string text =
        std::to_string(line.depth) + " " + server_.key_of(line.revision) + " " +
        (mark != nullptr                             ? mark
         : line.fate == transfer::line_fate::no_view ? "no view"
                                                     : "descended");
    if (line.form_read && line.master_form == NULLTAG) text += " no form";
    events.push_back(text);
  }
  void row_made(const char* table, tag_t revision,
                const mapping::staging_row& row) override {
    std::string text = std::string(table) + " " + server_.key_of(revision);
    for (const std::string& value : row.values()) text += " " + value;
    if (row.held_back()) text += " held back";
    events.push_back(text);
  }
  std::vector<std::string> events;

 private:
  host::server& server_;
};

mapping::bom_column_mapping_t item_and_children() {
  mapping::bom_column_mapping_t mapping;
  mapping.i = {{"item_id", "ITEM_CODE"}};
  mapping.ci = {{"item_id", "CHILDREN"}};
  return mapping;
}

struct walk_case {
  std::string name;
  std::function<void(walk_plant&)> build;
  std::vector<std::string> targets;
  std::vector<std::string> events;
};

void PrintTo(const walk_case& c, std::ostream* out) { *out << c.name; }

const std::vector<walk_case>& cases() {
  static const std::vector<walk_case> all = {
      {"SharedSubAssemblyRepeated",
       [](walk_plant& f) {
         f.part("T").part("S").part("X");
         f.view("T", {"S", "S"}).view("S", {"X"});
       },
       {"T"},
       {"0 T descended", "1 S descended", "2 X descended",
        "PART_INFO_TABLE X X", "BOM_TABLE X ", "PART_INFO_TABLE S S",
        "BOM_TABLE S X", "1 S repeated", "PART_INFO_TABLE T T",
        "BOM_TABLE T S,S"}},
      {"AlreadyWalkedByAnEarlierTarget",
       [](walk_plant& f) {
         f.part("T").part("U").part("S");
         f.view("T", {"S"}).view("U", {"S"}).view("S", {});
       },
       {"T", "U", "S"},
       {"0 T descended", "1 S descended", "PART_INFO_TABLE S S", "BOM_TABLE S ",
        "PART_INFO_TABLE T T", "BOM_TABLE T S", "0 U descended",
        "1 S already walked", "PART_INFO_TABLE U U", "BOM_TABLE U S",
        "0 S already walked"}},
      {"Cycle",
       [](walk_plant& f) {
         f.part("A").part("B");
         f.view("A", {"B"}).view("B", {"A"});
       },
       {"A"},
       {"0 A descended", "1 B descended", "2 A cycle", "PART_INFO_TABLE B B",
        "BOM_TABLE B A", "PART_INFO_TABLE A A", "BOM_TABLE A B"}},
      {"NoViewOfTypeView",
       [](walk_plant& f) {
         f.part("T").part("C");
         f.view("T", {"C"}, "design");
       },
       {"T"},
       {"0 T no view"}},
      {"NoMasterForm",
       [](walk_plant& f) {
         f.part("T").part("N", false);
         f.view("T", {"N"});
       },
       {"T"},
       {"0 T descended", "1 N descended no form", "PART_INFO_TABLE N N",
        "BOM_TABLE N ", "PART_INFO_TABLE T T", "BOM_TABLE T N"}},
      {"DeepChain",
       [](walk_plant& f) {
         f.part("A").part("B").part("C").part("D");
         f.view("A", {"B"}).view("B", {"C"}).view("C", {"D"});
       },
       {"A"},
       {"0 A descended", "1 B descended", "2 C descended", "3 D descended",
        "PART_INFO_TABLE D D", "BOM_TABLE D ", "PART_INFO_TABLE C C",
        "BOM_TABLE C D", "PART_INFO_TABLE B B", "BOM_TABLE B C",
        "PART_INFO_TABLE A A", "BOM_TABLE A B"}},
      {"EmptyStructure",
       [](walk_plant& f) {
         f.part("T");
         f.view("T", {});
       },
       {"T"},
       {"0 T descended", "PART_INFO_TABLE T T", "BOM_TABLE T "}},
  };
  return all;
}

class BomWalkCase : public ::testing::TestWithParam<walk_case> {};

TEST_P(BomWalkCase, FatesAndRowsFromTheWalk) {
  const walk_case& c = GetParam();
  walk_plant fixture;
  c.build(fixture);
  host::server& server = load(fixture.text());
  const mapping::bom_column_mapping_t mapping = item_and_children();
  log::append_log no_log;

  transfer::bom_walk heard(mapping, no_log);
  recorder listener(server);
  heard.listen(&listener);
  transfer::bom_walk plain(mapping, no_log);
  for (const std::string& key : c.targets) {
    heard.walk_target(server.tag_of(key));
    plain.walk_target(server.tag_of(key));
  }

  EXPECT_EQ(listener.events, c.events);
  // A listener changes nothing of what the walk makes.
  ASSERT_EQ(heard.item_rows().size(), plain.item_rows().size());
  ASSERT_EQ(heard.bom_rows().size(), plain.bom_rows().size());
  for (std::size_t k = 0; k < plain.bom_rows().size(); ++k) {
    EXPECT_EQ(heard.item_rows()[k].values(), plain.item_rows()[k].values());
    EXPECT_EQ(heard.bom_rows()[k].values(), plain.bom_rows()[k].values());
  }
  EXPECT_EQ(server.outstanding_blocks(), 0u);
  EXPECT_EQ(server.open_bom_windows(), 0u);
  EXPECT_EQ(server.bad_frees(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Structures, BomWalkCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Every list mapped to a property whose value names the list: each row's
// values come in the order of its table's columns as the mapping types
// give them, so the statement's columns and values cannot part.
TEST(BomWalk, ValuesComeInTheMappingTypesColumnOrder) {
  walk_plant fixture;
  fixture.plant_fixture::part(
      "T", {{"p", "I"}, {"q", "FI"}, {"c", "CI"}},
      {{"p", "R"}, {"q", "FR"}, {"c", "CR"}, {"object_string", "T/01"}},
      json{{"p", "M"}, {"q", "FM"}, {"c", "CM"}});
  fixture.plant_fixture::part(
      "C", {{"p", "I"}, {"q", "FI"}, {"c", "CI"}},
      {{"p", "R"}, {"q", "FR"}, {"c", "CR"}, {"object_string", "C/01"}},
      json{{"p", "M"}, {"q", "FM"}, {"c", "CM"}});
  fixture.bom_view("T", {{"C", {{"c", "CB"}, {"q", "B"}}}}, "view",
                   json{{"q", "B"}, {"c", "CB"}});
  host::server& server = load(fixture.text());

  mapping::bom_column_mapping_t mapping;
  for (mapping::mapping_list* list : {&mapping.i, &mapping.r, &mapping.m})
    list->push_back({"p", "", 0});
  for (mapping::mapping_list* list : {&mapping.fi, &mapping.fr, &mapping.fm})
    list->push_back({"q", "", 0});
  for (mapping::mapping_list* list :
       {&mapping.ci, &mapping.cr, &mapping.cm, &mapping.cb})
    list->push_back({"c", "", 0});
  mapping.b.push_back({"q", "", 0});
  // The M value goes through the code tables: "M" has no code of its own.
  mapping.m.front().property = "zr3_none";

  log::append_log no_log;
  transfer::bom_walk walk(mapping, no_log);
  walk.walk_target(server.tag_of("T"));

  ASSERT_EQ(walk.bom_rows().size(), 2u);
  std::vector<std::string> names;
  for (const mapping::bom_list_prefix& named : mapping::kBomLists)
    names.push_back(named.prefix);
  EXPECT_EQ(walk.bom_rows().back().values(), names);
  EXPECT_EQ(walk.item_rows().back().values(),
            (std::vector<std::string>{"I", "R", ""}));
  EXPECT_EQ(mapping.bom_lists().size(), names.size());
}

// A listener hears every master-form value without code, not only the one
// that holds the row back.
TEST(BomWalk, ListenerHearsEveryValueWithoutCode) {
  walk_plant fixture;
  fixture.plant_fixture::part(
      "T", {{"item_id", "T"}}, {{"object_string", "T/01"}},
      json{{"zr3_llfs", "none1"}, {"zr3_gylx", "none2"}});
  fixture.view("T", {});
  host::server& server = load(fixture.text());
  mapping::bom_column_mapping_t mapping;
  mapping.m = {{"zr3_llfs", "WAY", 0}, {"zr3_gylx", "KIND", 1}};

  struct codes_heard : transfer::read_listener {
    std::vector<std::string> seen;
    void no_erp_code(tag_t, const mapping::mapping_pair& pair,
                     std::string_view display) override {
      seen.push_back(pair.property + "=" + std::string(display));
    }
  } listener;
  log::append_log no_log;
  transfer::bom_walk walk(mapping, no_log);
  walk.listen(&listener);
  walk.walk_target(server.tag_of("T"));

  EXPECT_EQ(listener.seen,
            (std::vector<std::string>{"zr3_llfs=none1", "zr3_gylx=none2"}));
  ASSERT_EQ(walk.item_rows().size(), 1u);
  EXPECT_TRUE(walk.item_rows().front().held_back());
  EXPECT_EQ(walk.item_rows().front().held_property(), "zr3_llfs");
}

}  // namespace
}  // namespace dudiv::testing
