// `dudiv check`: one line per problem a transfer would meet, nothing on a
// sound fixture, and the staging database compared as the transfers reach
// it. Credentials never show.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tables that make_tables drops before it creates them anew.
const char* const kTables[] = {"PART_INFO_TABLE", "BOM_TABLE",
                               "PROCESS_INFO_TABLE"};

// SQLite takes no credentials; these only have to stay out of sight.
const char kUser[] = "u5er-1d-q";
// Also the wrong password in WrongPasswordOnPostgres, so that check() looks for it in the output
// there too.
const char kPassword[] = "pa55-w0rd-q";

// One mapping for each of the three transfers and two receivers who are both users. It has no
// DuDivDbInfo: a test adds the one of its own database. With no objects, there is no data that
// could be lost, so findings come from the preferences and the database alone.
json sound_fixture() {
  return json::parse(R"({
    "login": "zhangsan", "users": ["zhangsan", "李四"],
    "preferences": {
      "DuDivMapping": ["I.item_id=ITEM_CODE", "M.zr3_llfs=领料方式"],
      "DuDivBomMapping": ["FI.item_id=PARENT_CODE", "CI.item_id=CHILD_CODES",
                          "B.bl_quantity=QTY"],
      "DuDivRoutingMapping": ["I.item_id=ROUTING_CODE", "M.zr3_gxh=OPER_NO",
                              "L.object_name=MAT"],
      "DuDivMailReceiver": ["zhangsan", "李四"]
    },
    "objects": {}
  })");
}

// Appends to the preference's list, after the values already there. A preference the fixture lacks
// becomes a list of this one value, since nlohmann::json turns a null into an array on push_back.
void add_value(json& doc, const char* preference, const std::string& value) {
  doc["preferences"][preference].push_back(value);
}

// Splits at the line breaks and returns the lines without them; an empty text gives no lines. Text
// after the last break is not returned but fails the test: "a\nb" gives one line, "a", and a
// failure over "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       begin = end + 1, end = text.find('\n', begin)) {
    lines.push_back(text.substr(begin, end - begin));
  }
  EXPECT_EQ(text.substr(begin), "") << "a line without its line break";
  return lines;
}

// The helpers are public, not protected, because check_lengths and expect_examples_sound are free
// functions that call them through a reference.
class DudivCheck : public ::testing::Test {
 public:
  // The name keeps the fixtures of one test apart; the same name again overwrites the earlier
  // file.
  std::string fixture(const json& doc, const std::string& name) {
    std::string path = dir_.file(name);
    write_file(path, doc.dump());
    return path;
  }
  outcome run(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}) {
    return run_dudiv(args, dir_.path(), env);
  }
  // The staging tables of `doc` from staging-ddl, into `info`'s database.
  void make_tables(const json& doc, const db_info& info, const char* dialect,
                   const std::string& name) {
    // Runs staging-ddl on the document, then executes its statements over a connection of its own.
    // The dialect has to fit the database behind `info`, which is used whatever DuDivDbInfo the
    // document holds at that moment.
    outcome o = run({"staging-ddl", fixture(doc, name + "-ddl.json"),
                     "--dialect", dialect});
    // A failed ASSERT ends make_tables but not its caller, which then goes on with tables that may
    // be missing.
    ASSERT_EQ(o.status, 0) << o.err;
    staging_db db(info);
    ASSERT_TRUE(db.connected());
    // Tables of an earlier test or case may still be there on PostgreSQL, where the tests share
    // one database, and CREATE TABLE would fail on them.
    for (const char* table : kTables) db.drop_table(table);
    std::size_t begin = 0;
    // Cuts the output at each ";\n" and hands the statements over without it. A statement after
    // the first begins with the line break left from the blank line, which SQL ignores.
    for (std::size_t end = o.out.find(";\n"); end != std::string::npos;
         begin = end + 2, end = o.out.find(";\n", begin)) {
      ASSERT_TRUE(db.exec(o.out.substr(begin, end - begin)));
    }
  }
  // `dudiv check` of `doc`: its lines, after checking the exit status
  // that goes with them and that no credential shows.
  std::vector<std::string> check(
      const json& doc, const std::string& name,
      const std::map<std::string, std::string>& env = {}) {
    // Every call checks standard error and the exit status as well, so a test need only compare
    // the lines returned.
    outcome o = run({"check", fixture(doc, name + ".json")}, env);
    // Said only when the character set was not given.
    const bool given = env.count("DUDIV_SERVER_CHARSET") != 0;
    const std::string note =
        given ? ""
              : "dudiv check: the server's character set is taken as GBK\n";
    // A failed connection's cause, when it can be told, comes first.
    std::string err = o.err;
    // Drops the first line of standard error when it is such a cause and what follows is exactly
    // the expected note. If the note stands alone, nothing follows it, which differs from the
    // note, so it is kept and compared below. With the character set given, the note is empty and
    // a lone cause line is dropped whole.
    const std::size_t first = err.find('\n');
    if (err.rfind("dudiv check: ", 0) == 0 && first != std::string::npos &&
        err.substr(first + 1) == note)
      err = err.substr(first + 1);
    EXPECT_EQ(err, note);
    std::vector<std::string> lines = lines_of(o.out);
    // Status 0 goes with no findings and 1 with at least one; 2 is kept for refused command lines
    // and fixtures.
    EXPECT_EQ(o.status, lines.empty() ? 0 : 1) << o.out;
    // Both are spelled so oddly that a match cannot come from the wording of a finding.
    for (const char* secret : {kUser, kPassword}) {
      EXPECT_EQ(o.out.find(secret), std::string::npos) << o.out;
    }
    return lines;
  }

  temp_dir dir_;
};

// Values 2 and 3 of DuDivDbInfo are the user id and the password, counted from 0 as the findings
// count them.
db_info sqlite_info(const std::string& file) {
  db_info info = sqlite_db_info(file);
  info[2] = kUser;
  info[3] = kPassword;
  return info;
}

// Each case holds one problem; the staging database is made from the
// fixture's own staging-ddl (or the sound fixture's, where the problem is
// a column the database lacks), so the line is the only finding.
TEST_F(DudivCheck, EachProblemOneLine) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  // `change` alters the fixture. `tables_before_change` tells whether the tables are made from the
  // fixture before or after that, and `change_database`, where it is not null, alters the tables
  // made. `expected` is the complete output, in order.
  const struct {
    const char* what;
    std::function<void(json&)> change;
    bool tables_before_change;  // the database lacks what the change adds
    std::function<void(staging_db&)> change_database;
    std::vector<std::string> expected;
  } cases[] = {
      {"sound", [](json&) {}, false, nullptr, {}},
      {"a DuDivMapping value that joins no list",
       [](json& d) { add_value(d, "DuDivMapping", "i.名称=名称"); },
       false,
       nullptr,
       {"DuDivMapping: i.名称=名称: joins no list (a value begins with I, R "
        "or M)"}},
      {"a DuDivBomMapping prefix that chooses no list",
       [](json& d) { add_value(d, "DuDivBomMapping", "CX.item_id=X"); },
       false,
       nullptr,
       {"DuDivBomMapping: CX.item_id=X: joins no list (a value begins with "
        "FI, FR, FM, CI, CR, CM, CB or B)"}},
      {"a DuDivBomMapping prefix in lower case",
       [](json& d) { add_value(d, "DuDivBomMapping", "Fi.item_id=Y"); },
       false,
       nullptr,
       {"DuDivBomMapping: Fi.item_id=Y: joins no list (a value begins with "
        "FI, FR, FM, CI, CR, CM, CB or B)"}},
      {"a DuDivRoutingMapping value that joins no list",
       [](json& d) { add_value(d, "DuDivRoutingMapping", "X.a=b"); },
       false,
       nullptr,
       {"DuDivRoutingMapping: X.a=b: joins no list (a value begins with I, "
        "R, M or L)"}},
      {"no column name",
       [](json& d) { add_value(d, "DuDivMapping", "R.item_revision_id"); },
       false,
       nullptr,
       {"DuDivMapping: R.item_revision_id: no column name (after the first "
        "\"=\")"}},
      {"no property name",
       [](json& d) { add_value(d, "DuDivRoutingMapping", "M=OPER_NAME"); },
       false,
       nullptr,
       {"DuDivRoutingMapping: M=OPER_NAME: no property name (between the "
        "first \".\" and the first \"=\")"}},
      {"a column name that is SQL of its own, and one with a line break",
       [](json& d) {
         // staging-ddl has to get through these two names as well, with status 0, because the
         // tables are made after the change.
         add_value(d, "DuDivMapping", "I.item_id=ITEM) values('1'); --");
         // The finding shows this line break as \n, two characters, so that it stays on one line.
         add_value(d, "DuDivRoutingMapping", "I.item_id=A\nB");
       },
       false,
       nullptr,
       {"DuDivMapping: I.item_id=ITEM) values('1'); --: the column name is "
        "not a plain identifier (letters, digits and \"_\", beginning with a "
        "letter or \"_\", blanks only around it): the transfer refuses the "
        "whole mapping",
        "DuDivRoutingMapping: I.item_id=A\\nB: the column name is not a "
        "plain identifier (letters, digits and \"_\", beginning with a letter "
        "or \"_\", blanks only around it): the transfer refuses the whole "
        "mapping"}},
      {"a column named twice, in another case",
       [](json& d) {
         // Column names are compared without regard to case: item_code clashes with the ITEM_CODE
         // of the sound fixture, and the finding shows the later spelling.
         add_value(d, "DuDivMapping", "R.item_revision_id=item_code");
       },
       false,
       nullptr,
       {"DuDivMapping: R.item_revision_id=item_code: the column item_code is "
        "named twice in PART_INFO_TABLE"}},
      {"a fixed column named again",
       [](json& d) { add_value(d, "DuDivBomMapping", "B.seq=batch_id"); },
       false,
       nullptr,
       {"DuDivBomMapping: B.seq=batch_id: the column batch_id is named twice "
        "in BOM_TABLE"}},
      {"the same column from two lists of the routing mapping",
       [](json& d) { add_value(d, "DuDivRoutingMapping", "L.zr3_gg=OPER_NO"); },
       false,
       nullptr,
       {"DuDivRoutingMapping: L.zr3_gg=OPER_NO: the column OPER_NO is named "
        "twice in PROCESS_INFO_TABLE"}},
      {"a receiver id that names no user",
       [](json& d) { add_value(d, "DuDivMailReceiver", "nobody"); },
       false,
       nullptr,
       {"DuDivMailReceiver: nobody: names no user"}},
      // Each value the transfers leave out, in preference order, beside one
      // they take.
      {"DuDivErpCodes values that are no property:display=code",
       [](json& d) {
         // Six values and five findings: the second value, zr3_llfs:直接领料=0, is well formed and
         // gives none. The others each lack one part, and the line break within a value is shown
         // as \n.
         d["preferences"]["DuDivErpCodes"] = json::array(
             {"zr3_gylx=1", "zr3_llfs:直接领料=0", ":外协=9", "zr3_llfs:=2",
              "zr3_llfs:外\n协", "zr3_llfs:虚拟件="});
       },
       false,
       nullptr,
       {"DuDivErpCodes: zr3_gylx=1: left out (no ':' after the property)",
        "DuDivErpCodes: :外协=9: left out (no property before ':')",
        "DuDivErpCodes: zr3_llfs:=2: left out (no display value between ':' "
        "and '=')",
        "DuDivErpCodes: zr3_llfs:外\\n协: left out (no '=' before the code)",
        "DuDivErpCodes: zr3_llfs:虚拟件=: left out (no code after '=')"}},
      {"DuDivDbInfo short of values",
       [](json& d) {
         // The catalog is missing. The finding gives the number of values and not the values,
         // since two of them are the user id and the password.
         d["preferences"]["DuDivDbInfo"] =
             json::array({"staging", "", kUser, kPassword});
       },
       false,
       nullptr,
       {"DuDivDbInfo: 4 values: a transfer needs five (data source, unread, "
        "user id, password, catalog)"}},
      {"no DuDivDbInfo beside the mappings",
       [](json& d) { d["preferences"].erase("DuDivDbInfo"); },
       false,
       nullptr,
       {"DuDivDbInfo: 0 values: a transfer needs five (data source, unread, "
        "user id, password, catalog)"}},
      {"a mapped column the table lacks",
       [](json& d) { add_value(d, "DuDivMapping", "M.zr3_gg=ITEM_SPEC"); },
       true,
       nullptr,
       {"DuDivMapping: M.zr3_gg=ITEM_SPEC: PART_INFO_TABLE has no column "
        "ITEM_SPEC"}},
      {"a missing table",
       [](json&) {},
       false,
       [](staging_db& db) { db.drop_table("BOM_TABLE"); },
       {"DuDivBomMapping: BOM_TABLE: no such table in the staging database"}},
      {"a table without status and a mapped column",
       [](json&) {},
       false,
       [](staging_db& db) {
         // Replaces the table by one without status and MAT. The lower-case routing_code and
         // oper_no still serve the mapping's upper-case names, as SQLite compares column names
         // without regard to case.
         db.drop_table("PROCESS_INFO_TABLE");
         db.exec(
             "CREATE TABLE PROCESS_INFO_TABLE (batch_id INTEGER, "
             "routing_code TEXT, oper_no TEXT)");
       },
       {"DuDivRoutingMapping: status: PROCESS_INFO_TABLE has no column status",
        "DuDivRoutingMapping: L.object_name=MAT: PROCESS_INFO_TABLE has no "
        "column MAT"}},
  };
  // Numbers the cases, so each has its own fixture files and its own SQLite database file.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case-" + std::to_string(n++);
    const db_info info = sqlite_info(dir_.file(name + ".db"));
    json doc = sound_fixture();
    doc["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
    // For a column the database is to lack, the tables must come first: staging-ddl run after the
    // change would create ITEM_SPEC along with the others and leave nothing to find.
    if (c.tables_before_change) make_tables(doc, info, "sqlite", name);
    c.change(doc);
    if (!c.tables_before_change) make_tables(doc, info, "sqlite", name);
    // Comes after make_tables, which would otherwise create again what was dropped. The connection
    // object ends with this block, before the check opens the database itself.
    if (c.change_database) {
      staging_db db(info);
      c.change_database(db);
    }
    EXPECT_EQ(check(doc, name), c.expected);
  }
}

// Without any mapping, DuDivDbInfo or transfer handler, nothing is amiss:
// such a workflow only mails or decides.
TEST_F(DudivCheck, NothingOnAFixtureWithoutTransfers) {
  // The fixture is used as it is, with no DuDivDbInfo put in.
  json doc = json::parse(
      read_file(std::string(DUDIV_SOURCE_DIR) + "/examples/quickstart.json"));
  EXPECT_EQ(check(doc, "quickstart"), std::vector<std::string>{});
  // A transfer handler needs the database preference all the same.
  doc["workflow"]["handlers"] = json::array({"zr_stock_send_erp"});
  // Still no mapping, so the handler in the workflow is enough to make the preference necessary.
  EXPECT_EQ(check(doc, "stock"),
            std::vector<std::string>{
                "DuDivDbInfo: 0 values: a transfer needs five (data source, "
                "unread, user id, password, catalog)"});
}

// A part with one child line, and a routing that links both, sent by all
// three transfers; a revision that is no target has what would be a loss,
// which no transfer reads.
json workflow_fixture() {
  // The findings below count these objects. The transfers read three items (part, child and
  // routing), one child master form and two BOM lines, the top line and its one child; spare is
  // neither a target nor in a structure. The child's empty zr3_llfs and the empty link in
  // "C-1,,P-1" are no loss and must give no finding.
  json doc = sound_fixture();
  doc["objects"] = json::parse(R"({
    "part": { "class": "Item", "props": { "item_id": "P-1", "object_name": "零件" } },
    "part-A": {
      "class": "PartRevision", "item": "part", "master_form": "part-A-form",
      "props": { "item_revision_id": "A", "object_name": "零件",
                 "object_string": "P-1/A;1-零件" },
      "bom_views": [ { "view_type": "view", "top_line": { "bl_quantity": "1" },
                       "children": [ { "rev": "child-A", "props": { "bl_quantity": "2" } } ] } ]
    },
    "part-A-form": { "class": "PartRevisionMaster",
                     "props": { "zr3_llfs": "直接领料", "zr3_gg": "M8" } },
    "child": { "class": "Item", "props": { "item_id": "C-1", "object_name": "子件" } },
    "child-A": {
      "class": "PartRevision", "item": "child", "master_form": "child-A-form",
      "props": { "item_revision_id": "A", "object_name": "子件",
                 "object_string": "C-1/A;1-子件" }
    },
    "child-A-form": { "class": "PartRevisionMaster",
                      "props": { "zr3_llfs": "", "zr3_gg": "Φ8" } },
    "routing": { "class": "ZR3_GYLX", "props": { "item_id": "GY-1", "object_name": "工艺" } },
    "routing-A": {
      "class": "ZR3_GYLXRevision", "item": "routing", "master_form": "routing-A-form",
      "props": { "item_revision_id": "A", "object_string": "GY-1/A;1-工艺" }
    },
    "routing-A-form": { "class": "ZR3_GYLXRevisionMaster",
                        "props": { "zr3_gxh": ["10", "20"],
                                   "zr3_lywl": ["C-1", "C-1,,P-1"] } },
    "spare": { "class": "Item", "props": { "item_id": "S-1" } },
    "spare-A": { "class": "PartRevision", "item": "spare", "master_form": "spare-A-form",
                 "props": { "object_string": "S-1/A;1" } },
    "spare-A-form": { "class": "PartRevisionMaster", "props": { "zr3_llfs": "外协" } }
  })");
  // Every transfer gets both targets. The BOM transfer passes routing-A over, which has no BOM
  // view, and that is no finding as long as another transfer of the workflow writes it.
  doc["workflow"] = {
      {"targets", {"part-A", "routing-A"}},
      {"handlers",
       {"zr_stock_send_erp", "zr_bom_send_erp", "zr_routing_send_erp"}}};
  return doc;
}

// Returns a reference into the document, so assigning or erasing through it changes the fixture.
// The object has to exist: operator[] would add a misspelled name as a new object instead of
// failing.
json& props(json& doc, const char* object) {
  return doc["objects"][object]["props"];
}

// Each case loses one kind of data without a word; the line says what and
// where. Its staging tables are made from its own mappings, so the line is
// the only finding.
TEST_F(DudivCheck, EachSilentLossOneLine) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  // No flag for the order is needed here, unlike in EachProblemOneLine: the losses lie in the
  // data, so the tables are made after the change throughout.
  const struct {
    const char* what;
    std::function<void(json&)> change;
    std::vector<std::string> expected;
  } cases[] = {
      {"none: an empty display value, an empty link, no ERP code off the "
       "targets",
       [](json&) {},
       {}},
      {"an item property no item has",
       [](json& d) { add_value(d, "DuDivMapping", "I.itme_id=ITEM_ID"); },
       {"DuDivMapping: I.itme_id=ITEM_ID: none of the 3 items the transfers "
        "read has the property itme_id: ITEM_ID is written empty"}},
      {"a property no child master form has",
       [](json& d) {
         // The property is misspelled: the forms have zr3_gg. With one child in the structure, the
         // finding speaks of "the one child master form" and not of "none of the".
         add_value(d, "DuDivBomMapping", "CM.zr3_ggg=CHILD_SIZES");
       },
       {"DuDivBomMapping: CM.zr3_ggg=CHILD_SIZES: the one child master form "
        "the transfers read does not have the property zr3_ggg: CHILD_SIZES "
        "is written empty"}},
      {"a property no child line has",
       [](json& d) { add_value(d, "DuDivBomMapping", "CB.bl_qty=CHILD_QTYS"); },
       {"DuDivBomMapping: CB.bl_qty=CHILD_QTYS: the one child BOM line the "
        "transfers read does not have the property bl_qty: CHILD_QTYS is "
        "written empty"}},
      {"a property no BOM line has",
       [](json& d) { add_value(d, "DuDivBomMapping", "B.bl_qty=QTY2"); },
       {"DuDivBomMapping: B.bl_qty=QTY2: none of the 2 BOM lines the "
        "transfers read has the property bl_qty: QTY2 is written empty"}},
      {"a property the routing revision lacks",
       [](json& d) {
         add_value(d, "DuDivRoutingMapping", "R.item_rev_id=ROUTING_REV");
       },
       {"DuDivRoutingMapping: R.item_rev_id=ROUTING_REV: the one routing "
        "revision the transfers read does not have the property "
        "item_rev_id: ROUTING_REV is written empty"}},
      {"a linked item's master form without the L property",
       [](json& d) {
         // The mapping links two items, and the child's form keeps its zr3_gg, so the finding
         // names P-1 alone.
         add_value(d, "DuDivRoutingMapping", "L.zr3_gg=MAT_SIZE");
         props(d, "part-A-form").erase("zr3_gg");
       },
       {"DuDivRoutingMapping: L.zr3_gg=MAT_SIZE: the master form of "
        "P-1/A;1-零件 (the latest revision of item P-1) has no zr3_gg: its "
        "entries in MAT_SIZE stay empty"}},
      {"a linked revision without object_name",
       [](json& d) { props(d, "child-A").erase("object_name"); },
       {"DuDivRoutingMapping: L.object_name=MAT: C-1/A;1-子件 (the latest "
        "revision of item C-1) has no object_name: its entries in MAT stay "
        "empty"}},
      {"item ids that match no item exactly",
       [](json& d) {
         // Four ids that match nothing, but three findings for them: "p-1" stands in the third
         // entry, and the routing gets 2 rows, so that entry is not used. The list, now 3 long
         // against 2 in zr3_gxh, brings the fourth finding. A near match is named as a hint and
         // still links nothing.
         props(d, "routing-A-form")["zr3_lywl"] =
             json::array({"c-1", " C-1,X-9", "p-1"});
       },
       {"zr3_lywl: \"c-1\": no item has exactly this id (C-1 in another "
        "case): entry 0 of GY-1/A;1-工艺 links nothing for it",
        "zr3_lywl: \" C-1\": no item has exactly this id (C-1 without the "
        "blanks): entry 1 of GY-1/A;1-工艺 links nothing for it",
        "zr3_lywl: \"X-9\": no item has exactly this id: entry 1 of "
        "GY-1/A;1-工艺 links nothing for it",
        "DuDivRoutingMapping: GY-1/A;1-工艺: the lists of its master form "
        "differ in length (zr3_gxh 2, zr3_lywl 3): it gets 2 rows, the rest "
        "of the longer ones is left out"}},
      {"a display value without an ERP code, read by two transfers",
       [](json& d) { props(d, "part-A-form")["zr3_llfs"] = "外协"; },
       {"DuDivMapping: M.zr3_llfs=领料方式: P-1/A;1-零件 shows 外协 for "
        "zr3_llfs, which has no ERP code: its PART_INFO_TABLE row is held "
        "back"}},
      {"a site's code table that lacks a display value",
       [](json& d) {
         // A site's table takes the place of the default codes and does not add to them: 直接领料 has
         // a code in the unchanged fixture and none once the site lists 外协 alone.
         d["preferences"]["DuDivErpCodes"] = json::array({"zr3_llfs:外协=9"});
       },
       {"DuDivMapping: M.zr3_llfs=领料方式: P-1/A;1-零件 shows 直接领料 for "
        "zr3_llfs, which has no ERP code: its PART_INFO_TABLE row is held "
        "back"}},
      {"routing lists of unequal length",
       [](json& d) {
         // The routing has 2 rows, as zr3_gxh has 2 entries, so the second row gets an empty
         // OPER_NAME. zr3_lywl also has 2 entries and is therefore not named in the finding.
         add_value(d, "DuDivRoutingMapping", "M.zr3_gxmc=OPER_NAME");
         props(d, "routing-A-form")["zr3_gxmc"] = json::array({"下料"});
       },
       {"DuDivRoutingMapping: GY-1/A;1-工艺: the lists of its master form "
        "differ in length (zr3_gxh 2, zr3_gxmc 1): it gets 2 rows, the "
        "shorter lists give empty values"}},
      {"a BOM transfer target whose structure is of another view type",
       [](json& d) {
         // The part itself is still written by the stock transfer; what is lost is its structure,
         // so the finding speaks of that alone.
         d["objects"]["part-A"]["bom_views"][0]["view_type"] = "design";
       },
       {"zr_bom_send_erp: P-1/A;1-零件: no BOM view of type view (its BOM "
        "view is of another type): the BOM transfer passes it over and "
        "writes none of its structure"}},
      {"a target only the BOM transfer takes, without any BOM view",
       [](json& d) {
         // With the other two transfers gone, passing routing-A over means that nothing writes it,
         // which turns the harmless case of the unchanged fixture into a loss.
         d["workflow"]["handlers"] = json::array({"zr_bom_send_erp"});
       },
       {"zr_bom_send_erp: GY-1/A;1-工艺: no BOM view of type view: the BOM "
        "transfer passes it over, and no other transfer of the workflow "
        "writes it"}},
      {"a workflow without transfers reads nothing",
       [](json& d) {
         // The same value is a finding two transfers meet in an earlier case; here no handler
         // would read it.
         props(d, "part-A-form")["zr3_llfs"] = "外协";
         d["workflow"]["handlers"] = json::array({"zr_erp_send_email"});
       },
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "loss-" + std::to_string(n++);
    const db_info info = sqlite_info(dir_.file(name + ".db"));
    json doc = workflow_fixture();
    doc["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
    c.change(doc);
    // Made after the change, so that added columns such as CHILD_SIZES exist. Otherwise a finding
    // about a missing column would stand beside the expected one.
    make_tables(doc, info, "sqlite", name);
    EXPECT_EQ(check(doc, name), c.expected);
  }
}

// The workflow fixture with values that outgrow the columns
// `create_columns` makes: the routing's operation numbers (2 characters),
// its name (2 characters, 4 bytes in GBK, 6 in UTF-8), the linked items'
// names (up to 6 characters), an item id of 304 characters and a routing
// code of 9,004.
std::vector<std::string> check_lengths(DudivCheck& test, const db_info& info,
                                       const char* dialect,
                                       const std::string& name) {
  json doc = workflow_fixture();
  doc["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
  add_value(doc, "DuDivRoutingMapping", "I.object_name=ROUTING_NAME");
  // The prefix of 4 characters and 300 more give the 304.
  const std::string long_id = "P-1-" + std::string(300, 'x');
  props(doc, "part")["item_id"] = long_id;
  // The link has to carry the new id in full. With the old P-1 it would match no item, and the
  // check would report that instead of lengths alone.
  props(doc, "routing-A-form")["zr3_lywl"] =
      json::array({"C-1", "C-1,," + long_id});
  props(doc, "routing")["item_id"] = "GY-1" + std::string(9000, 'x');
  // Creates all three tables first; two are then replaced below, while BOM_TABLE stays as
  // staging-ddl made it.
  test.make_tables(doc, info, dialect, name);
  {
    staging_db db(info);
    db.drop_table("PART_INFO_TABLE");
    db.drop_table("PROCESS_INFO_TABLE");
    // Unquoted names, as the inserts give them.
    EXPECT_TRUE(db.exec(
        "CREATE TABLE PART_INFO_TABLE (batch_id integer, status integer, "
        "ITEM_CODE varchar, 领料方式 char(1))"));
    // A varchar without a length and text have no limit in PostgreSQL, so the ids of 304 and 9,004
    // characters fit. ROUTING_NAME varchar(2) holds 工艺, since lengths count characters and not
    // bytes. 领料方式 char(1) in the table above is enough because the ERP code is written there, not
    // the four characters of 直接领料.
    EXPECT_TRUE(db.exec(
        "CREATE TABLE PROCESS_INFO_TABLE (batch_id integer, status integer, "
        "ROUTING_CODE text, OPER_NO varchar(1), MAT varchar(4), "
        "ROUTING_NAME varchar(2))"));
  }
  return test.check(doc, name);
}

TEST_F(DudivCheck, ValuesLongerThanTheirColumnOnPostgres) {
  DUDIV_REQUIRE(postgres_available(), "the test PostgreSQL server");
  // OPER_NO gets "10" and "20", both 2 characters in a column of 1. MAT gets the names for two
  // entries: 子件 alone fits into 4, while 子件 and 零件 with one separator come to 2 + 1 + 2 = 5. The
  // empty link between them adds nothing.
  EXPECT_EQ(
      check_lengths(*this, postgres_db_info(), "postgresql", "pg-length"),
      (std::vector<std::string>{
          "DuDivRoutingMapping: M.zr3_gxh=OPER_NO: PROCESS_INFO_TABLE.OPER_NO "
          "(varchar) holds 1 character; 2 values are longer, the longest 2 "
          "characters (GY-1/A;1-工艺)",
          "DuDivRoutingMapping: L.object_name=MAT: PROCESS_INFO_TABLE.MAT "
          "(varchar) holds 4 characters; 1 value is longer, the longest 5 "
          "characters (GY-1/A;1-工艺)"}));
}

// SQLite keeps a value of any length, whatever the column's declared type.
TEST_F(DudivCheck, ValuesLongerThanTheirColumnOnSqlite) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  // The same fixture and column types as on PostgreSQL, and no finding at all.
  EXPECT_EQ(check_lengths(*this, sqlite_info(dir_.file("length.db")), "sqlite",
                          "sqlite-length"),
            std::vector<std::string>{});
}

// The examples on the staging databases their staging-ddl makes.
void expect_examples_sound(DudivCheck& test, const char* dialect,
                           const std::function<db_info(int)>& database) {
  // `database` gets the number of the example, so that SQLite can use a new file for each. The
  // PostgreSQL caller ignores it and returns the same database every time, which works because
  // make_tables drops the tables first.
  int n = 0;
  for (const char* name : {"plant.json", "pump.json", "stock-transfer.json",
                           "bom-transfer.json", "routing-transfer.json"}) {
    SCOPED_TRACE(name);
    json doc = json::parse(
        read_file(std::string(DUDIV_SOURCE_DIR) + "/examples/" + name));
    const db_info info = database(n);
    // Replaces whatever database the example itself names.
    doc["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
    const std::string label = "example-" + std::to_string(n++);
    test.make_tables(doc, info, dialect, label);
    EXPECT_EQ(test.check(doc, label), std::vector<std::string>{});
  }
}

TEST_F(DudivCheck, ExamplesAreSoundOnSqlite) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  // Called while this test runs, so capturing `this` for the test's folder is sound.
  expect_examples_sound(*this, "sqlite", [this](int n) {
    return sqlite_info(dir_.file("example-" + std::to_string(n) + ".db"));
  });
}

TEST_F(DudivCheck, ExamplesAreSoundOnPostgres) {
  DUDIV_REQUIRE(postgres_available(), "the test PostgreSQL server");
  expect_examples_sound(*this, "postgresql",
                        [](int) { return postgres_db_info(); });
}

// PostgreSQL folds the inserts' unquoted names to lower case: a column
// created quoted in upper case is one the transfer cannot reach.
TEST_F(DudivCheck, PostgresColumnsAsTheInsertsResolveThem) {
  DUDIV_REQUIRE(postgres_available(), "the test PostgreSQL server");
  const db_info info = postgres_db_info();
  json doc = sound_fixture();
  doc["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
  // Makes all three tables, so that the other two give no findings when PART_INFO_TABLE is
  // replaced below.
  make_tables(doc, info, "postgresql", "pg");
  {
    staging_db db(info);
    db.drop_table("PART_INFO_TABLE");
    // The insert's unquoted ITEM_CODE is looked up as item_code, which this table lacks. 领料方式 has
    // no upper or lower case, so the quoted column is the one the insert finds, and no second
    // finding comes up.
    db.exec(
        "CREATE TABLE part_info_table (batch_id integer, status integer, "
        "\"ITEM_CODE\" text, \"领料方式\" text)");
  }
  EXPECT_EQ(check(doc, "pg"),
            std::vector<std::string>{"DuDivMapping: I.item_id=ITEM_CODE: "
                                     "PART_INFO_TABLE has no column "
                                     "ITEM_CODE"});
}

TEST_F(DudivCheck, UnreachableDatabase) {
  // The beginning shared by the three findings of this test; what follows it depends on the driver
  // and the driver manager.
  const std::string prefix = "DuDivDbInfo: staging database not reachable: ";
  json doc = sound_fixture();

  // A data source that is no DSN, through a driver nobody installed.
  doc["preferences"]["DuDivDbInfo"] =
      json::array({"no-such-server", "", kUser, kPassword, "STAGING"});
  std::vector<std::string> lines =
      check(doc, "no-driver", {{"DUDIV_ODBC_DRIVER", "No Such Driver"}});
  // An ASSERT, because lines[0] is read next and must exist.
  ASSERT_EQ(lines.size(), 1u);
  // The state, the driver tried and where to, why, and the driver's words
  // (unixODBC's state here is 01000, the Windows driver manager's IM002).
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("; driver \"No Such Driver\", server no-such-server: "
                          "value 0 is no DSN the driver manager knows, so it "
                          "was taken as a server address for the driver \"No "
                          "Such Driver\", which is not installed: add the "
                          "DSN, or install the driver (DUDIV_ODBC_DRIVER names "
                          "another); the driver says: "),
            std::string::npos)
      << lines[0];

  // A SQLite database file that does not exist is not made by the check,
  // whether the catalog names it or the data source does.
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  // The first part above needs no driver at all; from here on the SQLite driver has to be there to
  // be asked for a file.
  const std::string missing = dir_.file("missing.db");
  doc["preferences"]["DuDivDbInfo"] =
      json::parse(db_info_json(sqlite_info(missing)));
  lines = check(doc, "no-file");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" (no database file " + missing + "); driver \""),
            std::string::npos)
      << lines[0];
  // The finding also names the DSN, value 0, through which the file was to be opened.
  EXPECT_NE(lines[0].find("\", DSN " + sqlite_info(missing)[0]),
            std::string::npos)
      << lines[0];
  // SQLite by default creates a missing database file on opening it, so a check that just tried to
  // connect would leave an empty database behind and report missing tables instead.
  EXPECT_FALSE(fs::exists(missing));

  const std::string dsn_file = dir_.file("dsn-own.db");
  // A DSN that names its database file itself. It is kept in the test's folder and reaches the
  // command through ODBCINI, so the machine's own ODBC settings are not touched.
  write_file(dir_.file("odbc.ini"),
             "[own_sqlite]\nDriver=SQLite3\nDatabase=" + dsn_file + "\n");
  // The catalog is empty, so the path of the file is known from the DSN's Database entry alone.
  doc["preferences"]["DuDivDbInfo"] =
      json::array({"own_sqlite", "", "", "", ""});
  lines = check(doc, "dsn-file", {{"ODBCINI", dir_.file("odbc.ini")}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
#ifndef _WIN32
  // Only unixODBC reads ODBCINI; the Windows driver manager knows no such
  // DSN and takes the name as a server.
  EXPECT_NE(lines[0].find("; driver \"SQLite3\", DSN own_sqlite"),
            std::string::npos)
      << lines[0];
#endif
  // As for the catalog above: looking for the file must not create it.
  EXPECT_FALSE(fs::exists(dsn_file));
}

// Texts a GBK server cannot hold: each named, DuDivDbInfo's by its place
// only; a UTF-8 server holds them all.
TEST_F(DudivCheck, TextsWithoutAFormInTheServersSet) {
  json doc = sound_fixture();
  // Characters are counted from 1: "I.object_name=" has 14, so the first one without a GBK form is
  // character 15.
  add_value(doc, "DuDivMapping", "I.object_name=이름");
  // The password is value 3, and its third character has no GBK form. The finding gives these two
  // numbers and not the text, which would show the password.
  doc["preferences"]["DuDivDbInfo"] =
      json::array({"dsn", "", "user", "pa🔑ss", "STAGING"});
  // A text in the objects is named by its path in the fixture, here $.objects.p.props.item_id, and
  // comes after the preferences.
  doc["objects"]["p"] = {{"class", "Item"}, {"props", {{"item_id", "P-😀"}}}};
  // No line about the data source: it is reported as unreachable only in the UTF-8 run below,
  // where DuDivDbInfo can be put into the server's character set.
  EXPECT_EQ(check(doc, "gbk"),
            (std::vector<std::string>{
                "DuDivDbInfo: value 3: has no GBK form (character 3)",
                "DuDivMapping: I.object_name=이름: has no GBK form "
                "(character 15)",
                "$.objects.p.props.item_id: has no GBK form (character 3)"}));
  // A UTF-8 server holds every text; what is left is the unreachable
  // data source.
  const std::vector<std::string> lines =
      check(doc, "utf-8", {{"DUDIV_SERVER_CHARSET", "UTF-8"}});
  // The column name 이름 gives no finding here either, so letters outside ASCII count as letters of
  // a plain identifier.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("DuDivDbInfo: staging database not reachable: ", 0),
            0u)
      << lines[0];
}

TEST_F(DudivCheck, SqlServerThatDoesNotAnswer) {
  DUDIV_REQUIRE(freetds_available(), "the SQL Server ODBC driver");
  json doc = sound_fixture();
  // In SQL Server's address form the port follows a comma: port 1 of this machine, where no SQL
  // Server is expected to answer.
  doc["preferences"]["DuDivDbInfo"] =
      json::array({"127.0.0.1,1", "", kUser, kPassword, "STAGING"});
  // The login time-out of 2 seconds keeps the test short where the connection is dropped without
  // an answer instead of being refused.
  std::vector<std::string> lines =
      check(doc, "tds",
            {{"DUDIV_DB_LOGIN_TIMEOUT", "2"}, {"DUDIV_ODBC_DRIVER", kFreeTds}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("DuDivDbInfo: staging database not reachable: ", 0),
            0u)
      << lines[0];
  // Refused at once or not answering in time, each with its hint.
  const std::string to = "; driver \"FreeTDS\", server 127.0.0.1,1: ";
  // Which of the two hints appears depends on how the machine treats the closed port, so either
  // one is accepted.
  EXPECT_TRUE(
      lines[0].find(to + "the server was not reached or refused the login") !=
          std::string::npos ||
      lines[0].find(to + "no answer within the login time-out") !=
          std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("; the driver says: "), std::string::npos)
      << lines[0];
}

TEST_F(DudivCheck, WrongPasswordOnPostgres) {
  DUDIV_REQUIRE(postgres_available(), "the test PostgreSQL server");
  // The working connection values with the password alone replaced, so the server can be reached
  // and the login is what fails. The hint still has to name both causes, as the state does not
  // tell them apart.
  db_info info = postgres_db_info();
  info[3] = kPassword;
  json doc = sound_fixture();
  doc["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
  std::vector<std::string> lines = check(doc, "pg-password");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("DuDivDbInfo: staging database not reachable: ", 0),
            0u)
      << lines[0];
  // psqlODBC gives 08001 for a refused login as for a server not reached.
  EXPECT_NE(lines[0].find("\", DSN " + info[0] +
                          ": the server was not reached or refused the login: "
                          "check the address and port, that the server runs "
                          "and takes connections from here, the user id and "
                          "password (values 2 and 3) and the catalog (value "
                          "4); the driver says: "),
            std::string::npos)
      << lines[0];
}

TEST_F(DudivCheck, RefusedCommandLines) {
  // Valid JSON with a key the fixture format does not know, so it is the format that refuses the
  // file and not the parser.
  const std::string bad =
      fixture(json::parse(R"({"login": "a", "bogus": 1})"), "bad.json");
  // `named` is the word that standard error must contain, so the user can see what was refused. In
  // the last case that is the unknown option, although the fixture given with it is bad too.
  const struct {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {
      {{"check"}, "FIXTURE"},
      {{"check", bad}, "bad.json"},
      {{"check", dir_.file("none.json")}, "none.json"},
      {{"check", bad, "--frobnicate"}, "--frobnicate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    outcome o = run(c.args);
    // Status 2 keeps a check that could not be done apart from status 1, a check that found
    // something. Standard output stays empty, so nothing there can be taken for a finding.
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
  }
}

TEST_F(DudivCheck, HelpGivesTheUsage) {
  outcome o = run({"check", "--help"});
  EXPECT_EQ(o.status, 0);
  // Parts of the help that tell how to read the findings and the exit status; the rest of the
  // wording is free to change.
  for (const char* shown :
       {"Usage: dudiv check FIXTURE", "<preference>: <value>: <what is wrong>",
        "not reachable", "Exit status: 0 when it found nothing"}) {
    EXPECT_NE(o.out.find(shown), std::string::npos) << shown;
  }
  o = run({"--help"});
  for (const char* shown : {"staging-ddl", "check", "run"}) {
    EXPECT_NE(o.out.find(shown), std::string::npos) << shown;
  }
}

// The deep and large cases (the DeepFixture and DeepStructure suites).
class DeepFixture : public DudivCheck {};
using DeepStructure = DeepFixture;

// `levels` lists, one in the other, around `inner`, as the value of a
// property.
std::string nested_in_a_property(std::size_t levels, const std::string& inner) {
  // Two levels around "x" give {"objects": {"a": {"class": "X", "props": {"p": [["x"]]}}}}. The
  // text is joined from strings, so nothing here has to build or walk the nesting. Its last
  // character closes the whole document, which a case below relies on.
  return R"({"objects": {"a": {"class": "X", "props": {"p": )" +
         std::string(levels, '[') + inner + std::string(levels, ']') + "}}}}";
}

// Fixtures nested far deeper than the format goes are refused by check as
// by the other commands: status 2 and the same one line naming the file.
TEST_F(DeepFixture, RefusedAsRunRefusesThem) {
  // The texts are written to the file as they stand: two of the four hold a key given twice, which
  // a json value could not express.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a list 100,000 deep in a property",
       nested_in_a_property(100000, R"("x")")},
      {"objects 100,000 deep under an unknown key",
       [] {
         // Opens 100,000 objects under the key x and closes as many around the 1.
         std::string text;
         for (int k = 0; k < 100000; ++k) text += R"({"x": )";
         return text + "1" + std::string(100000, '}');
       }()},
      {"a key twice 1,000,000 levels down",
       nested_in_a_property(1000000, R"({"k": 1, "k": 2})")},
      // The text is read, but the key given twice refuses the whole file.
      {"a text without a GBK form 100,000 levels down, a key twice above",
       [] {
         // Takes off the brace that closes the document and goes on with a second "objects" key,
         // so the duplicate stands at the top, after the deep text has been read.
         std::string text = nested_in_a_property(100000, R"("😀")");
         text.pop_back();
         return text + R"(, "objects": {}})";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.file("deep.json");
    write_file(path, c.text);
    // Sets the standard for the other commands: its message is checked here and then compared with
    // theirs as a whole.
    const outcome ran = run({"run", path, "--out", dir_.file("out")});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err.rfind("dudiv: " + path + ": $", 0), 0u)
        << ran.err.substr(0, 300);
    // The first line break is the last character, so the message is exactly one line.
    EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1);
    // A path of 100,000 steps or more written out in full would be far longer, so the message has
    // to shorten it.
    EXPECT_LT(ran.err.size(), 600u);
    for (const char* command : {"check", "tree", "staging-ddl"}) {
      SCOPED_TRACE(command);
      const outcome o = run({command, path});
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.out, "");
      // Equal to the last character, so the message begins with "dudiv: " for each command and not
      // with the command's own name.
      EXPECT_EQ(o.err, ran.err);
    }
  }
}

// A text without a form 100,000 levels down is named by the first and
// last 20 steps of its path, as the load's refusals name a place.
TEST_F(DeepFixture, TextWithoutAFormNamedByItsPathsEnds) {
  const std::string path = dir_.file("deep.json");
  write_file(path, nested_in_a_property(100000, R"("😀")"));
  const outcome o = run({"check", path});
  // Status 1, not 2: the depth alone does not refuse this file, as lists in a property may nest
  // this far, and the text is an ordinary finding.
  EXPECT_EQ(o.status, 1);
  // The four named steps objects, a, props and p and 16 of the lists make the first 20. The path
  // has 4 + 100,000 steps, and without 20 at each end 99,964 are left for the middle.
  std::string first = "$.objects.a.props.p", last;
  for (int k = 0; k < 16; ++k) first += "[0]";
  for (int k = 0; k < 20; ++k) last += "[0]";
  EXPECT_EQ(o.out, first + "...(99964 levels)..." + last +
                       ": has no GBK form (character 1)\n");
}

// A structure 100,000 levels deep is read to its end: the master-form value
// of the deepest part, which has no ERP code, is found.
TEST_F(DeepStructure, CheckWalksAHundredThousandLevels) {
  // Deep enough that a walk calling itself once per level could run out of stack.
  const int levels = 100000;
  plant_fixture plant({"zr_bom_send_erp"});
  plant.mapping({"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS"})
      .bom_mapping({"FI.item_id=PARENT_CODE", "CI.item_id=CHILD_CODES",
                    "B.bl_quantity=QTY"});
  // Builds a chain: p0 holds p1, p1 holds p2, and so on to p99999. Every part shows 直接领料, which
  // has an ERP code, except the last, which shows 外协.
  for (int k = 0; k < levels; ++k) {
    const std::string n = std::to_string(k);
    plant.part("p" + n, {{"item_id", "P-" + n}},
               {{"item_revision_id", "A"}, {"object_string", "P-" + n + "/A"}},
               json{{"zr3_llfs", k + 1 == levels ? "外协" : "直接领料"}});
    // The last part gets no BOM view, as there is no part after it to name as its child.
    if (k + 1 < levels) {
      plant.bom_view(
          "p" + n,
          {bom_line{"p" + std::to_string(k + 1), {{"bl_quantity", "1"}}}},
          "view", json{{"bl_quantity", "1"}});
    }
  }
  // The top part is the only target, so the deepest one can be reached only through all the levels
  // between.
  plant.target("p0");
  // Parts are numbered from 0, so the deepest is P-99999. The missing DuDivDbInfo is reported
  // first and does not keep the check from reading the structure. The loss is found under
  // DuDivMapping, because the BOM transfer writes PART_INFO_TABLE rows for the parts it walks.
  EXPECT_EQ(check(plant.document(), "chain"),
            (std::vector<std::string>{
                "DuDivDbInfo: 0 values: a transfer needs five (data source, "
                "unread, user id, password, catalog)",
                "DuDivMapping: M.zr3_llfs=LLFS: P-99999/A shows 外协 for "
                "zr3_llfs, which has no ERP code: its PART_INFO_TABLE row is "
                "held back"}));
}

}  // namespace
}  // namespace dudiv::testing
