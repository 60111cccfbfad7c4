// The routing transfer (zr_routing_send_erp) through the stand-in, against
// the test databases: which targets are routings, the column order of the
// four lists, the row count of a routing, the linked items of zr3_lywl, the
// exact transfer log and the stored rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stand_in.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"
#include "transfer/routing_links.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;
using strings = std::vector<std::string>;

constexpr char kRoutingHandler[] = "zr_routing_send_erp";
constexpr char kRoutingTable[] = "PROCESS_INFO_TABLE";

// ---- the splitting of one zr3_lywl entry --------------------------------

TEST(RoutingLinks, SplitsAnEntryAtEveryComma) {
  // An entry has one piece for each comma plus a last one when text follows the last comma. "A,B"
  // has one comma and a tail, so two pieces; "A," has an empty tail and gives one, and ",," gives
  // two empty pieces. An empty entry gives no piece at all, not one empty piece. Blanks are kept,
  // so " A " stays as it is.
  struct {
    const char* entry;
    strings ids;
  } const cases[] = {
      {"", {}},
      {"A", {"A"}},
      {"A,B", {"A", "B"}},
      {"A,,B", {"A", "", "B"}},
      {"A,", {"A"}},
      {",A", {"", "A"}},
      {",", {""}},
      {",,", {"", ""}},
      {"A,B,", {"A", "B"}},
      {" A , B", {" A ", " B"}},  // ids are taken as written
      {"\xBC\xD7,\xD2\xD2", {"\xBC\xD7", "\xD2\xD2"}},  // GBK 甲,乙
  };
  // The entry is printed in quotes because blanks at either end and an empty entry would not show
  // in a failure message otherwise.
  for (const auto& c : cases)
    EXPECT_EQ(transfer::split_linked_ids(c.entry), c.ids)
        << '"' << c.entry << '"';
}

TEST(RoutingLinks, JoinsWhatThePiecesYield) {
  // The comma depends on the index of the piece, not on what the value already holds. Piece 0 is
  // appended bare and a later piece brings one comma in front of it, however many pieces before it
  // yielded nothing. So pieces 0 and 2 give "A,C" and not "A,,C", while piece 1 alone gives ",B".
  struct {
    const char* what;
    // A piece that yields nothing is left out of this list. That differs from a piece that yields
    // an empty string, which is still appended and, from index 1 on, still brings its comma.
    std::vector<std::pair<std::size_t, std::string>> yields;
    std::string value;
  } const cases[] = {
      {"nothing yields", {}, ""},
      {"first piece", {{0, "A"}}, "A"},
      {"first and third", {{0, "A"}, {2, "C"}}, "A,C"},
      {"only a later piece", {{1, "B"}}, ",B"},
      {"an empty value still counts", {{0, ""}, {1, "B"}}, ",B"},
      {"two later pieces", {{1, "B"}, {2, "C"}}, ",B,C"},
  };
  for (const auto& c : cases) {
    // append_linked_value adds to the string it is given, so each case needs its own empty one.
    std::string value;
    for (const auto& [piece, yielded] : c.yields)
      transfer::append_linked_value(piece, yielded, &value);
    EXPECT_EQ(value, c.value) << c.what;
  }
}

// ---- fixtures -----------------------------------------------------------

// The linked items of the linked-value cases: A with an older revision
// and two master forms on its latest, B, and C without master form.
plant_fixture& standard_links(plant_fixture& fixture) {
  // Revisions are listed oldest first and the last one counts as the latest. 甲旧, 旧规格 and 表二 are
  // decoys: one of them in a log or a row means that an older revision or a second master form was
  // read. C has a revision with a name but an empty form list, so its name can be read and its
  // zr3_gg cannot.
  return fixture
      .linked_item("A",
                   {{"甲旧", {{{"zr3_gg", "旧规格"}}}},
                    {"甲", {{{"zr3_gg", "规格甲"}}, {{"zr3_gg", "表二"}}}}})
      .linked_item("B", {{"乙", {{{"zr3_gg", "规格乙"}}}}})
      .linked_item("C", {{"丙", {}}});
}

// Runs the handler through run_without_leaks; it is an action.
host::handler_run run_routing(host::server& server) {
  host::handler_run run = run_without_leaks(server, kRoutingHandler);
  EXPECT_EQ(run.kind, host::handler_kind::action);
  return run;
}

// ---- transfer log lines (UTF-8; the log is compared after gbk()) --------

std::string routing_head(const db_info& info, int att_count) {
  // att_count is the number of all targets, including those that are no routings and write
  // nothing. The head is logged once per call, before the first target's lines.
  return "start\n" + db_string_line(info) + "success connect to db\n" +
         "att_count:" + std::to_string(att_count) + "\ninsert start\n" +
         "batch_id:" + kBatch + "\n";
}

// There is no line break before or inside this tail, and "insert end" has none either, so a log
// whose last target is a routing ends in "insert endend insertend1".
constexpr char kRoutingTail[] = "end insertend1";

// The lines of the M list of a routing revision with a master form.
std::string m_lines(const strings& properties) {
  // A property gets both lines even when the form has no value for it or lacks it altogether. With
  // an empty M list only "end form" remains; a revision without a master form does not log that
  // line either.
  std::string lines;
  for (const std::string& p : properties)
    lines += "dstr:" + p + " start,\ndstr:" + p + " recorded,\n";
  return lines + "end form\n";
}

// The lines of one L-list property: its lookups between start and end.
std::string l_lines(const std::string& property, const std::string& lookups) {
  // The lookups are taken with their own line breaks, because the log is uneven here: an
  // object_name value has no break after it, so the next text follows on the same line, as in
  // "object_name:甲ldvec end". A zr3_gg value does end its line.
  return "dstr:" + property + " start\n" + lookups + "ldvec end\n";
}

std::string statement(const strings& columns, const strings& values) {
  // batch_id and status lead the statement and are no part of the mapping. Columns and values are
  // paired by position, so both lists must have the same length and order.
  std::string sql =
      std::string("insert into ") + kRoutingTable + "(batch_id,status";
  for (const std::string& column : columns) sql += "," + column;
  sql += std::string(") values('") + kBatch + "','0'";
  for (const std::string& value : values) {
    sql += ",'";
    // A single quote is doubled: O'Neil becomes 'O''Neil', and a value of two quotes becomes six
    // with the enclosing pair. Going byte by byte is right for UTF-8, where no byte of a
    // multi-byte character equals the quote.
    for (char c : value)
      sql += c == '\'' ? std::string("''") : std::string(1, c);
    sql += "'";
  }
  return sql + ")";
}

// The rows of one routing revision, from "insert start\n" to "insert end";
// `failed` rows are those the database refuses.
std::string row_lines(const strings& columns, const std::vector<strings>& rows,
                      const std::vector<bool>& failed = {}) {
  // m_count is the number of rows tried, not of rows stored, so a refused row still counts. It is
  // logged as 0 when there are no rows, and "insert end" then follows at once.
  std::string lines =
      "insert start\nm_count:" + std::to_string(rows.size()) + "\n";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string sql = statement(columns, rows[r]);
    // The list may be shorter than the rows; a row without an entry counts as stored, so cases
    // without a refusal can leave the argument out.
    const bool fails = r < failed.size() && failed[r];
    // The length is that of the statement in GBK bytes, as it is sent, not of the UTF-8 text here:
    // 甲 counts 2, not 3. The blank before the line break after the statement belongs to the log.
    // kReasonCut stands where the database's own message would be, so a log with failed rows must
    // go through reasons_cut before it is compared.
    lines += "length:" + std::to_string(gbk(sql).size()) + "\n" +
             "insert sql:" + sql + " \n" +
             (fails ? std::string("insert error\n") + kReasonCut
                    : std::string("insert success\n"));
  }
  return lines + "insert end";
}

std::vector<text_row> stored_rows(const std::vector<strings>& rows) {
  // The comparison with the table is by position, so the rows have to be given in the order in
  // which the transfer writes them.
  std::vector<text_row> out;
  for (const strings& row : rows) out.push_back(stored(row));
  return out;
}

// ---- the handler without a database ----------------------------------------

TEST(RoutingTransfer, NoDatabasePreference) {
  private_logs logs;
  plant_fixture fixture({kRoutingHandler});
  fixture.routing({{"item_id", "GY-1"}}, {}, {{{"zr3_gxh", strings{"10"}}}})
      .routing_mapping({"M.zr3_gxh=OPER_NO"})
      .db(std::nullopt);
  host::server& server = load(fixture.text());
  host::handler_run run = run_routing(server);
  // Without the preference the call fails before it has anything to connect to: the message goes
  // to the console and the log stops after its first line, without a db_string line. A refused
  // connection, tested below, does the reverse.
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.console, gbk("数据库配置错误"));
  EXPECT_EQ(logs.transfer(), "start\n");
}

// ---- the handler against each database --------------------------------------

class RoutingTransferDb : public staging_test {
 protected:
  std::vector<text_row> routing_rows() {
    return db_->table_rows(kRoutingTable);
  }
};

// Only revisions whose class names a routing are transferred; each one's
// rows are written before the next target is read.
TEST_P(RoutingTransferDb, WhichTargetsAreRoutings) {
  // cls is the revision's class name; routing says whether the handler should take it, and so
  // whether lines and rows are expected for it.
  struct target {
    std::string cls;
    bool routing;
  };
  struct target_case {
    const char* what;
    std::vector<target> targets;
  };
  // Together the cases fix the rule: the name has ZR3_GYLX in capitals and Revision or revision,
  // and none of Master, master, BOM and bom. The match is case-sensitive, so ZR3_GYLXREVISION and
  // zr3_gylxRevision both fall out.
  const std::vector<target_case> cases = {
      {"no targets", {}},
      {"a routing revision", {{"ZR3_GYLXRevision", true}}},
      {"lower-case revision", {{"ZR3_GYLX_revision", true}}},
      {"routing master form", {{"ZR3_GYLXRevisionMaster", false}}},
      {"lower-case master", {{"ZR3_GYLXRevision_master", false}}},
      {"routing BOM", {{"ZR3_GYLXBOMRevision", false}}},
      {"lower-case bom", {{"ZR3_GYLXRevisionbom", false}}},
      {"routing item, no revision", {{"ZR3_GYLX", false}}},
      {"revision only in capitals", {{"ZR3_GYLXREVISION", false}}},
      {"another revision type", {{"PartRevision", false}}},
      {"routing name in lower case", {{"zr3_gylxRevision", false}}},
      {"mixed, in target order",
       {{"PartRevision", false},
        {"ZR3_GYLXRevision", true},
        {"ZR3_GYLXRevisionMaster", false},
        {"ZR3_GYLXRevision", true}}},
  };
  const strings columns = {"ITEM_CODE", "OPER_NO"};
  for (const target_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Table, log and fixture are made for each case, since the log and the rows are compared whole
    // and anything left from the case before would fail the comparison.
    db_->create_staging_table(kRoutingTable, columns);
    private_logs logs;
    plant_fixture fixture({kRoutingHandler});
    std::string body;
    std::vector<strings> rows;
    for (std::size_t k = 0; k < c.targets.size(); ++k) {
      // The code carries the target's index, so the stored rows show which targets were taken. The
      // mixed case must leave GY-1 and GY-3, each with operations 10 and 20, and nothing of GY-0
      // or GY-2.
      const std::string id = "GY-" + std::to_string(k);
      // Targets that are no routings get the same form and operations as the others. If one were
      // taken by mistake it would therefore show up as two extra rows, not pass unnoticed for lack
      // of values.
      fixture.routing({{"item_id", id}}, {},
                      {{{"zr3_gxh", strings{"10", "20"}}}}, c.targets[k].cls);
      if (!c.targets[k].routing) continue;
      const std::vector<strings> own = {{id, "10"}, {id, "20"}};
      // The reading lines and the insert lines of one routing stay together before those of the
      // next. This is what shows that a target is written before the next one is read.
      body += m_lines({"zr3_gxh"}) + row_lines(columns, own);
      rows.insert(rows.end(), own.begin(), own.end());
    }
    fixture.routing_mapping({"I.item_id=ITEM_CODE", "M.zr3_gxh=OPER_NO"})
        .db(info_);
    host::server& server = load(fixture.text());
    host::handler_run run = run_routing(server);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(logs.transfer(),
              routing_head(info_, static_cast<int>(c.targets.size())) + body +
                  kRoutingTail);
    EXPECT_EQ(routing_rows(), stored_rows(rows));
  }
}

// The column order is I, R, M, L whatever the preference order; the first
// M property with values fixes the number of rows.
TEST_P(RoutingTransferDb, ColumnsAndRowCount) {
  struct mapping_case {
    const char* what;
    strings mapping;
    std::vector<json> forms;
    strings columns;
    std::string reading;  // the log lines of the M and L lists
    std::vector<strings> rows;
  };
  // The lists differ in length, so the number of stored rows alone tells which property fixed it.
  const json three = strings{"10", "20", "30"};
  const json five = strings{"a1", "a2", "a3", "a4", "a5"};
  const json four = strings{"b1", "b2", "b3", "b4"};
  // The cases place these entries between or after the M entries to show that their position in
  // the preference has no effect across letters; within one letter the preference order holds.
  const strings irm = {"I.item_id=ITEM_CODE", "I.object_name=ITEM_NAME",
                       "R.item_revision_id=REV"};
  // The row count is that of the first M property that has values. With three values first, a4 and
  // a5 of the second property are dropped; with five first, rows 4 and 5 get an empty OPER_NO. A
  // first property that is null or not on the form is passed over for the count but keeps its
  // column, so zr3_gzzx gives four rows with OPER_NO empty. List letters are case-sensitive: "i.",
  // "x.", "l." and an empty entry add neither column nor log line.
  const std::vector<mapping_case> cases = {
      {"letters L, M, R, I in this order",
       {"L.object_name=L_NAME", "M.zr3_gxh=OPER_NO", "R.item_revision_id=REV",
        "I.item_id=ITEM_CODE"},
       {{{"zr3_gxh", strings{"10", "20"}}, {"zr3_lywl", strings{"A", "B"}}}},
       {"ITEM_CODE", "REV", "OPER_NO", "L_NAME"},
       m_lines({"zr3_gxh"}) + l_lines("object_name",
                                      "zr3_lywl:A item found\nobject_name:甲"
                                      "zr3_lywl:B item found\nobject_name:乙"),
       {{"GY-100", "A", "10", "甲"}, {"GY-100", "A", "20", "乙"}}},
      {"three values, then five",
       {irm[0], "M.zr3_gxh=OPER_NO", irm[1], "M.zr3_gxmc=OPER_NAME", irm[2]},
       {{{"zr3_gxh", three}, {"zr3_gxmc", five}}},
       {"ITEM_CODE", "ITEM_NAME", "REV", "OPER_NO", "OPER_NAME"},
       m_lines({"zr3_gxh", "zr3_gxmc"}),
       {{"GY-100", "车架工艺", "A", "10", "a1"},
        {"GY-100", "车架工艺", "A", "20", "a2"},
        {"GY-100", "车架工艺", "A", "30", "a3"}}},
      {"five values, then three",
       {"M.zr3_gxmc=OPER_NAME", "M.zr3_gxh=OPER_NO", irm[0], irm[1], irm[2]},
       {{{"zr3_gxh", three}, {"zr3_gxmc", five}}},
       {"ITEM_CODE", "ITEM_NAME", "REV", "OPER_NAME", "OPER_NO"},
       m_lines({"zr3_gxmc", "zr3_gxh"}),
       {{"GY-100", "车架工艺", "A", "a1", "10"},
        {"GY-100", "车架工艺", "A", "a2", "20"},
        {"GY-100", "车架工艺", "A", "a3", "30"},
        {"GY-100", "车架工艺", "A", "a4", ""},
        {"GY-100", "车架工艺", "A", "a5", ""}}},
      {"first M property without values",
       {"M.zr3_gxh=OPER_NO", "M.zr3_gzzx=CENTER", irm[0]},
       {{{"zr3_gxh", nullptr}, {"zr3_gzzx", four}}},
       {"ITEM_CODE", "OPER_NO", "CENTER"},
       m_lines({"zr3_gxh", "zr3_gzzx"}),
       {{"GY-100", "", "b1"},
        {"GY-100", "", "b2"},
        {"GY-100", "", "b3"},
        {"GY-100", "", "b4"}}},
      {"first M property missing on the form",
       {"M.zr3_none=OPER_NO", "M.zr3_gzzx=CENTER"},
       {{{"zr3_gzzx", four}}},
       {"OPER_NO", "CENTER"},
       m_lines({"zr3_none", "zr3_gzzx"}),
       {{"", "b1"}, {"", "b2"}, {"", "b3"}, {"", "b4"}}},
      {"the first master form only",
       {"M.zr3_gxh=OPER_NO"},
       {{{"zr3_gxh", strings{"10"}}}, {{"zr3_gxh", strings{"x", "y"}}}},
       {"OPER_NO"},
       m_lines({"zr3_gxh"}),
       {{"10"}}},
      {"values that join no list",
       {"i.item_id=LOWER", "x.zr3_gxh=OTHER", "", "M.zr3_gxh=OPER_NO",
        "l.object_name=LINK"},
       {{{"zr3_gxh", strings{"10"}}}},
       {"OPER_NO"},
       m_lines({"zr3_gxh"}),
       {{"10"}}},
      {"a single quote in a value",
       {"M.zr3_gxmc=OPER_NAME"},
       {{{"zr3_gxmc", strings{"O'Neil 焊接", "''"}}}},
       {"OPER_NAME"},
       m_lines({"zr3_gxmc"}),
       {{"O'Neil 焊接"}, {"''"}}},
      {"no M list: no row",
       irm,
       {{{"zr3_gxh", three}}},
       {"ITEM_CODE", "ITEM_NAME", "REV"},
       m_lines({}),
       {}},
      {"an L list without M list: no lookup",
       {"L.object_name=L_NAME"},
       {{{"zr3_lywl", strings{"A"}}}},
       {"L_NAME"},
       m_lines({}) + l_lines("object_name", ""),
       {}},
      {"empty mapping", {}, {{{"zr3_gxh", three}}}, {}, m_lines({}), {}},
  };
  for (const mapping_case& c : cases) {
    SCOPED_TRACE(c.what);
    db_->create_staging_table(kRoutingTable, c.columns);
    private_logs logs;
    plant_fixture fixture({kRoutingHandler});
    // standard_links returns the fixture it was given, so the chain goes on with the same object.
    // The linked items are there for all cases, though only those with an L list and rows look
    // them up.
    standard_links(fixture)
        .routing({{"item_id", "GY-100"}, {"object_name", "车架工艺"}},
                 {{"item_revision_id", "A"}}, c.forms)
        .routing_mapping(c.mapping)
        .db(info_);
    host::server& server = load(fixture.text());
    host::handler_run run = run_routing(server);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.console, "");
    // row_lines is expected even where no row comes out: without an M list the log still has
    // m_count:0 between its start and end.
    EXPECT_EQ(logs.transfer(),
              gbk(routing_head(info_, 1) + c.reading +
                  row_lines(c.columns, c.rows) + kRoutingTail));
    std::vector<text_row> expected = stored_rows(c.rows);
    EXPECT_EQ(routing_rows(), expected);
  }
}

// Entry k of zr3_lywl names the items of row k; object_name is read on each
// item's latest revision, any other property on that revision's first
// master form.
TEST_P(RoutingTransferDb, LinkedValues) {
  struct link_case {
    const char* what;
    json operations;                                          // zr3_gxh
    json links;                                               // zr3_lywl
    std::vector<std::pair<std::string, std::string>> values;  // per row
    // The text expected between the start and end lines of object_name, and below it that of
    // zr3_gg. Each property goes through all rows before the next one begins, so the two texts are
    // never interleaved.
    std::string name_lookups;
    std::string spec_lookups;
    // Set only where the number of lookups is the point of the case; otherwise it is not checked.
    // It covers both L properties, so one item looked up once for each of them counts 2.
    std::optional<std::size_t> item_finds = std::nullopt;
  };
  // Logged only when the item exists. An unknown item such as X leaves no line, and its absence
  // shows only in the comma of the joined value.
  const std::string found_a = "zr3_lywl:A item found\n";
  const std::string found_b = "zr3_lywl:B item found\n";
  const std::string found_c = "zr3_lywl:C item found\n";
  // Pieces that yield nothing are skipped, but a later piece keeps its comma. "X,B" gives ",乙",
  // "A,,B" gives "甲,乙" with a single comma, and "B,C" gives "规格乙" without a trailing one, since C
  // has no form to read zr3_gg from. The two counts of 2 show that the empty end of "A," and the
  // entries beyond the last row are not looked up; an empty entry or no entry at all costs no
  // lookup.
  const std::vector<link_case> cases = {
      {"one item",
       strings{"10"},
       strings{"A"},
       {{"甲", "规格甲"}},
       found_a + "object_name:甲",
       found_a + "zr3_gg:规格甲\n"},
      {"two items",
       strings{"10"},
       strings{"A,B"},
       {{"甲,乙", "规格甲,规格乙"}},
       found_a + "object_name:甲" + found_b + "object_name:乙",
       found_a + "zr3_gg:规格甲\n" + found_b + "zr3_gg:规格乙\n"},
      {"the first item does not exist",
       strings{"10"},
       strings{"X,B"},
       {{",乙", ",规格乙"}},
       found_b + "object_name:乙",
       found_b + "zr3_gg:规格乙\n"},
      {"an entry that begins with a comma",
       strings{"10"},
       strings{",B"},
       {{",乙", ",规格乙"}},
       found_b + "object_name:乙",
       found_b + "zr3_gg:规格乙\n"},
      {"an entry that ends with a comma",
       strings{"10"},
       strings{"A,"},
       {{"甲", "规格甲"}},
       found_a + "object_name:甲",
       found_a + "zr3_gg:规格甲\n",
       2},
      {"an empty piece between two items",
       strings{"10"},
       strings{"A,,B"},
       {{"甲,乙", "规格甲,规格乙"}},
       found_a + "object_name:甲" + found_b + "object_name:乙",
       found_a + "zr3_gg:规格甲\n" + found_b + "zr3_gg:规格乙\n"},
      {"a linked revision without master form",
       strings{"10"},
       strings{"C"},
       {{"丙", ""}},
       found_c + "object_name:丙",
       found_c},
      {"no master form on the first item",
       strings{"10"},
       strings{"C,B"},
       {{"丙,乙", ",规格乙"}},
       found_c + "object_name:丙" + found_b + "object_name:乙",
       found_c + found_b + "zr3_gg:规格乙\n"},
      {"no master form on the second item",
       strings{"10"},
       strings{"B,C"},
       {{"乙,丙", "规格乙"}},
       found_b + "object_name:乙" + found_c + "object_name:丙",
       found_b + "zr3_gg:规格乙\n" + found_c},
      {"an empty entry", strings{"10"}, strings{""}, {{"", ""}}, "", "", 0},
      {"one entry per row",
       strings{"10", "20"},
       strings{"A", "B"},
       {{"甲", "规格甲"}, {"乙", "规格乙"}},
       found_a + "object_name:甲" + found_b + "object_name:乙",
       found_a + "zr3_gg:规格甲\n" + found_b + "zr3_gg:规格乙\n"},
      {"fewer entries than rows",
       strings{"10", "20", "30"},
       strings{"A"},
       {{"甲", "规格甲"}, {"", ""}, {"", ""}},
       found_a + "object_name:甲",
       found_a + "zr3_gg:规格甲\n"},
      {"more entries than rows",
       strings{"10"},
       strings{"A", "B", "X"},
       {{"甲", "规格甲"}},
       found_a + "object_name:甲",
       found_a + "zr3_gg:规格甲\n",
       2},
      {"no zr3_lywl value",
       strings{"10", "20"},
       nullptr,
       {{"", ""}, {"", ""}},
       "",
       "",
       0},
  };
  // This is the order of the statement, M before L, although the mapping below names an L property
  // first. L_NAME comes before L_SPEC because the preference has them so.
  const strings columns = {"OPER_NO", "L_NAME", "L_SPEC"};
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.what);
    db_->create_staging_table(kRoutingTable, columns);
    private_logs logs;
    plant_fixture fixture({kRoutingHandler});
    standard_links(fixture)
        .routing({{"item_id", "GY-100"}}, {},
                 {{{"zr3_gxh", c.operations}, {"zr3_lywl", c.links}}})
        .routing_mapping(
            {"L.object_name=L_NAME", "M.zr3_gxh=OPER_NO", "L.zr3_gg=L_SPEC"})
        .db(info_);
    std::vector<strings> rows;
    // Row r takes operation r, so a case must not list more values than operations. Rows beyond
    // the last zr3_lywl entry are still written, with both linked columns empty.
    const strings operations = c.operations.get<strings>();
    for (std::size_t r = 0; r < c.values.size(); ++r)
      rows.push_back({operations[r], c.values[r].first, c.values[r].second});
    host::server& server = load(fixture.text());
    host::handler_run run = run_routing(server);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(logs.transfer(),
              gbk(routing_head(info_, 1) + m_lines({"zr3_gxh"}) +
                  l_lines("object_name", c.name_lookups) +
                  l_lines("zr3_gg", c.spec_lookups) + row_lines(columns, rows) +
                  kRoutingTail));
    EXPECT_EQ(routing_rows(), stored_rows(rows));
    if (c.item_finds) {
      EXPECT_EQ(server.calls("ITEM_find"), *c.item_finds);
    }
  }
}

// A routing revision without master form has no rows; the next one has.
TEST_P(RoutingTransferDb, RoutingWithoutMasterForm) {
  // The revision without a form comes first, so the test also shows that its lack of rows neither
  // ends the loop nor leaves anything behind for GY-2.
  plant_fixture fixture({kRoutingHandler});
  standard_links(fixture)
      .routing({{"item_id", "GY-1"}}, {{"item_revision_id", "A"}}, {})
      .routing({{"item_id", "GY-2"}}, {{"item_revision_id", "B"}},
               {{{"zr3_gxh", strings{"10"}}, {"zr3_lywl", strings{"A"}}}})
      .routing_mapping({"I.item_id=ITEM_CODE", "R.item_revision_id=REV",
                        "M.zr3_gxh=OPER_NO", "L.object_name=L_NAME"})
      .db(info_);
  db_->create_staging_table(kRoutingTable,
                            {"ITEM_CODE", "REV", "OPER_NO", "L_NAME"});
  host::server& server = load(fixture.text());
  host::handler_run run = run_routing(server);
  EXPECT_EQ(run.result, 0);
  const strings all = {"ITEM_CODE", "REV", "OPER_NO", "L_NAME"};
  // For GY-1 the log goes straight from the head to m_count:0: no dstr line, no "end form" and no
  // L list lines, although the mapping has both lists. The lines of GY-2 then follow "insert end"
  // without a line break.
  EXPECT_EQ(
      logs_.transfer(),
      gbk(routing_head(info_, 2) + "insert start\nm_count:0\ninsert end" +
          m_lines({"zr3_gxh"}) +
          l_lines("object_name", "zr3_lywl:A item found\nobject_name:甲") +
          row_lines(all, {{"GY-2", "B", "10", "甲"}}) + kRoutingTail));
  EXPECT_EQ(routing_rows(), stored_rows({{"GY-2", "B", "10", "甲"}}));
}

// A refused login (PostgreSQL) or a database file that cannot be made
// (SQLite): the call ends after the db_string line with 1.
TEST_P(RoutingTransferDb, ConnectionRefused) {
  db_info info = info_;
  info[3] = "Wr0ng-Pa55word-7731";
  // SQLite has no login that a wrong password could fail. It would create a missing file but not a
  // missing folder, so the path has to lead through one that does not exist.
  if (GetParam() == driver_kind::sqlite)
    info[4] = dir_.file("no-such-folder/staging.db");
  plant_fixture fixture({kRoutingHandler});
  fixture.routing({{"item_id", "GY-1"}}, {}, {{{"zr3_gxh", strings{"10"}}}})
      .routing_mapping({"M.zr3_gxh=OPER_NO"})
      .db(info);
  host::server& server = load(fixture.text());
  host::handler_run run = run_routing(server);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.console, "");
  // Nothing follows the db_string line, neither the connect line nor the closing lines, and no
  // target is read. The failure shows in the result, not on the console.
  EXPECT_EQ(logs_.transfer(), "start\n" + db_string_line(info));
}

// The database refuses one row; the rows after it and the next routing are
// still written, and the call ends with 0.
TEST_P(RoutingTransferDb, OneFailedInsertAmongSeveralRows) {
  db_->drop_table(kRoutingTable);
  // Made by hand because the refusal needs a check constraint on OPER_NO. The value 20 is the
  // middle one of the first routing's three, so there is a row before and a row after the refused
  // one.
  ASSERT_TRUE(db_->exec(
      "create table PROCESS_INFO_TABLE (batch_id varchar(20), "
      "status varchar(20), ITEM_CODE varchar(40), OPER_NO varchar(40) "
      "check (OPER_NO <> '20'))"));
  plant_fixture fixture({kRoutingHandler});
  fixture
      .routing({{"item_id", "GY-1"}}, {},
               {{{"zr3_gxh", strings{"10", "20", "30"}}}})
      .routing({{"item_id", "GY-2"}}, {}, {{{"zr3_gxh", strings{"40"}}}})
      .routing_mapping({"M.zr3_gxh=OPER_NO", "I.item_id=ITEM_CODE"})
      .db(info_);
  host::server& server = load(fixture.text());
  host::handler_run run = run_routing(server);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
  const strings columns = {"ITEM_CODE", "OPER_NO"};
  // The refused row keeps its length and statement lines and has the error and the cut reason
  // where the success line would be; m_count stays 3. The text is plain ASCII, so it needs no
  // gbk() before the comparison.
  EXPECT_EQ(
      reasons_cut(logs_.transfer()),
      routing_head(info_, 2) + m_lines({"zr3_gxh"}) +
          row_lines(columns, {{"GY-1", "10"}, {"GY-1", "20"}, {"GY-1", "30"}},
                    {false, true, false}) +
          m_lines({"zr3_gxh"}) + row_lines(columns, {{"GY-2", "40"}}) +
          kRoutingTail);
  EXPECT_EQ(routing_rows(),
            stored_rows({{"GY-1", "10"}, {"GY-1", "30"}, {"GY-2", "40"}}));
  // The uncut log is passed here, because the reason that reasons_cut removed above is what this
  // check needs.
  expect_check_refusal(logs_.transfer(), run, 1);
}

// The bundled example, pointed at the test database: two routings, the
// linked items' names and specifications in Chinese.
TEST_P(RoutingTransferDb, BundledExample) {
  const std::string text = read_file(std::string(DUDIV_SOURCE_DIR) +
                                     "/examples/routing-transfer.json");
  // Stops the test before an empty text is loaded as a plant, which would hide the real cause of
  // the failure.
  ASSERT_FALSE(text.empty());
  db_->create_staging_table(
      kRoutingTable,
      {"ROUTING_CODE", "ROUTING_NAME", "ROUTING_REV", "OPER_NO", "OPER_NAME",
       "WORK_CENTER", "MATERIAL_NAME", "MATERIAL_SPEC"});
  host::server& server = load(text);
  // Replaces the example's own database setting. It has to come after the load, which brings in
  // the example's preferences, and before the run, which reads them.
  server.set_preference("DuDivDbInfo", info_);
  host::handler_run run = run_routing(server);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
  const std::string frame = "车架工艺路线";
  const std::string wheel = "车轮工艺路线";
  // Operation 40 of GY-100 has two material names but one specification without a comma after it:
  // the second linked item yielded none. An empty value would have left a trailing comma.
  EXPECT_EQ(
      routing_rows(),
      stored_rows({
          {"GY-100", frame, "A", "10", "下料", "下料车间", "钢管", "Φ32×2"},
          {"GY-100", frame, "A", "20", "焊接", "焊接车间", "", ""},
          {"GY-100", frame, "A", "30", "喷漆", "涂装车间", "底漆,面漆（哑光）",
           "灰色 5kg,红色哑光 5kg"},
          {"GY-100", frame, "A", "40", "总装", "总装车间", "钢管,螺栓 M8",
           "Φ32×2"},
          {"GY-200", wheel, "B", "10", "冲压", "冲压车间", "钢板", "δ2 冷轧"},
          {"GY-200", wheel, "B", "20", "检验", "质检站", "", ""},
      }));
  // Two of the four targets are no routings.
  const std::string log = logs_.transfer();
  EXPECT_NE(log.find("att_count:4\ninsert start\n"), std::string::npos);
  // The last routing's "insert end" and the closing lines run together because no line break lies
  // between them.
  const std::string end = "insert endend insertend1";
  // Must be an assertion that stops the test: with a shorter log the unsigned subtraction below
  // would wrap round and substr would throw.
  ASSERT_GE(log.size(), end.size());
  EXPECT_EQ(log.substr(log.size() - end.size()), end);
}

// Each TEST_P above runs once per database of kEveryDatabase, with the driver kind as its
// parameter; ConnectionRefused branches on it.
INSTANTIATE_TEST_SUITE_P(Databases, RoutingTransferDb,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);

}  // namespace
}  // namespace dudiv::testing
