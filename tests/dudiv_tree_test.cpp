// `dudiv tree`: each target's structure as the BOM transfer walks it, each
// line telling why it gets rows or none, and the rows the transfer's own
// walk gives, which are the rows the transfer stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

std::string example(const char* name) {
  return std::string(DUDIV_SOURCE_DIR) + "/examples/" + name;
}

std::string plant() { return example("plant.json"); }

// The text before the first empty line: the targets' structures.
std::string structure_of(const std::string& out) {
  return out.substr(0, out.find("\n\n") + 1);
}

// Parts whose item id is the key in upper case with "-1", revision A, each
// with a master form (a unit), and the mapping of one item column, one
// master-form column, the parent, the children and the quantity.
class small_plant {
 public:
  small_plant() {
    doc_ = json::parse(R"({
      "preferences": {
        "DuDivMapping": ["I.item_id=CODE", "M.zr3_dw=UNIT"],
        "DuDivBomMapping": ["FI.item_id=PARENT", "CI.item_id=CHILDREN",
                            "B.bl_quantity=QTY"]
      },
      "objects": {},
      "workflow": {"targets": []}
    })");
  }
  small_plant& part(const std::string& key, bool form = true) {
    std::string id;
    for (char c : key) id += static_cast<char>(c - 'a' + 'A');
    id += "-1";
    doc_["objects"][key + "-item"] = {{"class", "Item"},
                                      {"props", {{"item_id", id}}}};
    json& rev = doc_["objects"][key];
    rev = {{"class", "PartRevision"},
           {"item", key + "-item"},
           {"props", {{"item_revision_id", "A"}}}};
    if (form) {
      rev["master_form"] = key + "-form";
      doc_["objects"][key + "-form"] = {{"class", "PartRevisionMaster"},
                                        {"props", {{"zr3_dw", "件"}}}};
    }
    return *this;
  }
  // A BOM view revision of `key`: its children as (revision key, quantity).
  small_plant& view(
      const std::string& key, const std::string& type,
      const std::vector<std::pair<std::string, std::string>>& children) {
    json lines = json::array();
    for (const auto& child : children)
      lines.push_back(
          {{"rev", child.first}, {"props", {{"bl_quantity", child.second}}}});
    doc_["objects"][key]["bom_views"].push_back(
        {{"view_type", type},
         {"top_line", {{"bl_quantity", "1"}}},
         {"children", lines}});
    return *this;
  }
  small_plant& target(const std::string& key) {
    doc_["workflow"]["targets"].push_back(key);
    return *this;
  }
  json& doc() { return doc_; }

 private:
  json doc_;
};

// Part k's key: "a" to "z", then "ba", "bb" and so on (only letters, as
// small_plant takes them).
std::string letters(std::size_t k) {
  std::string key;
  do {
    key.insert(key.begin(), static_cast<char>('a' + k % 26));
    k /= 26;
  } while (k != 0);
  return key;
}

// Part k's item id, and its line as the text and the JSON show it.
std::string item_id(std::size_t k) {
  std::string id;
  for (char c : letters(k)) id += static_cast<char>(c - 'a' + 'A');
  return id + "-1";
}
std::string label(std::size_t k) { return item_id(k) + "/A"; }

// A chain `levels` deep: each part's one child line the next part
// (quantity 2), the first the target.
small_plant chain(std::size_t levels) {
  small_plant plant;
  for (std::size_t k = 0; k < levels; ++k) plant.part(letters(k));
  for (std::size_t k = 0; k + 1 < levels; ++k)
    plant.view(letters(k), "view", {{letters(k + 1), "2"}});
  plant.target(letters(0));
  return plant;
}

// How deeply the document nests, measured with a stack of its own.
std::size_t nesting(const json& doc) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> open{{&doc, 1}};
  while (!open.empty()) {
    const auto [value, depth] = open.back();
    open.pop_back();
    deepest = std::max(deepest, depth);
    if (value->is_structured())
      for (const json& inner : *value) open.emplace_back(&inner, depth + 1);
  }
  return deepest;
}

class DudivTree : public ::testing::Test {
 public:
  std::string fixture(const json& doc, const std::string& name) {
    const std::string path = dir_.file(name);
    write_file(path, doc.dump());
    return path;
  }
  outcome run(const std::vector<std::string>& args) {
    return run_dudiv(args, dir_.path());
  }
  // `dudiv tree` that succeeded: its standard output.
  std::string tree(const std::vector<std::string>& args) {
    std::vector<std::string> all{"tree"};
    all.insert(all.end(), args.begin(), args.end());
    const outcome o = run(all);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    return o.out;
  }
  json tree_json(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.push_back("--json");
    const std::string out = tree(all);
    json doc = json::parse(out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << out;
    return doc;
  }

  temp_dir dir_;
};

// The bicycle: its design view passed over, the tube and the bolt under
// several parents and the wheel assembly twice under the bicycle, each
// second line repeated; the routing and the change notice have no view.
// The rows come children first, the bicycle's last with its five child
// lines.
TEST_F(DudivTree, PlantShowsTheBicycleAndItsRows) {
  const std::string out = tree({plant()});
  EXPECT_EQ(structure_of(out),
            "target bike-A\n"
            "  BK-100/A  view \"view\" (passed over: \"design\")  "
            "bl_quantity=1\n"
            "    FR-200/A  view \"view\"  bl_quantity=1\n"
            "      TU-510/A  bl_quantity=3.2\n"
            "      BT-900/A  bl_quantity=2\n"
            "    FK-300/A  view \"view\"  bl_quantity=1\n"
            "      TU-510/A  bl_quantity=0.8  repeated\n"
            "    WH-400/B  view \"view\"  bl_quantity=1\n"
            "      RM-410/A  bl_quantity=1\n"
            "      SP-420/A  bl_quantity=36\n"
            "      HB-430/A  bl_quantity=1\n"
            "    WH-400/B  bl_quantity=1  repeated\n"
            "    BT-900/A  bl_quantity=4  repeated\n"
            "target frame-routing-A\n"
            "  GY-200/A  no BOM view of type \"view\"\n"
            "target change-notice-A\n"
            "  GC-2024-017/A  no BOM view of type \"view\"\n");

  const char* const order[] = {"TU-510/A", "BT-900/A", "FR-200/A",
                               "FK-300/A", "RM-410/A", "SP-420/A",
                               "HB-430/A", "WH-400/B", "BK-100/A"};
  for (const char* table : {"PART_INFO_TABLE", "BOM_TABLE"}) {
    SCOPED_TRACE(table);
    std::size_t at = out.find(std::string("\n\n") + table + ": 9 rows\n");
    ASSERT_NE(at, std::string::npos) << out;
    for (std::size_t k = 0; k < 9; ++k) {
      const std::string head =
          "\n  " + std::to_string(k + 1) + ". " + order[k] + ": ";
      const std::size_t next = out.find(head, at);
      ASSERT_NE(next, std::string::npos) << head << "\n" << out;
      at = next + head.size();
    }
  }
  EXPECT_NE(out.find("\n  9. BK-100/A: PARENT_CODE=BK-100, PARENT_NAME=自行车, "
                     "PARENT_REV=A, PARENT_DEPT=总装车间, "
                     "CHILD_CODES=FR-200,FK-300,WH-400,WH-400,BT-900, "
                     "CHILD_REVS=A,A,B,B,A, CHILD_DEPTS=HJ,HJ,ZP,ZP,WG, "),
            std::string::npos)
      << out;
  // The master form's choices as their ERP codes, as the statement has them.
  EXPECT_NE(out.find("\n  8. WH-400/B: ITEM_CODE=WH-400, ITEM_NAME=车轮总成, "
                     "ITEM_REV=B, UNIT=套, ITEM_SPEC=26×1.95, LLFS=1, GYLX=3, "
                     "DEPT=装配车间\n"),
            std::string::npos)
      << out;
}

// The pump of docs/modelling.md: the bolt under the pump body and under the
// pump itself, the second line repeated. The bolt's own row has the
// quantity of the line that reached it first (the body's); the pump's row
// has each child line's own.
TEST_F(DudivTree, PumpShowsTheBoltUnderBothParents) {
  const std::string out = tree({example("pump.json")});
  EXPECT_EQ(structure_of(out),
            "target pump-A\n"
            "  P-100/A  view \"view\"  bl_quantity=1\n"
            "    H-110/A  view \"view\"  bl_quantity=1\n"
            "      B-900/A  bl_quantity=8\n"
            "    I-120/A  bl_quantity=1\n"
            "    B-900/A  bl_quantity=4  repeated\n"
            "target housing-routing-A\n"
            "  GY-110/A  no BOM view of type \"view\"\n"
            "target change-notice-A\n"
            "  GC-2026-031/A  no BOM view of type \"view\"\n");
  const std::size_t bom = out.find("\n\nBOM_TABLE: 4 rows\n");
  ASSERT_NE(bom, std::string::npos) << out;
  EXPECT_NE(out.find("\n  1. B-900/A: PARENT_CODE=B-900, PARENT_NAME=六角螺栓 "
                     "M10, PARENT_REV=A, PARENT_DEPT=外购件库, CHILD_CODES=, "
                     "CHILD_REVS=, CHILD_DEPTS=, CHILD_QTYS=, QUANTITY=8\n",
                     bom),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n  4. P-100/A: PARENT_CODE=P-100, PARENT_NAME=离心泵, "
                     "PARENT_REV=A, PARENT_DEPT=总装车间, "
                     "CHILD_CODES=H-110,I-120,B-900, CHILD_REVS=A,A,A, "
                     "CHILD_DEPTS=ZC,JJ,WG, CHILD_QTYS=1,1,4, QUANTITY=1\n",
                     bom),
            std::string::npos)
      << out;
}

// The rows shown are the rows the BOM transfer stores: the same columns
// and values, in the same order, as `dudiv run` reads back from SQLite.
TEST_F(DudivTree, RowsAreWhatTheTransferStores) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  json doc = json::parse(read_file(plant()));
  doc["preferences"]["DuDivDbInfo"] =
      json::parse(db_info_json(sqlite_db_info(dir_.file("staging.db"))));
  const std::string path = fixture(doc, "plant.json");
  const outcome ddl = run({"staging-ddl", path, "--dialect", "sqlite"});
  ASSERT_EQ(ddl.status, 0) << ddl.err;
  {
    staging_db db(sqlite_db_info(dir_.file("staging.db")));
    ASSERT_TRUE(db.connected());
    std::size_t begin = 0;
    for (std::size_t end = ddl.out.find(";\n"); end != std::string::npos;
         begin = end + 2, end = ddl.out.find(";\n", begin))
      ASSERT_TRUE(db.exec(ddl.out.substr(begin, end - begin)));
  }
  const outcome ran = run({"run", path, "--handler", "zr_bom_send_erp",
                           "--json", "--out", dir_.file("out")});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const json stored = json::parse(ran.out)["runs"][0]["rows"];

  const json shown = tree_json({path})["rows"];
  for (const char* table : {"PART_INFO_TABLE", "BOM_TABLE"}) {
    SCOPED_TRACE(table);
    ASSERT_EQ(shown[table].size(), 9u);
    ASSERT_EQ(stored[table].size(), shown[table].size());
    for (std::size_t k = 0; k < shown[table].size(); ++k) {
      json row = stored[table][k];
      row.erase("batch_id");
      row.erase("status");
      EXPECT_EQ(shown[table][k]["values"], row) << k;
    }
  }
}

struct tree_case {
  const char* name;
  std::function<void(small_plant&)> build;
  const char* expected;  // the whole output
};

void PrintTo(const tree_case& c, std::ostream* os) { *os << c.name; }

class DudivTreeCase : public DudivTree,
                      public ::testing::WithParamInterface<tree_case> {};

TEST_P(DudivTreeCase, ShowsTheWalk) {
  small_plant plant;
  GetParam().build(plant);
  EXPECT_EQ(tree({fixture(plant.doc(), "small.json")}), GetParam().expected);
}

const tree_case kTreeCases[] = {
    {"ViewPassedOver",
     [](small_plant& p) {
       p.part("t").part("c").part("d").target("t");
       p.view("t", "design", {{"d", "9"}}).view("t", "view", {{"c", "2"}});
       p.view("c", "design", {{"d", "1"}});
     },
     "target t\n"
     "  T-1/A  view \"view\" (passed over: \"design\")  bl_quantity=1\n"
     "    C-1/A  no BOM view of type \"view\" (passed over: \"design\")  "
     "bl_quantity=2\n"
     "\n"
     "PART_INFO_TABLE: 2 rows\n"
     "  1. C-1/A: CODE=C-1, UNIT=件\n"
     "  2. T-1/A: CODE=T-1, UNIT=件\n"
     "\n"
     "BOM_TABLE: 2 rows\n"
     "  1. C-1/A: PARENT=C-1, CHILDREN=, QTY=2\n"
     "  2. T-1/A: PARENT=T-1, CHILDREN=C-1, QTY=1\n"},
    {"NoViewOfTypeView",
     [](small_plant& p) {
       p.part("t").part("c").target("t");
       p.view("t", "design", {{"c", "1"}});
     },
     "target t\n"
     "  T-1/A  no BOM view of type \"view\" (passed over: \"design\")\n"
     "\n"
     "PART_INFO_TABLE: 0 rows\n"
     "\n"
     "BOM_TABLE: 0 rows\n"},
    {"Cycle",
     [](small_plant& p) {
       p.part("a").part("b").target("a");
       p.view("a", "view", {{"b", "1"}}).view("b", "view", {{"a", "3"}});
     },
     "target a\n"
     "  A-1/A  view \"view\"  bl_quantity=1\n"
     "    B-1/A  view \"view\"  bl_quantity=1\n"
     "      A-1/A  bl_quantity=3  cycle\n"
     "\n"
     "PART_INFO_TABLE: 2 rows\n"
     "  1. B-1/A: CODE=B-1, UNIT=件\n"
     "  2. A-1/A: CODE=A-1, UNIT=件\n"
     "\n"
     "BOM_TABLE: 2 rows\n"
     "  1. B-1/A: PARENT=B-1, CHILDREN=A-1, QTY=1\n"
     "  2. A-1/A: PARENT=A-1, CHILDREN=B-1, QTY=1\n"},
    // The row without its master form's value is one the database refuses.
    {"NoMasterForm",
     [](small_plant& p) {
       p.part("t").part("n", false).target("t");
       p.view("t", "view", {{"n", "1"}});
     },
     "target t\n"
     "  T-1/A  view \"view\"  bl_quantity=1\n"
     "    N-1/A  bl_quantity=1  no master form\n"
     "\n"
     "PART_INFO_TABLE: 2 rows\n"
     "  1. N-1/A: CODE=N-1  (1 value for 2 columns: the database refuses "
     "it)\n"
     "  2. T-1/A: CODE=T-1, UNIT=件\n"
     "\n"
     "BOM_TABLE: 2 rows\n"
     "  1. N-1/A: PARENT=N-1, CHILDREN=, QTY=1\n"
     "  2. T-1/A: PARENT=T-1, CHILDREN=N-1, QTY=1\n"},
    // A second line of a revision within one target's walk, and a target
    // that an earlier one walked already.
    {"RepeatedWithinATarget",
     [](small_plant& p) {
       p.part("t").part("u").part("s").target("t").target("u");
       p.view("t", "view", {{"u", "1"}, {"s", "2"}, {"s", "3"}});
       p.view("u", "view", {{"s", "4"}});
     },
     "target t\n"
     "  T-1/A  view \"view\"  bl_quantity=1\n"
     "    U-1/A  view \"view\"  bl_quantity=1\n"
     "      S-1/A  bl_quantity=4\n"
     "    S-1/A  bl_quantity=2  repeated\n"
     "    S-1/A  bl_quantity=3  repeated\n"
     "target u\n"
     "  U-1/A  bl_quantity=1  already walked\n"
     "\n"
     "PART_INFO_TABLE: 3 rows\n"
     "  1. S-1/A: CODE=S-1, UNIT=件\n"
     "  2. U-1/A: CODE=U-1, UNIT=件\n"
     "  3. T-1/A: CODE=T-1, UNIT=件\n"
     "\n"
     "BOM_TABLE: 3 rows\n"
     "  1. S-1/A: PARENT=S-1, CHILDREN=, QTY=4\n"
     "  2. U-1/A: PARENT=U-1, CHILDREN=S-1, QTY=1\n"
     "  3. T-1/A: PARENT=T-1, CHILDREN=U-1,S-1,S-1, QTY=1\n"},
    // Lines whose revisions had their rows from an earlier target; a target
    // that is no item revision is not walked.
    {"AlreadyWalkedByAnEarlierTarget",
     [](small_plant& p) {
       p.part("t").part("u").part("s").target("u").target("t");
       p.doc()["objects"]["doc"] = {{"class", "Dataset"}};
       p.target("doc");
       p.view("t", "view", {{"u", "1"}, {"s", "2"}});
       p.view("u", "view", {{"s", "4"}});
     },
     "target u\n"
     "  U-1/A  view \"view\"  bl_quantity=1\n"
     "    S-1/A  bl_quantity=4\n"
     "target t\n"
     "  T-1/A  view \"view\"  bl_quantity=1\n"
     "    U-1/A  bl_quantity=1  already walked\n"
     "    S-1/A  bl_quantity=2  already walked\n"
     "\n"
     "PART_INFO_TABLE: 3 rows\n"
     "  1. S-1/A: CODE=S-1, UNIT=件\n"
     "  2. U-1/A: CODE=U-1, UNIT=件\n"
     "  3. T-1/A: CODE=T-1, UNIT=件\n"
     "\n"
     "BOM_TABLE: 3 rows\n"
     "  1. S-1/A: PARENT=S-1, CHILDREN=, QTY=4\n"
     "  2. U-1/A: PARENT=U-1, CHILDREN=S-1, QTY=1\n"
     "  3. T-1/A: PARENT=T-1, CHILDREN=U-1,S-1, QTY=1\n"},
    // A master-form value without ERP code holds its row back; no value can
    // start a line or reach the terminal as a control character.
    {"HeldBackAndEscaped",
     [](small_plant& p) {
       p.part("t").part("c").target("t");
       p.doc()["preferences"]["DuDivMapping"].push_back("M.zr3_llfs=LLFS");
       p.doc()["objects"]["t-form"]["props"]["zr3_llfs"] = "直接领料";
       p.doc()["objects"]["c-form"]["props"]["zr3_llfs"] = "自\n制";
       p.doc()["objects"]["c-item"]["props"]["item_id"] = "C\x1b[2J";
       p.view("t", "view", {{"c", "2\r\n3"}});
     },
     "target t\n"
     "  T-1/A  view \"view\"  bl_quantity=1\n"
     "    C\\x1B[2J/A  bl_quantity=2\\r\\n3\n"
     "\n"
     "PART_INFO_TABLE: 1 row, 1 held back\n"
     "  held back: C\\x1B[2J/A: no ERP code for zr3_llfs=自\\n制\n"
     "  1. T-1/A: CODE=T-1, UNIT=件, LLFS=0\n"
     "\n"
     "BOM_TABLE: 2 rows\n"
     "  1. C\\x1B[2J/A: PARENT=C\\x1B[2J, CHILDREN=, QTY=2\\r\\n3\n"
     "  2. T-1/A: PARENT=T-1, CHILDREN=C\\x1B[2J, QTY=1\n"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, DudivTreeCase,
                         ::testing::ValuesIn(kTreeCases),
                         [](const auto& info) { return info.param.name; });

// --target walks one object, named by its fixture key, whether or not the
// workflow attaches it; a key that names nothing, or no item revision, is
// refused by name.
TEST_F(DudivTree, TargetChoosesOneObject) {
  const std::string out = tree({plant(), "--target", "wheel-B"});
  EXPECT_EQ(structure_of(out),
            "target wheel-B\n"
            "  WH-400/B  view \"view\"  bl_quantity=1\n"
            "    RM-410/A  bl_quantity=1\n"
            "    SP-420/A  bl_quantity=36\n"
            "    HB-430/A  bl_quantity=1\n");
  EXPECT_NE(out.find("\n\nPART_INFO_TABLE: 4 rows\n  1. RM-410/A: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n  4. WH-400/B: PARENT_CODE=WH-400, "),
            std::string::npos)
      << out;

  const struct {
    const char* key;
    const char* message;
  } refusals[] = {
      {"nope", "dudiv: --target nope: names no object of the fixture\n"},
      {"bike",
       "dudiv: --target bike: not an item revision the transfers "
       "take (class Item)\n"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.key);
    const outcome o = run({"tree", plant(), "--target", r.key});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, r.message);
  }
}

// From 32 levels below the target on, a line is indented as the 32nd and
// says its level; in the JSON document it follows flat in "deeper", with
// its level and its parent's index, which the last nested line carries.
TEST_F(DudivTree, DeepLinesSayTheirLevel) {
  const std::string path = fixture(chain(35).doc(), "chain.json");
  const std::string out = structure_of(tree({path}));
  const std::string view = "  view \"view\"  bl_quantity=2\n";
  EXPECT_NE(
      out.find("\n" + std::string(62, ' ') + "BE-1/A" + view +
               std::string(64, ' ') + "BF-1/A" + view + std::string(66, ' ') +
               "[32] BG-1/A" + view + std::string(66, ' ') + "[33] BH-1/A" +
               view + std::string(66, ' ') + "[34] BI-1/A  bl_quantity=2\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.rfind("target a\n  A-1/A  view \"view\"  bl_quantity=1\n"
                      "    B-1/A  view \"view\"  bl_quantity=2\n",
                      0),
            0u)
      << out;

  const json target = tree_json({path})["targets"][0];
  const json* line = &target["structure"];
  for (int k = 0; k < 31; ++k) {
    ASSERT_EQ((*line)["children"].size(), 1u) << k;
    EXPECT_FALSE(line->contains("index")) << k;
    line = &(*line)["children"][0];
  }
  EXPECT_EQ((*line)["line"], "BF-1/A");
  EXPECT_EQ(line->at("index"), 31);
  EXPECT_EQ((*line)["children"], json::array());
  ASSERT_EQ(target.at("deeper").size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const json& flat = target["deeper"][k];
    EXPECT_EQ(flat["line"], label(32 + k));
    EXPECT_EQ(flat["depth"], 32 + k);
    EXPECT_EQ(flat["index"], 32 + k);
    EXPECT_EQ(flat["parent"], 31 + k);
    EXPECT_EQ(flat["b"]["bl_quantity"], "2");
    EXPECT_FALSE(flat.contains("children"));
  }
}

// One document: the targets with their nested lines, and the rows per
// table, each with the revision it belongs to and its values by column.
TEST_F(DudivTree, JsonShape) {
  const json doc = tree_json({plant()});
  ASSERT_EQ(doc.size(), 2u);
  ASSERT_EQ(doc["targets"].size(), 3u);
  const json& bike = doc["targets"][0];
  EXPECT_EQ(bike["key"], "bike-A");
  const json& top = bike["structure"];
  EXPECT_EQ(top["key"], "bike-A");
  EXPECT_EQ(top["line"], "BK-100/A");
  EXPECT_EQ(top["bom_view"], json::parse(R"({"chosen": "view",
            "passed_over": [{"view_type": "design"}]})"));
  EXPECT_EQ(top["b"], json::parse(R"({"bl_quantity": "1"})"));
  EXPECT_EQ(top["marks"], json::array());
  ASSERT_EQ(top["children"].size(), 5u);
  const json& wheel = top["children"][2];
  EXPECT_EQ(wheel["key"], "wheel-B");
  ASSERT_EQ(wheel["children"].size(), 3u);
  EXPECT_EQ(wheel["children"][1]["line"], "SP-420/A");
  EXPECT_EQ(wheel["children"][1]["b"]["bl_quantity"], "36");
  EXPECT_FALSE(wheel["children"][1].contains("bom_view"));
  const json& again = top["children"][3];
  EXPECT_EQ(again["line"], "WH-400/B");
  EXPECT_EQ(again["marks"], json::parse(R"(["repeated"])"));
  EXPECT_EQ(again["children"], json::array());
  EXPECT_EQ(doc["targets"][1]["structure"]["bom_view"],
            json::parse(R"({"chosen": null, "passed_over": []})"));

  const json& rows = doc["rows"];
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows["PART_INFO_TABLE"].size(), 9u);
  ASSERT_EQ(rows["BOM_TABLE"].size(), 9u);
  const json& bike_row = rows["BOM_TABLE"][8];
  EXPECT_EQ(bike_row["key"], "bike-A");
  EXPECT_EQ(bike_row["line"], "BK-100/A");
  EXPECT_EQ(bike_row["values"]["CHILD_CODES"],
            "FR-200,FK-300,WH-400,WH-400,BT-900");
  EXPECT_EQ(rows["PART_INFO_TABLE"][0]["values"]["ITEM_CODE"], "TU-510");
}

// The deep and large cases (the DeepStructure suites, a few seconds each).
class DeepStructure : public DudivTree {};

// Ten times the levels, ten times the output: no line grows with its
// depth, and the document nests no deeper for a deeper structure.
TEST_F(DeepStructure, TreeOutputGrowsAsItsLines) {
  const std::string small = fixture(chain(2000).doc(), "small.json");
  const std::string large = fixture(chain(20000).doc(), "large.json");
  for (const bool as_json : {false, true}) {
    SCOPED_TRACE(as_json ? "json" : "text");
    std::vector<std::string> args_small{small}, args_large{large};
    if (as_json) {
      args_small.push_back("--json");
      args_large.push_back("--json");
    }
    const std::size_t small_bytes = tree(args_small).size();
    const std::string out = tree(args_large);
    EXPECT_LT(out.size(), 12 * small_bytes) << small_bytes;
    if (!as_json) {
      EXPECT_NE(out.find("\n" + std::string(66, ' ') + "[19999] " +
                         label(19999) + "  bl_quantity=2\n\n"),
                std::string::npos);
      EXPECT_NE(out.find("\nBOM_TABLE: 20000 rows\n"), std::string::npos);
      continue;
    }
    const json doc = json::parse(out, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    EXPECT_LE(nesting(doc), 80u);
    const json& deeper = doc["targets"][0].at("deeper");
    ASSERT_EQ(deeper.size(), 20000u - 32);
    for (std::size_t k = 0; k < deeper.size(); ++k) {
      ASSERT_EQ(deeper[k]["parent"], 31 + k) << k;
      ASSERT_EQ(deeper[k]["line"], label(32 + k)) << k;
    }
    EXPECT_EQ(doc["rows"]["BOM_TABLE"].size(), 20000u);
  }
}

// A structure 100,000 levels deep is walked to its end, in text and JSON.
TEST_F(DeepStructure, TreeWalksAHundredThousandLevels) {
  const std::string path = fixture(chain(100000).doc(), "chain.json");
  const std::string out = tree({path});
  EXPECT_NE(out.find("\n" + std::string(66, ' ') + "[99999] " + label(99999) +
                     "  bl_quantity=2\n\n"),
            std::string::npos);
  EXPECT_NE(out.find("\nBOM_TABLE: 100000 rows\n  1. " + label(99999) +
                     ": PARENT=" + item_id(99999) + ", CHILDREN=, QTY=2\n"),
            std::string::npos);
  const json doc = tree_json({path});
  ASSERT_EQ(doc["targets"][0].at("deeper").size(), 100000u - 32);
  EXPECT_EQ(doc["targets"][0]["deeper"].back()["depth"], 99999);
}

}  // namespace
}  // namespace dudiv::testing
