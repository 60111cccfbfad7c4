// The BOM transfer (zr_bom_send_erp) through the stand-in: the structure
// walk's rows in both staging tables of a real database, the transfer log
// and console bytes, and the accounting after every call. The walk's own
// limits (depth, cycles) are also checked directly, without a database.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "log/append_log.h"
#include "stand_in.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"
#include "transfer/zr_erp_bom.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

constexpr char kBomHandler[] = "zr_bom_send_erp";

// ---- fixtures ------------------------------------------------------------

struct line {
  // The key of the child part, as given to bom_plant::part.
  std::string rev;
  // Stands in when a case names the part alone, so {"B"} is one piece. Props given in braces
  // replace this object whole: {{"r", "rA"}} leaves the line without bl_quantity.
  json props = {{"bl_quantity", "1"}};
};

// The suite's plant, with its two mappings. Its part and view are the
// shared builder's part and bom_view with the suite's defaults: parts keyed
// by one name K, item "K-item" (item_id K, object_name "K name"), revision
// "K" (01, shown as "K/01", owned by alice) and, unless left out, master
// form "K-form"; every line and top line of one piece unless told.
class bom_plant : public plant_fixture {
 public:
  // These mappings are the defaults of the walk cases. A case that calls mapping or bom_mapping
  // again replaces the list, so it must name each pair it wants, and the expected columns must
  // follow.
  bom_plant() : plant_fixture({kBomHandler}) {
    mapping({"I.item_id=ITEM_CODE", "R.item_revision_id=REV"});
    bom_mapping(
        {"FI.item_id=PARENT", "CI.item_id=CHILDREN", "B.bl_quantity=QTY"});
  }

  // The defaults go in first and the given properties are laid over them, so a test can change one
  // value and keep the rest. A null given here stays as a null value and does not bring the
  // default back. Passing std::nullopt as form leaves the master form out, while the default empty
  // object gives a form without properties.
  bom_plant& part(const std::string& key,
                  std::optional<json> form = json::object(),
                  const json& rev_props = json::object(),
                  const json& item_props = json::object()) {
    json item = {{"item_id", key}, {"object_name", key + " name"}};
    item.update(item_props);
    json rev = {{"item_revision_id", "01"}, {"object_string", key + "/01"}};
    rev.update(rev_props);
    plant_fixture::part(key, item, rev, std::move(form)).owner(key, "alice");
    return *this;
  }

  // A BOM view revision of `parent` whose child lines show `children`.
  bom_plant& view(const std::string& parent, const std::vector<line>& children,
                  const std::string& type = "view",
                  const json& top = {{"bl_quantity", "1"}}) {
    // Turns the suite's short lines into the builder's bom_line. The order of children is kept,
    // and the expected rows and comma lists depend on it.
    std::vector<bom_line> lines;
    for (const line& child : children)
      lines.push_back({child.rev, child.props});
    bom_view(parent, lines, type, top);
    return *this;
  }
};

// Runs the handler through run_without_leaks; no window is left open on the
// server either.
host::handler_run run_bom(host::server& server) {
  // The checks are EXPECT and not ASSERT because GoogleTest allows fatal assertions only in
  // functions that return void, and this one must hand the run back.
  host::handler_run run = run_without_leaks(server, kBomHandler);
  EXPECT_EQ(run.kind, host::handler_kind::action);
  EXPECT_EQ(server.open_bom_windows(), 0u);
  return run;
}

// Each fragment occurs in `log`, after the previous one.
void expect_in_order(const std::string& log,
                     const std::vector<std::string>& fragments) {
  // Each search starts where the last match ended, so fragments may not overlap and a repeated
  // fragment needs a second occurrence. An empty list checks nothing. A missing fragment ends this
  // helper, not the calling test.
  std::size_t at = 0;
  for (const std::string& fragment : fragments) {
    std::size_t found = log.find(gbk(fragment), at);
    ASSERT_NE(found, std::string::npos)
        << "missing after byte " << at << ": " << fragment << "\nin:\n"
        << utf8(log);
    // Advances by the length in GBK, because the log is searched in GBK bytes. 直接领料 takes 8 bytes
    // there but 12 in UTF-8, so the unconverted size would jump too far and could miss the next
    // fragment.
    at = found + gbk(fragment).size();
  }
}

std::vector<text_row> stored_rows(
    const std::vector<std::vector<std::string>>& rows) {
  // Puts the batch id and status "0" before each row. An empty inner list therefore stands for a
  // row with just those two fixed columns, as in a call without mapped columns.
  std::vector<text_row> out;
  for (const auto& row : rows) out.push_back(stored(row));
  return out;
}

// The db_string line of this transfer stops after "Initial Catalog=", with neither catalog nor
// data source, whether or not a database is configured. That differs from db_string_line, so the
// two must not be swapped.
const char kDbHead[] =
    "db_string=Provider=SQLOLEDB.1;Persist Security Info=True;"
    "Initial Catalog=\n";

// ---- walk cases against a database -----------------------------------

// One structure, its mapping and what both tables must hold afterwards.
struct walk_case {
  // Becomes part of the GoogleTest name, so it may hold only letters, digits and underscores and
  // must differ from the other cases' names.
  std::string name;
  // Runs on a fresh bom_plant that already has the default mappings. It must set the targets, but
  // not the database, which the test adds afterwards.
  std::function<void(bom_plant&)> build;
  // Values after batch id and status, in the order the rows are inserted. The walk finishes
  // children before their parent, so a target's own row comes after those of its parts.
  std::vector<std::vector<std::string>> part_rows;
  std::vector<std::vector<std::string>> bom_rows;
  std::vector<std::string> log_has = {};  // in this order
  // The cases are initialised by position, so one that changes only bom_columns must still write
  // out log_has and part_columns before it.
  std::vector<std::string> part_columns = {"ITEM_CODE", "REV"};
  std::vector<std::string> bom_columns = {"PARENT", "CHILDREN", "QTY"};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// walk_case. Failure messages then show the case name instead of the raw bytes of the struct.
void PrintTo(const walk_case& c, std::ostream* out) { *out << c.name; }

const std::vector<walk_case>& walk_cases() {
  static const std::vector<walk_case> cases = {
      {"PostOrder",
       [](bom_plant& f) {
         // The walk goes T, A, X, back to A, then B, and writes a row on leaving each part: X, A,
         // B, T. QTY is the quantity of the line that led to the part (X 3, A 2, B 1), and for T
         // that of the top line.
         f.part("T").part("A").part("B").part("X");
         f.view("T", {{"A", {{"bl_quantity", "2"}}}, {"B"}});
         f.view("A", {{"X", {{"bl_quantity", "3"}}}});
         f.targets({"T"});
       },
       {{"X", "01"}, {"A", "01"}, {"B", "01"}, {"T", "01"}},
       {{"X", "", "3"}, {"A", "X", "2"}, {"B", "", "1"}, {"T", "A,B", "1"}}},
      {"LeafTargetHasEmptyChildColumns",
       [](bom_plant& f) {
         // T has no child lines, so each of the three child columns is an empty string and each
         // logs its own empty cval line. C3 stays empty although T's own form says steel, because
         // a CM pair reads the children.
         f.part("T", json{{"zr3_gg", "steel"}}).view("T", {});
         f.bom_mapping({"CI.item_id=C1", "CR.item_revision_id=C2",
                        "CM.zr3_gg=C3", "FI.item_id=PARENT"});
         f.targets({"T"});
       },
       {{"T", "01"}},
       {{"T", "", "", ""}},
       {"cval:\ncval:\ncval:\n"},
       {"ITEM_CODE", "REV"},
       {"PARENT", "C1", "C2", "C3"}},
      {"NoChildColumns",
       [](bom_plant& f) {
         // Without any child pair the rows carry parent values and quantity alone, and A still
         // gets its row from the walk.
         f.part("T").part("A").view("T", {{"A", {{"bl_quantity", "4"}}}});
         f.bom_mapping({"B.bl_quantity=QTY", "FR.item_revision_id=PREV",
                        "FI.item_id=PARENT"});
         f.targets({"T"});
       },
       {{"A", "01"}, {"T", "01"}},
       {{"A", "01", "4"}, {"T", "01", "1"}},
       {},
       {"ITEM_CODE", "REV"},
       {"PARENT", "PREV", "QTY"}},
      {"EmptyEntriesAtBothEnds",
       [](bom_plant& f) {
         // A and C have no object_name, yet each keeps its place in the list: three children give
         // two commas, ",B name,". Dropping empty entries at the ends would shift the name to
         // another child.
         f.part("T").part("A", json::object(), json::object(),
                          {{"object_name", nullptr}});
         f.part("B").part("C", json::object(), json::object(),
                          {{"object_name", nullptr}});
         f.view("T", {{"A"}, {"B"}, {"C"}});
         f.bom_mapping({"FI.item_id=PARENT", "CI.object_name=CHILDREN"});
         f.targets({"T"});
       },
       {{"A", "01"}, {"B", "01"}, {"C", "01"}, {"T", "01"}},
       {{"A", ""}, {"B", ""}, {"C", ""}, {"T", ",B name,"}},
       {"cval:,B name,\n"},
       {"ITEM_CODE", "REV"},
       {"PARENT", "CHILDREN"}},
      {"SameChildTwiceUnderOneParent",
       [](bom_plant& f) {
         // Both lines count in T's row as "A,A", but A is stored once, with the quantity 5 of the
         // first line. The 6 appears in no row under this mapping.
         f.part("T").part("A");
         f.view("T",
                {{"A", {{"bl_quantity", "5"}}}, {"A", {{"bl_quantity", "6"}}}});
         f.targets({"T"});
       },
       {{"A", "01"}, {"T", "01"}},
       {{"A", "", "5"}, {"T", "A,A", "1"}}},
      // Each use's quantity in its parent's row, aligned with the child
      // codes, although the part has one row of its own (the first line
      // that reached it gives its B value).
      {"ChildQuantityOfEachUse",
       [](bom_plant& f) {
         // H comes before B under T, so the walk reaches B through H first and B's row takes 8.
         // The direct line's 4 shows up just in T's QTYS, third in "1,1,4" as B is third in
         // "H,I,B".
         f.part("T").part("H").part("I").part("B");
         f.view("T", {{"H", {{"bl_quantity", "1"}}},
                      {"I", {{"bl_quantity", "1"}}},
                      {"B", {{"bl_quantity", "4"}}}});
         f.view("H", {{"B", {{"bl_quantity", "8"}}}});
         f.bom_mapping({"B.bl_quantity=QTY", "CB.bl_quantity=QTYS",
                        "CI.item_id=CHILDREN", "FI.item_id=PARENT"});
         f.targets({"T"});
       },
       {{"B", "01"}, {"H", "01"}, {"I", "01"}, {"T", "01"}},
       {{"B", "", "", "8"},
        {"H", "B", "8", "1"},
        {"I", "", "", "1"},
        {"T", "H,I,B", "1,1,4", "1"}},
       {"cval:H,I,B\ncval:1,1,4\nbom_dstr:bl_quantity\nval:1\n"},
       {"ITEM_CODE", "REV"},
       {"PARENT", "CHILDREN", "QTYS", "QTY"}},
      // A child line whose property fails or has no value keeps its place
      // with an empty entry; a child without master form skips the CM
      // columns only.
      {"ChildLineValuesKeepTheirPlace",
       [](bom_plant& f) {
         // SPECS ends with two entries for three children because B has no form, so it does not
         // line up with CHILDREN. QTYS does: "2,," has an empty entry for B's failed read and
         // another for C's missing value.
         f.part("T").part("A", json{{"zr3_gg", "s1"}});
         f.part("B", std::nullopt).part("C", json{{"zr3_gg", "s3"}});
         f.view("T", {{"A", {{"bl_quantity", "2"}}},
                      {"B", {{"bl_quantity", {{"fail", 515024}}}}},
                      {"C", {{"bl_quantity", nullptr}}}});
         f.bom_mapping({"FI.item_id=PARENT", "CI.item_id=CHILDREN",
                        "CM.zr3_gg=SPECS", "CB.bl_quantity=QTYS",
                        "B.bl_quantity=QTY"});
         f.targets({"T"});
       },
       {{"A", "01"}, {"B", "01"}, {"C", "01"}, {"T", "01"}},
       {{"A", "", "", "", "2"},
        {"B", "", "", "", ""},
        {"C", "", "", "", ""},
        {"T", "A,B,C", "s1,s3", "2,,", "1"}},
       {"errorchild", "cval:A,B,C\ncval:s1,s3\ncval:2,,\n"},
       {"ITEM_CODE", "REV"},
       {"PARENT", "CHILDREN", "SPECS", "QTYS", "QTY"}},
      // A cycle and a repeated child: every child line keeps its entries.
      {"ChildQuantitiesThroughCycleAndRepeat",
       [](bom_plant& f) {
         // The second line to A is not walked again and the line back to T is not entered, yet
         // both are read for their parent's row: QTYS is "1,2" for T and "3" for A. A's own QTY is
         // 1, from the first line.
         f.part("T").part("A");
         f.view("T",
                {{"A", {{"bl_quantity", "1"}}}, {"A", {{"bl_quantity", "2"}}}});
         f.view("A", {{"T", {{"bl_quantity", "3"}}}});
         f.bom_mapping({"FI.item_id=PARENT", "CI.item_id=CHILDREN",
                        "CB.bl_quantity=QTYS", "B.bl_quantity=QTY"});
         f.targets({"T"});
       },
       {{"A", "01"}, {"T", "01"}},
       {{"A", "T", "3", "1"}, {"T", "A,A", "1,2", "1"}},
       {"cycle:T/01\n"},
       {"ITEM_CODE", "REV"},
       {"PARENT", "CHILDREN", "QTYS", "QTY"}},
      // The walk's item rows take the site's codes as the item master
      // transfer does.
      {"SiteErpCodesInItemRows",
       [](bom_plant& f) {
         // The preference lists a code for 虚拟件 alone, so T gets 2. 直接领料 then has no code, although
         // it becomes 0 when the preference is not set: the site's list takes the place of the
         // default codes. A's item row is held back while its BOM row is still written.
         f.part("T", json{{"zr3_llfs", "虚拟件"}});
         f.part("A", json{{"zr3_llfs", "直接领料"}});
         f.view("T", {{"A"}});
         f.mapping({"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS"});
         f.preference("DuDivErpCodes", values{"zr3_llfs:虚拟件=2"});
         f.targets({"T"});
       },
       {{"T", "2"}},
       {{"A", "", "1"}, {"T", "A", "1"}},
       {"insert sql skipped: no ERP code for zr3_llfs=直接领料, revision "
        "A/01\n"},
       {"ITEM_CODE", "LLFS"}},
      // A held-back row names its revision by the stored object_string,
      // as the item master transfer does.
      {"HeldBackRowNamesStoredObjectString",
       [](bom_plant& f) {
         // The displayed and stored texts differ on purpose, so the log line shows which of them
         // was read. With T's item row held back PART_INFO_TABLE stays empty, and BOM_TABLE still
         // gets its row.
         f.part("T", json{{"zr3_llfs", "直接领料"}},
                json{{"object_string",
                      {{"display", "T/01 显示"}, {"stored", "T/01;1-存"}}}});
         f.view("T", {});
         f.mapping({"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS"});
         f.preference("DuDivErpCodes", values{"zr3_llfs:虚拟件=2"});
         f.targets({"T"});
       },
       {},
       {{"T", "", "1"}},
       {"insert sql skipped: no ERP code for zr3_llfs=直接领料, revision "
        "T/01;1-存\n"},
       {"ITEM_CODE", "LLFS"}},
      {"SubAssemblyUnderTwoParents",
       [](bom_plant& f) {
         // S is reached under P first and keeps that line's 7. Under Q it is not walked again, so
         // no second row with 8 appears, but Q's child list still names it after Y.
         f.part("T").part("P").part("Q").part("S").part("Y");
         f.view("T", {{"P"}, {"Q"}});
         f.view("P", {{"S", {{"bl_quantity", "7"}}}});
         f.view("Q", {{"Y"}, {"S", {{"bl_quantity", "8"}}}});
         f.targets({"T"});
       },
       {{"S", "01"}, {"P", "01"}, {"Y", "01"}, {"Q", "01"}, {"T", "01"}},
       {{"S", "", "7"},
        {"P", "S", "1"},
        {"Y", "", "1"},
        {"Q", "Y,S", "1"},
        {"T", "P,Q", "1"}}},
      {"SubAssemblySharedByTwoTargets",
       [](bom_plant& f) {
         // Rows are gathered over both targets and inserted after the last walk, which is why
         // ivvec.size():4 follows the second "end cycle". S is stored during T1's walk, and T2
         // merely lists it.
         f.part("T1").part("T2").part("S").part("Z");
         f.view("T1", {{"S"}}).view("T2", {{"Z"}, {"S"}});
         f.targets({"T1", "T2"});
       },
       {{"S", "01"}, {"T1", "01"}, {"Z", "01"}, {"T2", "01"}},
       {{"S", "", "1"}, {"T1", "S", "1"}, {"Z", "", "1"}, {"T2", "Z,S", "1"}},
       {"start_cycle\n", "end cycle\nstart_cycle\n", "end cycle\n",
        "att_count:2\nivvec.size():4\n"}},
      {"TargetInsideEarlierTarget",
       [](bom_plant& f) {
         // A already has its row from T's walk, with the quantity 2 of that line. The second
         // target adds nothing; a row of its own would have shown the top line's 1. Its start and
         // end lines are still logged.
         f.part("T").part("A").part("X");
         f.view("T", {{"A", {{"bl_quantity", "2"}}}}).view("A", {{"X"}});
         f.targets({"T", "A"});
       },
       {{"X", "01"}, {"A", "01"}, {"T", "01"}},
       {{"X", "", "1"}, {"A", "X", "2"}, {"T", "A", "1"}},
       // The second target's walk stops at once.
       {"end cycle\nstart_cycle\nend cycle\natt_count:2\nivvec.size():3\n"}},
      {"ViewTypeViewSecond",
       [](bom_plant& f) {
         // The view is chosen by its type name and not by its place in the list. This case and the
         // next swap the two views; A, which is in the other view, must get no row in either.
         f.part("T").part("A").part("B");
         f.view("T", {{"A"}}, "other").view("T", {{"B"}}, "view");
         f.targets({"T"});
       },
       {{"B", "01"}, {"T", "01"}},
       {{"B", "", "1"}, {"T", "B", "1"}}},
      {"ViewTypeViewFirst",
       [](bom_plant& f) {
         f.part("T").part("A").part("B");
         f.view("T", {{"B"}}, "view").view("T", {{"A"}}, "other");
         f.targets({"T"});
       },
       {{"B", "01"}, {"T", "01"}},
       {{"B", "", "1"}, {"T", "B", "1"}}},
      {"NoViewOfTypeView",
       [](bom_plant& f) {
         // No view matches, so no walk starts: the mapping lines are followed at once by
         // att_count. That count is of the targets, walked or not, and so stays 1 while both row
         // counts are 0.
         f.part("T").part("A").view("T", {{"A"}}, "Design");
         f.targets({"T"});
       },
       {},
       {},
       {"bom_prop:B.bl_quantity=QTY \natt_count:1\nivvec.size():0\n"
        "bvvec.size():0\nend insert\nend111"}},
      {"NonRevisionTargetsAreNotWalked",
       [](bom_plant& f) {
         // All three targets are counted in att_count, but the form and the view revision are
         // passed over. T has a view too and gets no row, since its form is the target and not T
         // itself.
         f.part("T").part("A").view("T", {{"A"}});
         f.view("A", {});
         f.object("bvr", "PSBOMViewRevision");
         f.targets({"T-form", "bvr", "A"});
       },
       {{"A", "01"}},
       {{"A", "", "1"}},
       {"att_count:3\nivvec.size():1\n"}},
      {"StoredScbmForEveryChildLine",
       [](bom_plant& f) {
         // The display and stored values differ for both properties. The rows must show the stored
         // value for zr3_scbm (DA,DB) and the displayed one for zr3_gg (Size A,Size B).
         f.part("T");
         f.part("A",
                json{{"zr3_scbm", {{"display", "Dept A"}, {"stored", "DA"}}},
                     {"zr3_gg", {{"display", "Size A"}, {"stored", "SA"}}}});
         f.part("B",
                json{{"zr3_scbm", {{"display", "Dept B"}, {"stored", "DB"}}},
                     {"zr3_gg", {{"display", "Size B"}, {"stored", "SB"}}}});
         f.view("T", {{"A"}, {"B"}});
         f.bom_mapping(
             {"FI.item_id=PARENT", "CM.zr3_scbm=SCBM", "CM.zr3_gg=GG"});
         f.targets({"T"});
       },
       {{"A", "01"}, {"B", "01"}, {"T", "01"}},
       {{"A", "", ""}, {"B", "", ""}, {"T", "DA,DB", "Size A,Size B"}},
       {},
       {"ITEM_CODE", "REV"},
       {"PARENT", "SCBM", "GG"}},
      {"LlfsTranslatedOnlyInItemRows",
       [](bom_plant& f) {
         // No DuDivErpCodes preference is set here, so the default codes apply: 直接领料 becomes 0 and
         // 间接领料 becomes 1. BOM_TABLE keeps the texts for parent and child alike.
         f.part("T", json{{"zr3_llfs", "直接领料"}});
         f.part("A", json{{"zr3_llfs", "间接领料"}});
         f.view("T", {{"A"}});
         f.mapping({"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS"});
         f.bom_mapping(
             {"FI.item_id=PARENT", "FM.zr3_llfs=FLLFS", "CM.zr3_llfs=CLLFS"});
         f.targets({"T"});
       },
       {{"A", "1"}, {"T", "0"}},
       {{"A", "间接领料", ""}, {"T", "直接领料", "间接领料"}},
       // M pairs log the property only; FM pairs log the value too.
       {"item.dstr:item_id\nval:T\nform.dstr:zr3_llfs\nfitem.dstr:item_id\n"
        "val:T\nfform.dstr:zr3_llfs\nval:直接领料\n"},
       {"ITEM_CODE", "LLFS"},
       {"PARENT", "FLLFS", "CLLFS"}},
      {"ValueWithoutErpCodeHoldsBackOnlyTheItemRow",
       [](bom_plant& f) {
         // ivvec.size() still says 2: the row is collected by the walk and held back later, when
         // the inserts are made. T's item row and both BOM rows go through.
         f.part("T", json{{"zr3_llfs", "直接领料"}});
         f.part("A", json{{"zr3_llfs", "随便领"}});
         f.view("T", {{"A"}});
         f.mapping({"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS"});
         f.targets({"T"});
       },
       {{"T", "0"}},
       {{"A", "", "1"}, {"T", "A", "1"}},
       {"ivvec.size():2\ninsert sql skipped: no ERP code for zr3_llfs=随便领, "
        "revision A/01\n",
        "bvvec.size():2\n"},
       {"ITEM_CODE", "LLFS"}},
      {"MasterFormValuesWithoutTextAreEmpty",
       [](bom_plant& f) {
         // Null, an empty list and an empty string are all stored as an empty string. None of them
         // counts as a value without an ERP code, so no row is held back. T's 领用 shows that the
         // translation itself still runs, giving 0.
         f.part("T", json{{"zr3_llfs", nullptr}, {"zr3_gylx", "领用"}});
         f.part("A", json{{"zr3_llfs", json::array()}, {"zr3_gylx", ""}});
         f.part("B", json{{"zr3_llfs", ""}, {"zr3_gylx", nullptr}});
         f.view("T", {{"A"}, {"B"}});
         f.mapping(
             {"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS", "M.zr3_gylx=GYLX"});
         f.targets({"T"});
       },
       {{"A", "", ""}, {"B", "", ""}, {"T", "", "0"}},
       {{"A", "", "1"}, {"B", "", "1"}, {"T", "A,B", "1"}},
       {"ivvec.size():3\ninsert sql:"},
       {"ITEM_CODE", "LLFS", "GYLX"}},
      {"FailedChildRead",
       [](bom_plant& f) {
         // Just A's object_name fails. Its entry in CHILDREN is left empty, its entry in CREV is
         // still read, and the failure logs errorchild without ending the walk.
         f.part("T").part("A", json::object(), json::object(),
                          {{"object_name", {{"fail", 38015}}}});
         f.part("B").view("T", {{"A"}, {"B"}});
         f.bom_mapping({"FI.item_id=PARENT", "CI.object_name=CHILDREN",
                        "CR.item_revision_id=CREV"});
         f.targets({"T"});
       },
       {{"A", "01"}, {"B", "01"}, {"T", "01"}},
       {{"A", "", ""}, {"B", "", ""}, {"T", ",B name", "01,01"}},
       {"val:T\nerrorchild", "cval:,B name\ncval:01,01\n"},
       {"ITEM_CODE", "REV"},
       {"PARENT", "CHILDREN", "CREV"}},
      {"FailedChildReadByFault",
       [](bom_plant& f) {
         // The fault hits each read of B's item_revision_id, so it shows twice: as the empty REV
         // in B's own item row and as the empty second entry in T's "01,".
         f.part("T").part("A").part("B").view("T", {{"A"}, {"B"}});
         f.fault({{"call", "AOM_UIF_ask_value"},
                  {"object", "B"},
                  {"property", "item_revision_id"},
                  {"status", 515001}});
         f.bom_mapping({"CR.item_revision_id=CREV", "FI.item_id=PARENT"});
         f.targets({"T"});
       },
       {{"A", "01"}, {"B", ""}, {"T", "01"}},
       {{"A", ""}, {"B", ""}, {"T", "01,"}},
       {"errorchild", "cval:01,\n"},
       {"ITEM_CODE", "REV"},
       {"PARENT", "CREV"}},
      {"BomMappingInAnyOrderWithOddPrefixes",
       [](bom_plant& f) {
         // Bz is taken as B and fills QTY, while CX, F and ci match no kind and are dropped,
         // though the count logged is still 6. The NOPE columns do not exist in the table, so
         // using one would make the insert fail. Columns go out by kind, FI, CI, B, and not in
         // mapping order.
         f.part("T").part("A").view("T", {{"A", {{"bl_quantity", "9"}}}});
         f.bom_mapping({"Bz.bl_quantity=QTY", "CX.item_id=NOPE",
                        "CI.item_id=CHILDREN", "F.item_id=NOPE2",
                        "FI.item_id=PARENT", "ci.item_id=NOPE3"});
         f.targets({"T"});
       },
       {{"A", "01"}, {"T", "01"}},
       {{"A", "", "9"}, {"T", "A", "1"}},
       {"bom_prop_count6\n",
        "insert into BOM_TABLE(batch_id,status,PARENT,CHILDREN,QTY) values("},
       {"ITEM_CODE", "REV"},
       {"PARENT", "CHILDREN", "QTY"}},
      {"NoBomMapping",
       [](bom_plant& f) {
         // With no pairs each part still gets a BOM row, and its insert names the two fixed
         // columns alone.
         f.part("T").part("A").view("T", {{"A"}});
         f.bom_mapping({});
         f.targets({"T"});
       },
       {{"A", "01"}, {"T", "01"}},
       {{}, {}},
       {"bom_prop_count0\n",
        "insert sql:insert into BOM_TABLE(batch_id,status) "
        "values('1700000000','0') start\ninsert sql success\n"},
       {"ITEM_CODE", "REV"},
       {}},
      {"CycleIsNotDescendedInto",
       [](bom_plant& f) {
         // Covers a cycle through another part and a part that contains itself. The line that
         // closes the cycle is logged and keeps its entry in the parent's row, but its quantity (3
         // or 4) reaches no row, because the part's row belongs to the line that first led to it.
         f.part("T").part("A").part("S");
         f.view("T", {{"A", {{"bl_quantity", "2"}}}, {"S"}});
         f.view("A", {{"T", {{"bl_quantity", "3"}}}});
         f.view("S", {{"S", {{"bl_quantity", "4"}}}});
         f.targets({"T"});
       },
       {{"A", "01"}, {"S", "01"}, {"T", "01"}},
       {{"A", "T", "2"}, {"S", "S", "1"}, {"T", "A,S", "1"}},
       {"cycle:T/01\ncval:T\n", "cycle:S/01\ncval:S\n"}},
  };
  return cases;
}

// The parameter is a pair of database and structure, so this fixture cannot derive from
// staging_test, whose parameter is the database alone. It repeats that set-up and must be kept in
// step with it.
class BomWalkDb
    : public ::testing::TestWithParam<std::tuple<driver_kind, walk_case>> {
 protected:
  void SetUp() override {
    const char* missing = "";
    DUDIV_REQUIRE(
        test_database(std::get<0>(GetParam()), dir_, &info_, &missing),
        missing);
    db_ = std::make_unique<staging_db>(info_);
    ASSERT_TRUE(db_->connected());
  }

  // Members are destroyed in reverse order, so the client db_ goes before dir_, which holds the
  // SQLite file it has open.
  temp_dir dir_;
  private_logs logs_;
  // Fixes the batch id: stored() expects 1700000000 in each row, which is this clock's time.
  fixed_clock clock_{kCallSeconds};
  db_info info_;
  std::unique_ptr<staging_db> db_;
};

TEST_P(BomWalkDb, RowsInBothTables) {
  const walk_case& c = std::get<1>(GetParam());
  // The tables must exist before the handler runs, with the columns the case's mapping names;
  // otherwise its inserts are refused.
  db_->create_staging_table("PART_INFO_TABLE", c.part_columns);
  db_->create_staging_table("BOM_TABLE", c.bom_columns);
  bom_plant fixture;
  c.build(fixture);
  fixture.db(info_);
  host::server& server = load(fixture.text());

  host::handler_run run = run_bom(server);

  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(db_->table_rows("PART_INFO_TABLE"), stored_rows(c.part_rows));
  EXPECT_EQ(db_->table_rows("BOM_TABLE"), stored_rows(c.bom_rows));
  const std::string log = logs_.transfer();
  expect_in_order(log, c.log_has);
  // One window per walked target, each closed after its walk.
  std::size_t walks = 0;
  // Counts the walks from the log, so that the window counts below are compared with what was
  // really walked. Searching on from at + 1 keeps the loop from finding the same line again.
  for (std::size_t at = log.find("start_cycle\n"); at != std::string::npos;
       at = log.find("start_cycle\n", at + 1))
    ++walks;
  EXPECT_EQ(server.calls("BOM_create_window"), walks);
  EXPECT_EQ(server.calls("BOM_close_window"), walks);
  // Every statement that ran succeeded: the cases' rows fit their tables.
  EXPECT_EQ(log.find("insert sql error"), std::string::npos) << utf8(log);
  // The last occurrence has to start exactly its own length before the end, so nothing may be
  // logged after the closing lines.
  EXPECT_EQ(log.rfind(gbk("end insert\nend111")),
            log.size() - std::string("end insert\nend111").size());
}

INSTANTIATE_TEST_SUITE_P(
    Structures, BomWalkDb,
    ::testing::Combine(::testing::ValuesIn(kEveryDatabase),
                       ::testing::ValuesIn(walk_cases())),
    [](const ::testing::TestParamInfo<BomWalkDb::ParamType>& param) {
      // Gives names such as PostOrder_SQLite, unique as long as the case names are.
      return std::get<1>(param.param).name + "_" +
             driver_kind_name(std::get<0>(param.param));
    });

// ---- whole calls: exact log and console ----------------------------------

class BomTransferDb : public staging_test {};

TEST_P(BomTransferDb, PostOrderLogBytes) {
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE", "REV"});
  db_->create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN", "QTY"});
  bom_plant fixture;
  fixture.part("T").part("A").part("B").part("X");
  fixture.view("T", {{"A", {{"bl_quantity", "2"}}}, {"B"}});
  fixture.view("A", {{"X", {{"bl_quantity", "3"}}}});
  fixture.targets({"T"}).db(info_);
  host::server& server = load(fixture.text());

  host::handler_run run = run_bom(server);

  // The lines logged on entering a part, before its children: the item and revision pairs, then
  // the parent pair of the BOM row.
  auto own = [](const std::string& k) {
    return "item.dstr:item_id\nval:" + k +
           "\nrev.dstr:item_revision_id\nval:01\nfitem.dstr:item_id\nval:" + k +
           "\n";
  };
  // The lines logged on leaving a part, once its children are done: the joined child codes, then
  // the quantity of the line that led to it.
  auto tail = [](const std::string& children, const std::string& qty) {
    return "cval:" + children + "\nbom_dstr:bl_quantity\nval:" + qty + "\n";
  };
  auto part_sql = [](const std::string& k) {
    return "insert sql:insert into PART_INFO_TABLE(batch_id,status,ITEM_CODE,"
           "REV) values('1700000000','0','" +
           k + "','01') start\ninsert sql success\n";
  };
  auto bom_sql = [](const std::string& k, const std::string& children,
                    const std::string& qty) {
    return "insert sql:insert into BOM_TABLE(batch_id,status,PARENT,CHILDREN,"
           "QTY) values('1700000000','0','" +
           k + "','" + children + "','" + qty +
           "') start\ninsert sql success\n";
  };
  // The entering and leaving lines nest: own(T), own(A), own(X), then tail for X and A, then B,
  // and T's tail last. The whole log is compared byte for byte, so uneven forms such as
  // "prop_count:2" beside "bom_prop_count3", and the blank after each mapping pair, are part of
  // the check.
  const std::string expected =
      std::string(kDbHead) +
      "success connect to db\nprop_count:2\nbom_prop_count3\n"
      "prop:I.item_id=ITEM_CODE \nprop:R.item_revision_id=REV \n"
      "bom_prop:FI.item_id=PARENT \nbom_prop:CI.item_id=CHILDREN \n"
      "bom_prop:B.bl_quantity=QTY \n"
      "start_cycle\n" +
      own("T") + own("A") + own("X") + tail("", "3") + tail("X", "2") +
      own("B") + tail("", "1") + tail("A,B", "1") + "end cycle\n" +
      "att_count:1\nivvec.size():4\n" + part_sql("X") + part_sql("A") +
      part_sql("B") + part_sql("T") + "bvvec.size():4\n" +
      bom_sql("X", "", "3") + bom_sql("A", "X", "2") + bom_sql("B", "", "1") +
      bom_sql("T", "A,B", "1") + "end insert\nend111";
  EXPECT_EQ(logs_.transfer(), expected);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
}

// The example of a walk: one FI pair on p, one CI pair on q, one B pair on
// r, a top line with two child lines that have none.
TEST_P(BomTransferDb, FiCiBExample) {
  db_->create_staging_table("PART_INFO_TABLE", {});
  db_->create_staging_table("BOM_TABLE", {"P", "Q", "R"});
  bom_plant fixture;
  fixture.part("T", json::object(), json::object(), {{"p", "pT"}, {"q", "qT"}});
  fixture.part("A", json::object(), json::object(), {{"p", "pA"}, {"q", "qA"}});
  fixture.part("B", json::object(), json::object(), {{"p", "pB"}, {"q", "qB"}});
  fixture.view("T", {{"A", {{"r", "rA"}}}, {"B", {{"r", "rB"}}}}, "view",
               {{"r", "rT"}});
  // An empty item mapping does not stop the item rows: three are still inserted, each with batch
  // id and status alone.
  fixture.mapping({}).bom_mapping({"FI.p=P", "CI.q=Q", "B.r=R"});
  fixture.targets({"T"}).db(info_);
  host::server& server = load(fixture.text());

  host::handler_run run = run_bom(server);

  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(db_->table_rows("PART_INFO_TABLE"), stored_rows({{}, {}, {}}));
  EXPECT_EQ(
      db_->table_rows("BOM_TABLE"),
      stored_rows({{"pA", "", "rA"}, {"pB", "", "rB"}, {"pT", "qA,qB", "rT"}}));
  // P is logged when a part is entered and Q when it is left, so pT comes first and "qA,qB" nearly
  // last.
  expect_in_order(logs_.transfer(),
                  {"start_cycle\nfitem.dstr:p\nval:pT\nfitem.dstr:p\nval:pA\n"
                   "cval:\nbom_dstr:r\nval:rA\nfitem.dstr:p\nval:pB\ncval:\n"
                   "bom_dstr:r\nval:rB\ncval:qA,qB\nbom_dstr:r\nval:rT\n"
                   "end cycle\n"});
}

// A failed lookup of the BOM view revisions: four console lines, no walk.
TEST_P(BomTransferDb, FailedBomViewListIsReported) {
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE", "REV"});
  db_->create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN", "QTY"});
  bom_plant fixture;
  fixture.part("T").part("A").view("T", {{"A"}});
  fixture.part("U").view("U", {});
  // The fault names T, so the same lookup for U succeeds. U's rows then show that one failed
  // target does not end the run, and the handler's result stays 0.
  fixture.fault({{"call", "ITEM_rev_list_bom_view_revs"},
                 {"object", "T"},
                 {"status", 46001}});
  fixture.error_text(46001, "BOM 视图无法读取");
  fixture.targets({"T", "U"}).db(info_);
  host::server& server = load(fixture.text());

  host::handler_run run = run_bom(server);

  EXPECT_EQ(run.result, 0);
  // The line number is expected as a literal, so a change to the reported number fails here even
  // when the lookup behaves as before.
  EXPECT_EQ(run.console,
            gbk(" ITEM_rev_list_bom_view_revs( rev_tag, &bvr_count, "
                "&bvr_list )\n  returns [46001]\n  Teamcenter ERROR: "
                "[BOM 视图无法读取]\n  in file [zr_erp_bom], line [406]\n\n"));
  // The search goes on with the next target.
  EXPECT_EQ(db_->table_rows("PART_INFO_TABLE"), stored_rows({{"U", "01"}}));
  EXPECT_EQ(db_->table_rows("BOM_TABLE"), stored_rows({{"U", "", "1"}}));
}

// The later lookups of the view: each report names its call and its own
// line; the view revision is left unmatched, so nothing is walked.
TEST_P(BomTransferDb, FailedViewLookupsNameTheirLines) {
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE", "REV"});
  db_->create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN", "QTY"});
  // Listed in the order of the lookups: from the view revision to its view, to the view's type, to
  // the type's name. The call texts are matched to the letter, including the blanks inside the
  // brackets where they occur.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"PS_ask_bom_view_of_bvr",
       " PS_ask_bom_view_of_bvr(bvr_list[i], &bom_view)\n  returns [46002]\n"
       "  Teamcenter ERROR: [读取失败]\n  in file [zr_erp_bom], line "
       "[415]\n\n"},
      {"PS_ask_bom_view_type",
       " PS_ask_bom_view_type(bom_view, &view_type)\n  returns [46002]\n"
       "  Teamcenter ERROR: [读取失败]\n  in file [zr_erp_bom], line "
       "[419]\n\n"},
      {"PS_ask_view_type_name",
       " PS_ask_view_type_name(view_type, &view_type_name)\n  returns "
       "[46002]\n  Teamcenter ERROR: [读取失败]\n  in file [zr_erp_bom], "
       "line [423]\n\n"},
  };
  // Each case builds a new plant but shares the two tables. The item table must still be empty
  // after each run, so a row left by one case would also fail the later ones.
  for (const auto& [call, console] : cases) {
    SCOPED_TRACE(call);
    bom_plant fixture;
    fixture.part("T").part("A").view("T", {{"A"}});
    fixture.fault({{"call", call}, {"status", 46002}});
    fixture.error_text(46002, "读取失败");
    fixture.targets({"T"}).db(info_);
    host::server& server = load(fixture.text());

    host::handler_run run = run_bom(server);

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.console, gbk(console));
    EXPECT_EQ(db_->table_rows("PART_INFO_TABLE"), stored_rows({}));
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, BomTransferDb,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);

// ---- calls that end before the walk --------------------------------------

TEST(BomTransfer, NoDbInfoEndsWithTheFixedDbStringHead) {
  // Needs no database, so it runs even where neither driver is present. The log stops at the fixed
  // head, without the connect line, and the last check shows that the structure was not touched.
  private_logs logs;
  bom_plant fixture;
  fixture.part("T").view("T", {}).targets({"T"});
  host::server& server = load(fixture.text());

  host::handler_run run = run_bom(server);

  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.console, gbk("数据库配置错误"));
  EXPECT_EQ(logs.transfer(), kDbHead);
  EXPECT_EQ(server.calls("ITEM_rev_list_bom_view_revs"), 0u);
}

// ---- the walk itself, without a database -------------------------------

// Walks the targets of a loaded fixture the way the handler does.
struct direct_walk {
  // Fill this before the first call of walk, which builds the walker from it.
  mapping::bom_column_mapping_t mapping;
  std::unique_ptr<transfer::bom_walk> walker;

  // One walk object for every call: a revision gets its rows once. `log`
  // must outlive the last walk.
  void walk(host::server& server, const std::string& key,
            log::append_log& log) {
    // The walker is made with the first call's log and kept, so a different log passed to a later
    // call has no effect. Keeping it is also what lets a second target skip revisions that already
    // have their rows.
    if (!walker) walker = std::make_unique<transfer::bom_walk>(mapping, log);
    tag_t window = NULLTAG;
    // Also opens the BOM window the top line belongs to. The window has to stay open during the
    // walk and is closed here afterwards.
    tag_t top = transfer::find_bom_top_line(server.tag_of(key), &window);
    ASSERT_NE(top, NULLTAG);
    walker->walk(top, server.tag_of(key));
    BOM_close_window(window);
  }
  // Valid only after walk has been called, since there is no walker before that.
  std::vector<mapping::staging_row>& item_rows() { return walker->item_rows(); }
  std::vector<mapping::staging_row>& bom_rows() { return walker->bom_rows(); }
};

std::string values_of(const mapping::staging_row& row) {
  std::string text;
  // The text ends with the closing bracket of the values clause. With 1 as the batch id and status
  // 0, a row for part B reads '1','0','B').
  row.value_list(1, &text);
  return text;
}

// A single chain, r0 to r99999, where each revision has the next as its one child. A walk that
// used a call frame for each level could run out of stack at this depth.
TEST(BomWalk, HundredThousandLevelsWalkInPostOrder) {
  constexpr int kLevels = 100000;
  // Written as text: a JSON tree of this size costs more than the walk.
  std::string text = R"({"login":"alice","users":["alice"],"objects":{)";
  for (int k = 0; k < kLevels; ++k) {
    const std::string n = std::to_string(k);
    text += R"("i)" + n + R"(":{"class":"Item","props":{"item_id":"P)" + n +
            R"("}},"r)" + n + R"(":{"class":"PartRevision","item":"i)" + n +
            R"(","bom_views":[{"view_type":"view","children":[)";
    // The last revision gets an empty child list, which ends the chain.
    if (k + 1 < kLevels) text += R"({"rev":"r)" + std::to_string(k + 1) + "\"}";
    text += "]}]},";
  }
  // Each object was written with a comma after it. The last comma is overwritten with the brace
  // that closes "objects".
  text.back() = '}';
  text += R"(,"workflow":{"targets":["r0"]}})";
  host::server& server = load(text);

  direct_walk walk;
  walk.mapping.i = {{"item_id", "ITEM_CODE"}};
  walk.mapping.ci = {{"item_id", "CHILDREN"}};
  log::append_log no_log;
  walk.walk(server, "r0", no_log);

  ASSERT_EQ(walk.item_rows().size(), static_cast<std::size_t>(kLevels));
  ASSERT_EQ(walk.bom_rows().size(), static_cast<std::size_t>(kLevels));
  // Post-order puts the deepest part, P99999, first and the target P0 last.
  EXPECT_EQ(values_of(walk.item_rows().front()), "'1','0','P99999')");
  EXPECT_EQ(values_of(walk.item_rows().back()), "'1','0','P0')");
  // The deepest part has no child, so its list is empty, while P0's row names its one child P1.
  EXPECT_EQ(values_of(walk.bom_rows().front()), "'1','0','')");
  EXPECT_EQ(values_of(walk.bom_rows().back()), "'1','0','P1')");
  EXPECT_EQ(server.outstanding_blocks(), 0u);
  EXPECT_EQ(server.open_bom_windows(), 0u);
  EXPECT_EQ(server.bad_frees(), 0u);
}

// A revision that contains itself lower down, reached from two targets:
// each revision's rows once, the cycle logged at the line that closes it.
TEST(BomWalk, CycleAcrossTargets) {
  temp_dir dir;
  bom_plant fixture;
  fixture.part("T").part("A").part("B");
  // T leads to A, A to B, and B back to both A and T, so B's two lines each close a cycle of a
  // different length.
  fixture.view("T", {{"A"}}).view("A", {{"B"}}).view("B", {{"A"}, {"T"}});
  fixture.targets({"T", "B"});
  host::server& server = load(fixture.text());

  direct_walk walk;
  walk.mapping.i = {{"item_id", "ITEM_CODE"}};
  walk.mapping.ci = {{"item_id", "CHILDREN"}};
  {
    // The log lives in its own block so that it is closed before the file is read below. Both
    // walks must stay inside the block, because the walker goes on using this log.
    log::append_log log(dir.file("walk.log"));
    walk.walk(server, "T", log);
    // B has its rows from the first walk, so this one adds neither rows nor log lines.
    walk.walk(server, "B", log);
  }

  std::vector<std::string> items;
  for (const mapping::staging_row& row : walk.item_rows())
    items.push_back(values_of(row));
  // Leaving order of the first walk: B is finished first, then A, then T.
  EXPECT_EQ(items, (std::vector<std::string>{"'1','0','B')", "'1','0','A')",
                                             "'1','0','T')"}));
  std::vector<std::string> boms;
  for (const mapping::staging_row& row : walk.bom_rows())
    boms.push_back(values_of(row));
  // B's row lists A and T although neither was entered from there: a line that closes a cycle
  // still counts as a child.
  EXPECT_EQ(boms, (std::vector<std::string>{"'1','0','A,T')", "'1','0','B')",
                                            "'1','0','A')"}));
  // Both cycle lines fall between B's entry and its cval line, where B's children are read. They
  // name the revision by its object_string, such as A/01.
  EXPECT_EQ(read_file(dir.file("walk.log")),
            "item.dstr:item_id\nval:T\nitem.dstr:item_id\nval:A\n"
            "item.dstr:item_id\nval:B\ncycle:A/01\ncycle:T/01\ncval:A,T\n"
            "cval:B\ncval:A\n");
  EXPECT_EQ(server.outstanding_blocks(), 0u);
  EXPECT_EQ(server.open_bom_windows(), 0u);
}

}  // namespace
}  // namespace dudiv::testing
