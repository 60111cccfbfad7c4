// The item master transfer (zr_stock_send_erp) through the stand-in: the
// PART_INFO_TABLE rows in a real database, the transfer log bytes, the
// console and the accounting; and the ERP code tables it applies.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "names/names.h"
#include "stand_in.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"
#include "transfer/erp_code.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

// The match is exact. A known text with a blank before or after it, only part of it, or an empty
// text gives "-1". A property name in another case or with a trailing blank is not a coded
// property, so its value comes back unchanged, as zr3_cz's does; "-1" from zr3_cz is therefore an
// ordinary value.
TEST(ErpCode, Translation) {
  struct {
    const char* property;
    const char* display;  // UTF-8
    const char* code;     // UTF-8
  } const cases[] = {
      {"zr3_llfs", "直接领料", "0"},
      {"zr3_llfs", "间接领料", "1"},
      {"zr3_llfs", "直接领料 ", "-1"},
      {"zr3_llfs", " 直接领料", "-1"},
      {"zr3_llfs", "直接", "-1"},
      {"zr3_llfs", "", "-1"},
      {"zr3_llfs", "领用", "-1"},
      {"zr3_gylx", "入库倒冲", "1"},
      {"zr3_gylx", "虚拟机", "3"},
      {"zr3_gylx", "直接供应", "4"},
      {"zr3_gylx", "工序倒冲", "2"},
      {"zr3_gylx", "领用", "0"},
      {"zr3_gylx", "直接领料", "-1"},
      {"zr3_gylx", "", "-1"},
      {"ZR3_LLFS", "直接领料", "直接领料"},
      {"zr3_Llfs", "间接领料", "间接领料"},
      {"zr3_llfs ", "直接领料", "直接领料"},
      {"zr3_cz", "直接领料", "直接领料"},
      {"zr3_cz", "-1", "-1"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The table is UTF-8, so the input and the expected code both go through gbk(); the property
    // names are plain ASCII.
    EXPECT_EQ(transfer::translate_erp_code(c.property, gbk(c.display)),
              gbk(c.code))
        << c.property << " / " << c.display;
  }
}

// The statement of one PART_INFO_TABLE row of this call (values UTF-8).
std::string part_sql(const std::vector<std::string>& columns,
                     const std::vector<std::string>& row) {
  // columns and row are walked separately, so a row with fewer values than columns gives exactly
  // that mismatched statement, which RevisionWithoutMasterForm expects.
  std::string sql = "insert into PART_INFO_TABLE(batch_id,status";
  for (const std::string& column : columns) sql += "," + column;
  sql += ") values('" + std::string(kBatch) + "','0'";
  for (const std::string& value : row) {
    std::string quoted;
    // Doubles each single quote, SQL's escape inside a literal: P-1'00 becomes 'P-1''00'. Going
    // byte by byte is enough, as no byte of a multi-byte UTF-8 character equals a quote.
    for (char c : value)
      quoted += c == '\'' ? std::string("''") : std::string(1, c);
    sql += ",'" + quoted + "'";
  }
  return sql + ")";
}

// Runs against each entry of kEveryDatabase; db_, info_ and logs_ come from staging_test. A test
// creates the table, fills a plant_fixture, calls run_ok and then compares the log and the stored
// rows.
class StockTransfer : public staging_test {
 protected:
  // Runs the handler once on `fixture`; expects result 0 and no console.
  host::handler_run run_ok(const plant_fixture& fixture) {
    // The fixture becomes text here, so targets, mapping and database must be set before the call.
    host::server& server = load(fixture.text());
    host::handler_run run = run_stock(server);
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which does not
    // compile in a function that returns one.
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.console, "");
    return run;
  }
};

// What a row is made of: item, revision and master-form values in list
// order, each the first display value, M values through the code tables.
TEST_P(StockTransfer, RowValues) {
  // A case has two expected orders: pairs follows the preference and appears in the log head,
  // columns follows the I, R, M lists and appears in the statement. The values of a row go by
  // columns.
  struct row_case {
    const char* what;
    std::function<void(plant_fixture&)> parts;
    values mapping;
    std::vector<std::pair<std::string, std::string>> pairs;
    values columns;
    std::vector<values> rows;  // stored and logged, UTF-8
  };
  const std::vector<row_case> cases = {
      {"lists in I, R, M order whatever the preference order",
       [](plant_fixture& f) {
         // The preference names CZ, ITEM_CODE, REV and the log head keeps that; the statement has
         // ITEM_CODE, REV, CZ.
         f.target_part({{"item_id", "P-100"}}, {{"item_revision_id", "A"}},
                       json{{"zr3_cz", "Q235"}});
       },
       {"M.zr3_cz=CZ", "I.item_id=ITEM_CODE", "R.item_revision_id=REV"},
       {{"zr3_cz", "CZ"},
        {"item_id", "ITEM_CODE"},
        {"item_revision_id", "REV"}},
       {"ITEM_CODE", "REV", "CZ"},
       {{"P-100", "A", "Q235"}}},
      {"two revisions and a dataset, from a sub-task",
       [](plant_fixture& f) {
         // The dataset gives no row and is not counted: rows_head gets 2.
         f.target_part({{"item_id", "P-100"}}, {})
             .other_target("Dataset")
             .target_part({{"item_id", "P-200"}}, {})
             .task("sub");
       },
       {"I.item_id=ITEM_CODE"},
       {{"item_id", "ITEM_CODE"}},
       {"ITEM_CODE"},
       {{"P-100"}, {"P-200"}}},
      {"a multi-valued R property gives its first value",
       [](plant_fixture& f) {
         f.target_part({}, {{"zr3_gg", json::array({"a", "b"})}});
       },
       {"R.zr3_gg=GG"},
       {{"zr3_gg", "GG"}},
       {"GG"},
       {{"a"}}},
      {"an I property the item lacks, a null one and a failing one",
       [](plant_fixture& f) {
         // The three values that cannot be had become '' and keep their places, so P-100 still
         // lands in the fourth column.
         f.target_part({{"item_id", "P-100"},
                        {"object_desc", nullptr},
                        {"zr3_dw", {{"fail", 38015}}}},
                       {});
       },
       {"I.object_name=NAME", "I.object_desc=DESCR", "I.zr3_dw=DW",
        "I.item_id=ITEM_CODE"},
       {{"object_name", "NAME"},
        {"object_desc", "DESCR"},
        {"zr3_dw", "DW"},
        {"item_id", "ITEM_CODE"}},
       {"NAME", "DESCR", "DW", "ITEM_CODE"},
       {{"", "", "", "P-100"}}},
      {"the display form, not the stored one",
       [](plant_fixture& f) {
         // The two forms differ, so a read of the stored value would show up as kg.
         f.target_part({},
                       {{"zr3_dw", {{"display", "千克"}, {"stored", "kg"}}}});
       },
       {"R.zr3_dw=DW"},
       {{"zr3_dw", "DW"}},
       {"DW"},
       {{"千克"}}},
      {"zr3_llfs and zr3_gylx become codes, other M values stay",
       [](plant_fixture& f) {
         // zr3_bz carries a text the zr3_llfs table knows, then a literal "-1". Both arrive
         // untouched: the property decides on translation, and "-1" from an uncoded property does
         // not hold the row back.
         f.target_part({}, {},
                       json{{"zr3_llfs", "直接领料"},
                            {"zr3_gylx", "工序倒冲"},
                            {"zr3_bz", "直接领料"}})
             .target_part({}, {},
                          json{{"zr3_llfs", "间接领料"},
                               {"zr3_gylx", "领用"},
                               {"zr3_bz", "-1"}});
       },
       {"M.zr3_llfs=LLFS", "M.zr3_gylx=GYLX", "M.zr3_bz=BZ"},
       {{"zr3_llfs", "LLFS"}, {"zr3_gylx", "GYLX"}, {"zr3_bz", "BZ"}},
       {"LLFS", "GYLX", "BZ"},
       {{"0", "2", "直接领料"}, {"1", "0", "-1"}}},
      {"a zr3_llfs or zr3_gylx without value, empty, failing or missing "
       "is empty, untranslated",
       [](plant_fixture& f) {
         // Translating "" would give "-1" (see ErpCode, Translation), and a value without a code
         // holds its row back. All five rows are written because an empty value skips the code
         // tables.
         f.target_part({}, {}, json{{"zr3_llfs", nullptr}, {"zr3_gylx", ""}})
             .target_part({}, {}, json{{"zr3_llfs", json::array()}})
             .target_part({}, {}, json{{"zr3_llfs", ""}, {"zr3_gylx", nullptr}})
             .target_part({}, {}, json{{"zr3_llfs", {{"fail", 38015}}}})
             .target_part({}, {}, json::object());
       },
       {"M.zr3_llfs=LLFS", "M.zr3_gylx=GYLX"},
       {{"zr3_llfs", "LLFS"}, {"zr3_gylx", "GYLX"}},
       {"LLFS", "GYLX"},
       {{"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}}},
      {"Chinese text and quotes reach the table as they are",
       [](plant_fixture& f) {
         f.target_part({{"object_name", "支架's \"左\""}}, {});
       },
       {"I.object_name=NAME"},
       {{"object_name", "NAME"}},
       {"NAME"},
       {{"支架's \"左\""}}},
      {"values that join no list are logged only",
       [](plant_fixture& f) {
         // Only "Item.item_id=ITEM_CODE" reaches the statement, although its prefix is longer than
         // I; the lower-case i, the empty value and X join no list. "X.a.b=C=D" is split at its
         // first dot and its first equals sign, into "a.b" and "C=D".
         f.target_part({{"item_id", "P-100"}}, {});
       },
       {"i.item_id=LOWER", "", "Item.item_id=ITEM_CODE", "X.a.b=C=D"},
       {{"item_id", "LOWER"},
        {"", ""},
        {"item_id", "ITEM_CODE"},
        {"a.b", "C=D"}},
       {"ITEM_CODE"},
       {{"P-100"}}},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Created again for each case, since part_rows() is compared with this case's rows alone.
    db_->create_staging_table("PART_INFO_TABLE", c.columns);
    // The log is compared whole, so each case needs one without the text of the case before.
    private_logs logs;
    plant_fixture fixture({kStockHandler});
    c.parts(fixture);
    fixture.mapping(c.mapping).db(info_);
    run_ok(fixture);

    std::string log = connected_head(info_, c.pairs) + rows_head(c.rows.size());
    std::vector<text_row> rows;
    for (const values& row : c.rows) {
      log += insert_lines(part_sql(c.columns, row), true);
      rows.push_back(stored(row));
    }
    EXPECT_EQ(logs.transfer(), gbk(log + "end"));
    EXPECT_EQ(part_rows(), rows);
  }
}

TEST_P(StockTransfer, StatementTextByteForByte) {
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE", "LLFS"});
  plant_fixture fixture({kStockHandler});
  fixture
      .target_part({{"item_id", "P-1'00"}}, {}, json{{"zr3_llfs", "直接领料"}})
      .mapping(values{"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS"})
      .db(info_);
  run_ok(fixture);
  const std::string log = logs_.transfer();
  // Written out by hand where the other tests use part_sql, so a quoting mistake that part_sql
  // shared with the handler would still show here.
  const std::string sql =
      "insert sql:insert into PART_INFO_TABLE(batch_id,status,ITEM_CODE,LLFS) "
      "values('1700000000','0','P-1''00','0') start\n";
  EXPECT_NE(log.find(sql), std::string::npos) << log;
  EXPECT_EQ(part_rows(), std::vector<text_row>{stored({"P-1'00", "0"})});
}

// A revision without master form gives no M value; the database refuses
// its statement and the other rows are written.
TEST_P(StockTransfer, RevisionWithoutMasterForm) {
  const values columns = {"ITEM_CODE", "LLFS"};
  db_->create_staging_table("PART_INFO_TABLE", columns);
  plant_fixture fixture({kStockHandler});
  // std::nullopt means no master form at all, unlike the empty object in RowValues, where the form
  // exists and a missing property still gives ''.
  fixture
      .target_part({{"item_id", "P-100"}}, {}, json{{"zr3_llfs", "直接领料"}})
      .target_part({{"item_id", "P-200"}}, {}, std::nullopt)
      .target_part({{"item_id", "P-300"}}, {}, json{{"zr3_llfs", "间接领料"}})
      .mapping(values{"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS"})
      .db(info_);
  // A refused statement does not fail the handler: run_ok still expects result 0 and an empty
  // console.
  run_ok(fixture);
  // The P-200 statement names four columns, batch_id and status included, but has three values.
  // The reason for its refusal is the database's own wording, so reasons_cut takes it out before
  // the exact comparison.
  EXPECT_EQ(
      reasons_cut(logs_.transfer()),
      connected_head(info_, {{"item_id", "ITEM_CODE"}, {"zr3_llfs", "LLFS"}}) +
          rows_head(3) + insert_lines(part_sql(columns, {"P-100", "0"}), true) +
          insert_lines(part_sql(columns, {"P-200"}), false) +
          insert_lines(part_sql(columns, {"P-300", "1"}), true) + "end");
  EXPECT_EQ(part_rows(), (std::vector<text_row>{stored({"P-100", "0"}),
                                                stored({"P-300", "1"})}));
  // More columns than values: the database's words, whatever they are,
  // name the columns.
  const std::vector<std::string> reasons = logged_reasons(logs_.transfer());
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find("column"), std::string::npos) << reasons[0];
}

// Without DuDivMapping (absent, or no values) every row holds the batch id
// and the status alone.
TEST_P(StockTransfer, NoMapping) {
  for (const std::optional<values>& mapping :
       {std::optional<values>(), std::optional<values>(values{})}) {
    // Tests whether the optional holds a list, not whether that list is empty.
    SCOPED_TRACE(mapping ? "no values" : "no preference");
    db_->create_staging_table("PART_INFO_TABLE", {});
    private_logs logs;
    plant_fixture fixture({kStockHandler});
    fixture.target_part({{"item_id", "P-100"}}, {})
        .target_part({{"item_id", "P-200"}}, {});
    fixture.preference("DuDivMapping", mapping).db(info_);
    run_ok(fixture);
    // Without mapped columns both statements read the same, yet one is still sent for each
    // revision.
    EXPECT_EQ(logs.transfer(), connected_head(info_, {}) + rows_head(2) +
                                   insert_lines(part_sql({}, {}), true) +
                                   insert_lines(part_sql({}, {}), true) +
                                   "end");
    EXPECT_EQ(part_rows(), (std::vector<text_row>{stored({}), stored({})}));
  }
}

// A zr3_llfs or zr3_gylx value the code tables do not hold: the row never
// reaches the database, the log says why, the other rows go on.
TEST_P(StockTransfer, ValueWithoutErpCodeHoldsItsRowBack) {
  const values columns = {"ITEM_CODE", "LLFS", "GYLX"};
  db_->create_staging_table("PART_INFO_TABLE", columns);
  plant_fixture fixture({kStockHandler});
  // P-100 translates to 0 and 3. P-200 has no code for either property. P-300 has code 1 for
  // zr3_llfs, but its zr3_gylx text is known only to the zr3_llfs table.
  fixture
      .target_part({{"item_id", "P-100"}}, {},
                   json{{"zr3_llfs", "直接领料"}, {"zr3_gylx", "虚拟机"}})
      .target_part({{"item_id", "P-200"}},
                   {{"object_string", "P-200/A;1-支架"}},
                   json{{"zr3_llfs", "自制"}, {"zr3_gylx", "外协"}})
      .target_part({{"item_id", "P-300"}}, {},
                   json{{"zr3_llfs", "间接领料"}, {"zr3_gylx", "直接领料"}})
      .mapping(
          values{"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS", "M.zr3_gylx=GYLX"})
      .db(info_);
  const host::handler_run run = run_ok(fixture);
  // One skipped line per row: P-200 is reported for zr3_llfs, the first of its two values without
  // a code, and zr3_gylx=外协 is not mentioned.
  EXPECT_EQ(
      logs_.transfer(),
      gbk(connected_head(info_, {{"item_id", "ITEM_CODE"},
                                 {"zr3_llfs", "LLFS"},
                                 {"zr3_gylx", "GYLX"}}) +
          rows_head(3) +
          insert_lines(part_sql(columns, {"P-100", "0", "3"}), true) +
          "insert sql skipped: no ERP code for zr3_llfs=自制, revision "
          "P-200/A;1-支架\n" +
          // A revision whose object_string is not delivered: empty.
          "insert sql skipped: no ERP code for zr3_gylx=直接领料, revision \n" +
          "end"));
  EXPECT_EQ(part_rows(), std::vector<text_row>{stored({"P-100", "0", "3"})});
  ASSERT_EQ(run.held_back.size(), 2u);
  EXPECT_EQ(run.held_back[0].revision, gbk("P-200/A;1-支架"));
  EXPECT_EQ(run.held_back[0].property, "zr3_llfs");
  EXPECT_EQ(run.held_back[0].value, gbk("自制"));
  EXPECT_EQ(run.held_back[0].table, "PART_INFO_TABLE");
  EXPECT_EQ(run.held_back[0].batch_id, kCallSeconds);
  // Rows held back count neither as sent nor as failed, so only P-100 is counted.
  ASSERT_EQ(run.statements.size(), 1u);
  EXPECT_EQ(run.statements[0].sent, 1u);
  EXPECT_EQ(run.statements[0].failed, 0u);
}

// A site's own codes: the preference's table for the property it names
// (built-in texts it leaves out have no code then), the built-in table for
// the one it does not, a malformed value logged and left out.
TEST_P(StockTransfer, SiteErpCodesTranslateTheirProperty) {
  const values columns = {"ITEM_CODE", "LLFS", "GYLX"};
  db_->create_staging_table("PART_INFO_TABLE", columns);
  plant_fixture fixture({kStockHandler});
  // The preference gives zr3_llfs the codes 虚拟件=2 and 间接领料=1, so P-200's 直接领料, "0" in the built-in
  // table, has none and its row is held back. zr3_gylx is not named there, so 虚拟机 is still 3;
  // P-300's empty value stays empty.
  fixture
      .target_part({{"item_id", "P-100"}}, {},
                   json{{"zr3_llfs", "虚拟件"}, {"zr3_gylx", "虚拟机"}})
      .target_part({{"item_id", "P-200"}},
                   {{"object_string", "P-200/A;1-支架"}},
                   json{{"zr3_llfs", "直接领料"}, {"zr3_gylx", "领用"}})
      .target_part({{"item_id", "P-300"}}, {},
                   json{{"zr3_llfs", "间接领料"}, {"zr3_gylx", ""}})
      .mapping(
          values{"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS", "M.zr3_gylx=GYLX"})
      .preference(names::kErpCodesPreference,
                  values{"zr3_llfs:虚拟件=2", "zr3_llfs:间接领料",
                         "zr3_llfs:间接领料=1"})
      .db(info_);
  const host::handler_run run = run_ok(fixture);
  std::string head = connected_head(
      info_,
      {{"item_id", "ITEM_CODE"}, {"zr3_llfs", "LLFS"}, {"zr3_gylx", "GYLX"}});
  const std::string connected = "success connect to db\n";
  // The complaint comes right after the connect line, so it is inserted there into the usual head.
  // Values are numbered from 0: value 1 is the second entry.
  head.insert(head.find(connected) + connected.size(),
              "DuDivErpCodes value 1 left out (no '=' before the code): "
              "zr3_llfs:间接领料\n");
  EXPECT_EQ(
      logs_.transfer(),
      gbk(head + rows_head(3) +
          insert_lines(part_sql(columns, {"P-100", "2", "3"}), true) +
          "insert sql skipped: no ERP code for zr3_llfs=直接领料, revision "
          "P-200/A;1-支架\n" +
          insert_lines(part_sql(columns, {"P-300", "1", ""}), true) + "end"));
  EXPECT_EQ(part_rows(), (std::vector<text_row>{stored({"P-100", "2", "3"}),
                                                stored({"P-300", "1", ""})}));
  ASSERT_EQ(run.held_back.size(), 1u);
  EXPECT_EQ(run.held_back[0].value, gbk("直接领料"));
}

INSTANTIATE_TEST_SUITE_P(Databases, StockTransfer,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);

// The example plant as `dudiv run` takes it, with its database pointed at a
// SQLite file of the test's own.
TEST(StockTransferExample, PlantFixtureOnSqlite) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  const std::string path =
      std::string(DUDIV_SOURCE_DIR) + "/examples/stock-transfer.json";
  std::ifstream in(path);
  // Stops here when the file cannot be opened; json::parse would throw on the unreadable stream.
  ASSERT_TRUE(in) << path;
  const json example = json::parse(in);

  // A plain TEST has no staging_test behind it, so folder, logs, clock and database are made here.
  // Locals go in reverse order: db is destroyed before the folder that holds its file.
  temp_dir dir;
  private_logs logs;
  fixed_clock clock(kCallSeconds);
  const db_info info = sqlite_db_info(dir.file("staging.db"));
  staging_db db(info);
  ASSERT_TRUE(db.connected());
  db.create_staging_table(
      "PART_INFO_TABLE",
      {"ITEM_CODE", "ITEM_NAME", "REVISION", "LLFS", "GYLX", "UNIT"});

  host::server& server = load(example.dump());
  // Must stand between load(), which gives the server, and run_stock(), which needs the database.
  server.set_preference("DuDivDbInfo", info);
  host::handler_run run = run_stock(server);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");

  const values columns = {"ITEM_CODE", "ITEM_NAME", "REVISION",
                          "UNIT",      "LLFS",      "GYLX"};
  // The last two values are codes already: "1" and "4" are what 间接领料 and 直接供应 translate to.
  const std::vector<values> rows = {
      {"ZR-1001", "机架", "A", "件", "0", "1"},
      {"ZR-1002", "主轴", "B", "件", "1", "4"},
      {"ZR-1003", "轴承座", "A", "套", "0", "2"},
  };
  std::string log = connected_head(info, {{"item_id", "ITEM_CODE"},
                                          {"object_name", "ITEM_NAME"},
                                          {"item_revision_id", "REVISION"},
                                          {"zr3_dw", "UNIT"},
                                          {"zr3_llfs", "LLFS"},
                                          {"zr3_gylx", "GYLX"}}) +
                    rows_head(rows.size());
  std::vector<text_row> stored_rows;
  for (const values& row : rows) {
    log += insert_lines(part_sql(columns, row), true);
    stored_rows.push_back(stored(row));
  }
  EXPECT_EQ(logs.transfer(), gbk(log + "end"));
  // The table was made with its columns in another order than the
  // statements name them.
  std::vector<text_row> read = db.rows(
      "select batch_id,status,ITEM_CODE,ITEM_NAME,REVISION,UNIT,LLFS,GYLX "
      "from PART_INFO_TABLE");
  EXPECT_EQ(read, stored_rows);
}

}  // namespace
}  // namespace dudiv::testing
