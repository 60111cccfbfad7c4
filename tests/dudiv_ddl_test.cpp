// `dudiv staging-ddl`: the statements for each dialect, and that what it
// prints makes tables into which the transfers write every row, on SQLite
// and PostgreSQL. Also how `dudiv run` counts the outcomes of each
// transfer's inserts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

// In the order in which staging-ddl prints its statements, so statements(...)[2] is the one for
// PROCESS_INFO_TABLE.
const char* const kTables[] = {"PART_INFO_TABLE", "BOM_TABLE",
                               "PROCESS_INFO_TABLE"};

// Parsed afresh on each call, so a test may change its copy. Malformed JSON throws and so fails
// the test.
json example(const std::string& name) {
  return json::parse(
      read_file(std::string(DUDIV_SOURCE_DIR) + "/examples/" + name));
}

// The statements of a staging-ddl output, each without its ";".
std::vector<std::string> statements(const std::string& ddl) {
  // The ";\n" goes, but the blank line between two statements stays as a leading newline of the
  // later one, which SQL ignores: "A;\n\nB;\n" gives "A" and "\nB".
  std::vector<std::string> out;
  std::size_t begin = 0;
  // begin moves past the terminator before the next search, so when the search finds nothing,
  // begin already marks the text left over.
  for (std::size_t end = ddl.find(";\n"); end != std::string::npos;
       begin = end + 2, end = ddl.find(";\n", begin)) {
    out.push_back(ddl.substr(begin, end - begin));
  }
  // With nothing left over, begin equals the length, for which substr gives "" and does not throw.
  // EXPECT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(ddl.substr(begin), "") << "text after the last statement";
  return out;
}

// One "rows (batch ...; N inserts, M failed...)" line per transfer run.
struct insert_counts {
  // Attempted inserts, the failed ones included; rows held back are not among them.
  int inserts;
  int failed;
};
// Gives the counts in the order of the report; a run without transfers gives an empty vector.
std::vector<insert_counts> reported_counts(const std::string& report) {
  // The closing parenthesis is left out of the pattern because a held-back count may follow: "rows
  // (batch 7; 2 inserts, 0 failed, 1 held back)" gives {2, 0}. The pattern is compiled once, on
  // the first call.
  static const std::regex line(
      R"(rows \(batch [^;]+; (\d+) inserts?, (\d+) failed)");
  std::vector<insert_counts> out;
  for (std::sregex_iterator it(report.begin(), report.end(), line), end;
       it != end; ++it) {
    out.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
  }
  return out;
}

// Mapping values that exercise every rule of the statements: list order
// (not preference order), a value that joins no list, an empty column name,
// a column named twice (also in another case, and a fixed column), a name
// that is no plain identifier (quotes of both dialects: no column, as the
// transfer refuses such a mapping), Chinese names, and the comma-joined
// child and linked-item columns.
json ddl_fixture() {
  // StatementsForEachDialect holds the result. The seven DuDivMapping values leave two columns: 单位
  // comes first here but after ITEM_CODE in the table, and item_code adds nothing, as ITEM_CODE
  // came before it. The six DuDivBomMapping values leave five columns, CX.bad being dropped, and
  // the four routing values give four.
  return json::parse(R"({
    "login": "zhangsan", "users": ["zhangsan"],
    "preferences": {
      "DuDivMapping": ["M.zr3_dw=单位", "I.item_id=ITEM_CODE", "i.x=IGNORED",
                       "R.item_revision_id=", "I.object_name=item_code",
                       "R.y=batch_id", "I.z=Col]\"x"],
      "DuDivBomMapping": ["B.bl_quantity=QTY", "CX.bad=BAD",
                          "CM.zr3_scbm=CHILD_DEPTS", "FI.item_id=PARENT_CODE",
                          "CB.bl_quantity=CHILD_QTYS",
                          "Bz.seq=SEQ"],
      "DuDivRoutingMapping": ["L.object_name=MAT", "M.zr3_gxh=OPER_NO",
                              "R.item_revision_id=REV", "I.item_id=CODE"]
    },
    "objects": {}
  })");
}

// GoogleTest makes a new object of this class for each test, so tests share no files. The members
// are public because expect_every_row_written, a free function, uses them too.
class DudivStagingDdl : public ::testing::Test {
 public:
  // The same name gives the same path, so a test that needs two documents at once must name them
  // differently.
  std::string fixture(const json& doc, const std::string& name = "f.json") {
    std::string path = dir_.file(name);
    write_file(path, doc.dump());
    return path;
  }
  outcome run(const std::vector<std::string>& args) {
    return run_dudiv(args, dir_.path());
  }
  // Checks with EXPECT because it returns a value: after a failure the caller still goes on with
  // whatever was printed. Any text on the error stream counts as a failure, even with status 0.
  std::string ddl(const std::string& fixture_path, const char* dialect) {
    outcome o = run({"staging-ddl", fixture_path, "--dialect", dialect});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    return o.out;
  }

  // Holds the fixtures, the output directories and the SQLite databases of one test.
  temp_dir dir_;
};

// Compares the whole output, so spacing, quoting and column order are pinned as well. Only SQL
// Server gives the comma-joined columns a type of their own, NVARCHAR(MAX), and only PostgreSQL
// turns the names to lower case.
TEST_F(DudivStagingDdl, StatementsForEachDialect) {
  const struct {
    std::vector<std::string> dialect;  // the arguments after FIXTURE
    const char* expected;
  } cases[] = {
      {{},
       "CREATE TABLE [PART_INFO_TABLE] (\n"
       "  [batch_id] INT,\n"
       "  [status] INT,\n"
       "  [ITEM_CODE] NVARCHAR(400),\n"
       "  [单位] NVARCHAR(400)\n"
       ");\n"
       "\n"
       "CREATE TABLE [BOM_TABLE] (\n"
       "  [batch_id] INT,\n"
       "  [status] INT,\n"
       "  [PARENT_CODE] NVARCHAR(400),\n"
       "  [CHILD_DEPTS] NVARCHAR(MAX),\n"
       "  [CHILD_QTYS] NVARCHAR(MAX),\n"
       "  [QTY] NVARCHAR(400),\n"
       "  [SEQ] NVARCHAR(400)\n"
       ");\n"
       "\n"
       "CREATE TABLE [PROCESS_INFO_TABLE] (\n"
       "  [batch_id] INT,\n"
       "  [status] INT,\n"
       "  [CODE] NVARCHAR(400),\n"
       "  [REV] NVARCHAR(400),\n"
       "  [OPER_NO] NVARCHAR(400),\n"
       "  [MAT] NVARCHAR(MAX)\n"
       ");\n"},
      {{"--dialect", "postgresql"},
       "CREATE TABLE \"part_info_table\" (\n"
       "  \"batch_id\" INTEGER,\n"
       "  \"status\" INTEGER,\n"
       "  \"item_code\" TEXT,\n"
       "  \"单位\" TEXT\n"
       ");\n"
       "\n"
       "CREATE TABLE \"bom_table\" (\n"
       "  \"batch_id\" INTEGER,\n"
       "  \"status\" INTEGER,\n"
       "  \"parent_code\" TEXT,\n"
       "  \"child_depts\" TEXT,\n"
       "  \"child_qtys\" TEXT,\n"
       "  \"qty\" TEXT,\n"
       "  \"seq\" TEXT\n"
       ");\n"
       "\n"
       "CREATE TABLE \"process_info_table\" (\n"
       "  \"batch_id\" INTEGER,\n"
       "  \"status\" INTEGER,\n"
       "  \"code\" TEXT,\n"
       "  \"rev\" TEXT,\n"
       "  \"oper_no\" TEXT,\n"
       "  \"mat\" TEXT\n"
       ");\n"},
      {{"--dialect", "sqlite"},
       "CREATE TABLE \"PART_INFO_TABLE\" (\n"
       "  \"batch_id\" INTEGER,\n"
       "  \"status\" INTEGER,\n"
       "  \"ITEM_CODE\" TEXT,\n"
       "  \"单位\" TEXT\n"
       ");\n"
       "\n"
       "CREATE TABLE \"BOM_TABLE\" (\n"
       "  \"batch_id\" INTEGER,\n"
       "  \"status\" INTEGER,\n"
       "  \"PARENT_CODE\" TEXT,\n"
       "  \"CHILD_DEPTS\" TEXT,\n"
       "  \"CHILD_QTYS\" TEXT,\n"
       "  \"QTY\" TEXT,\n"
       "  \"SEQ\" TEXT\n"
       ");\n"
       "\n"
       "CREATE TABLE \"PROCESS_INFO_TABLE\" (\n"
       "  \"batch_id\" INTEGER,\n"
       "  \"status\" INTEGER,\n"
       "  \"CODE\" TEXT,\n"
       "  \"REV\" TEXT,\n"
       "  \"OPER_NO\" TEXT,\n"
       "  \"MAT\" TEXT\n"
       ");\n"},
      {{"--dialect", "sqlserver"}, nullptr},  // the default, named
  };
  const std::string path = fixture(ddl_fixture());
  std::string default_output;
  for (const auto& c : cases) {
    std::vector<std::string> args{"staging-ddl", path};
    args.insert(args.end(), c.dialect.begin(), c.dialect.end());
    // The last argument is the dialect's name, which tells the cases apart in a failure message.
    SCOPED_TRACE(c.dialect.empty() ? "default" : c.dialect.back());
    outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // Kept for the last case, whose expected text is null: naming sqlserver must print the same as
    // naming no dialect. The case without arguments therefore has to run before it.
    if (c.dialect.empty()) default_output = o.out;
    EXPECT_EQ(o.out, c.expected != nullptr ? c.expected : default_output);
  }
}

// Without mapping preferences every table still has its two fixed columns.
TEST_F(DudivStagingDdl, TablesWithoutMappings) {
  // The document has no preferences key at all. With no mapped column after it, status must end
  // its line without a comma.
  EXPECT_EQ(ddl(fixture(json::parse(R"({"login": "a", "users": ["a"],
                                   "objects": {}})")),
                "sqlite"),
            "CREATE TABLE \"PART_INFO_TABLE\" (\n  \"batch_id\" INTEGER,\n"
            "  \"status\" INTEGER\n);\n\n"
            "CREATE TABLE \"BOM_TABLE\" (\n  \"batch_id\" INTEGER,\n"
            "  \"status\" INTEGER\n);\n\n"
            "CREATE TABLE \"PROCESS_INFO_TABLE\" (\n  \"batch_id\" INTEGER,\n"
            "  \"status\" INTEGER\n);\n");
}

// A refusal exits with 2, prints nothing on standard output, so no partial DDL can be taken for a
// result, and names the offending argument or file in its message.
TEST_F(DudivStagingDdl, RefusedCommandLines) {
  const std::string good = fixture(ddl_fixture());
  // Well-formed JSON with a key that is refused, so this case is about the content of a fixture
  // and not its syntax. It needs its own name to leave the good fixture in place.
  const std::string bad = fixture(json::parse(R"({"bogus": 1})"), "bad.json");
  const struct {
    std::vector<std::string> args;
    const char* named;  // what the message must mention
  } cases[] = {
      {{"staging-ddl"}, "FIXTURE"},
      {{"staging-ddl", good, "--dialect", "oracle"}, "oracle"},
      {{"staging-ddl", good, "--frobnicate"}, "--frobnicate"},
      {{"staging-ddl", bad}, "bad.json"},
      {{"staging-ddl", dir_.file("none.json")}, "none.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    outcome o = run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
  }
}

TEST_F(DudivStagingDdl, HelpGivesTheUsage) {
  outcome o = run({"staging-ddl", "--help"});
  EXPECT_EQ(o.status, 0);
  // Looked up as fragments, so the wording around them may change, but a line break inside one of
  // them would fail the test.
  for (const char* shown :
       {"dudiv staging-ddl FIXTURE [--dialect sqlserver|postgresql|sqlite]",
        "NVARCHAR(400)", "NVARCHAR(MAX)", "INTEGER", "lower case",
        "Exit status"}) {
    EXPECT_NE(o.out.find(shown), std::string::npos) << shown;
  }
}

// The examples' staging tables made from staging-ddl's output as it stands,
// then each example's transfers: every row is written.
void expect_every_row_written(DudivStagingDdl& test, const char* dialect,
                              const std::function<db_info(int)>& database) {
  const char* const examples[] = {"stock-transfer.json", "bom-transfer.json",
                                  "routing-transfer.json", "plant.json"};
  // Numbers the examples from 0 and keeps their databases, fixtures and output directories apart.
  // It is incremented at its last use, in the name of the output directory.
  int n = 0;
  for (const char* name : examples) {
    SCOPED_TRACE(name);
    db_info info = database(n);
    json doc = example(name);
    // staging-ddl and run both read this one document, so the tables are made from the mappings
    // that the transfers then use.
    doc["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
    const std::string path = test.fixture(doc, std::to_string(n) + name);
    {
      staging_db db(info);
      // ASSERT leaves only this function, which skips the remaining examples.
      ASSERT_TRUE(db.connected());
      // The database may still hold tables of an earlier example. Without the drop, CREATE TABLE
      // would fail, and old rows would spoil the row count below.
      for (const char* table : kTables) db.drop_table(table);
      for (const std::string& sql : statements(test.ddl(path, dialect)))
        ASSERT_TRUE(db.exec(sql));
    }

    const std::string out = test.dir_.file("out-" + std::to_string(n++));
    outcome o = test.run({"run", path, "--out", out});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string log = utf8(read_file(out + "/testlog.log"));
    // Status 0 does not show that the inserts worked: RunCountsEveryTransfersOutcomes has a run
    // that ends with 0 although its inserts all fail. Hence the search of the log.
    EXPECT_EQ(log.find("insert sql error"), std::string::npos) << log;
    EXPECT_EQ(log.find("insert error"), std::string::npos) << log;

    std::vector<insert_counts> counts = reported_counts(o.out);
    std::size_t transfers = 0;
    for (const std::string handler : doc["workflow"]["handlers"]) {
      // Adds 1 for a handler that is one of the three transfers and 0 for another; each transfer
      // must have reported one line of counts.
      transfers += handler == "zr_stock_send_erp" ||
                   handler == "zr_bom_send_erp" ||
                   handler == "zr_routing_send_erp";
    }
    EXPECT_EQ(counts.size(), transfers) << o.out;
    int inserts = 0;
    for (const insert_counts& c : counts) {
      // Without this, a transfer that wrote nothing would pass, as 0 failed inserts and 0 rows
      // agree with each other.
      EXPECT_GT(c.inserts, 0) << o.out;
      EXPECT_EQ(c.failed, 0) << o.out;
      inserts += c.inserts;
    }
    staging_db db(info);
    std::size_t rows = 0;
    // The names are unquoted here, so PostgreSQL folds them to lower case and finds the tables
    // that the DDL made under quoted lower-case names.
    for (const char* table : kTables)
      rows += db.rows(std::string("SELECT * FROM ") + table).size();
    EXPECT_EQ(rows, static_cast<std::size_t>(inserts));
  }
}

TEST_F(DudivStagingDdl, TransfersWriteEveryRowOnSqlite) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  // One file per example, staging-0.db to staging-3.db.
  expect_every_row_written(*this, "sqlite", [this](int n) {
    return sqlite_db_info(dir_.file("staging-" + std::to_string(n) + ".db"));
  });
}

TEST_F(DudivStagingDdl, TransfersWriteEveryRowOnPostgres) {
  DUDIV_REQUIRE(postgres_available(), "the test PostgreSQL server");
  // The number is ignored: the four examples use the same database one after another and rely on
  // the tables being dropped in between.
  expect_every_row_written(*this, "postgresql",
                           [](int) { return postgres_db_info(); });
}

// `dudiv run` counts the outcomes of every transfer alike, the routing
// transfer's (whose log lines differ) included, and rows held back for a
// missing ERP code.
TEST_F(DudivStagingDdl, RunCountsEveryTransfersOutcomes) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  const db_info info = sqlite_db_info(dir_.file("staging.db"));

  // Both fixtures point to the same database file, so the routing transfer can be run against
  // tables made for the stock mappings.
  json routing = example("routing-transfer.json");
  routing["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
  const std::string routing_path = fixture(routing, "routing.json");
  json stock = example("stock-transfer.json");
  stock["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
  // A value for which there is no ERP code, so the row that needs it is held back in the third
  // run.
  stock["objects"]["spindle-B-form"]["props"]["zr3_llfs"] = "没有这种领料方式";
  const std::string stock_path = fixture(stock, "stock.json");

  {
    staging_db db(info);
    ASSERT_TRUE(db.connected());
    for (const std::string& sql : statements(ddl(stock_path, "sqlite")))
      ASSERT_TRUE(db.exec(sql));
  }
  // PROCESS_INFO_TABLE as the stock fixture has it: no mapped column, so
  // every routing insert fails.
  outcome o = run({"run", routing_path, "--out", dir_.file("a")});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<insert_counts> counts = reported_counts(o.out);
  ASSERT_EQ(counts.size(), 1u) << o.out;
  // Taken from the run and not written as a number. The second run must attempt as many inserts,
  // which shows that failed ones are counted as inserts.
  const int routing_rows = counts[0].inserts;
  // With more than one row, all of them failing also shows that the transfer goes on after its
  // first failed insert.
  EXPECT_GT(routing_rows, 1);
  EXPECT_EQ(counts[0].failed, routing_rows);

  {
    staging_db db(info);
    db.drop_table("PROCESS_INFO_TABLE");
    // Only the third statement, PROCESS_INFO_TABLE, is run; the other two tables stay as the stock
    // fixture needs them for the last run.
    ASSERT_TRUE(db.exec(statements(ddl(routing_path, "sqlite"))[2]));
  }
  o = run({"run", routing_path, "--out", dir_.file("b")});
  ASSERT_EQ(o.status, 0) << o.err;
  counts = reported_counts(o.out);
  ASSERT_EQ(counts.size(), 1u) << o.out;
  EXPECT_EQ(counts[0].inserts, routing_rows);
  EXPECT_EQ(counts[0].failed, 0);
  EXPECT_NE(o.out.find("PROCESS_INFO_TABLE: " + std::to_string(routing_rows) +
                       " rows"),
            std::string::npos);

  o = run({"run", stock_path, "--out", dir_.file("c")});
  ASSERT_EQ(o.status, 0) << o.err;
  // The row held back is counted apart: it is neither an insert nor a failure.
  EXPECT_NE(o.out.find("2 inserts, 0 failed, 1 held back)"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("held back (no ERP code):\n    PART_INFO_TABLE: "),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find(": zr3_llfs=没有这种领料方式\n"), std::string::npos)
      << o.out;
}

// `dudiv run --json` on the example plant holds, per transfer, what the
// text shows: the rows of each table, the inserts, the failed inserts with
// their reasons and the held-back rows with their revisions; and the rows
// are those the staging database holds.
TEST_F(DudivStagingDdl, RunJsonHoldsWhatTheTextShows) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  const db_info info = sqlite_db_info(dir_.file("plant.db"));
  json plant = example("plant.json");
  plant["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
  // A value without ERP code holds one row back.
  plant["objects"]["spoke-A-form"]["props"]["zr3_llfs"] = "随便领";
  const std::string path = fixture(plant, "plant.json");
  const std::vector<std::string> ddl_statements =
      statements(ddl(path, "sqlite"));
  // Called before each of the two runs so that both start from the same empty tables and their
  // reports can be compared. A failed ASSERT leaves only the lambda, not the test.
  auto fresh_tables = [&] {
    staging_db db(info);
    ASSERT_TRUE(db.connected());
    for (const char* table : kTables) db.drop_table(table);
    for (const std::string& sql : ddl_statements) ASSERT_TRUE(db.exec(sql));
    // The routing table refuses one operation, so one insert fails.
    db.drop_table("PROCESS_INFO_TABLE");
    std::string routing = ddl_statements[2];
    // The statement has lost its ";", so its last ")" closes the column list. The constraint goes
    // in before it: "TEXT\n)" becomes "TEXT\n, CHECK (\"OPER_NO\" <> '30'))".
    routing.replace(routing.rfind(')'), 1, ", CHECK (\"OPER_NO\" <> '30'))");
    ASSERT_TRUE(db.exec(routing)) << routing;
  };

  fresh_tables();
  outcome text = run({"run", path, "--out", dir_.file("text")});
  ASSERT_EQ(text.status, 0) << text.err;
  fresh_tables();
  outcome as_json = run({"run", path, "--json", "--out", dir_.file("json")});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  // Ordered: a row's columns in the table's order.
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(as_json.out);

  // Totals over the runs, checked after the loop, so that the comparisons inside it cannot pass
  // merely because there was nothing to compare.
  std::size_t transfers = 0;
  std::size_t held = 0;
  std::size_t failed = 0;
  for (const nlohmann::ordered_json& r : doc["runs"]) {
    const std::string handler = r["handler"];
    // The text's section of this handler.
    const std::size_t begin = text.out.find("\n" + handler + " (");
    ASSERT_NE(begin, std::string::npos) << handler;
    // A section ends at the next blank line. For the last one the search may give npos, and substr
    // then takes the rest of the text.
    const std::string section =
        text.out.substr(begin, text.out.find("\n\n", begin + 1) - begin);
    // Only transfers have the key "rows"; for another handler the text must not speak of rows
    // either.
    if (!r.contains("rows")) {
      EXPECT_EQ(section.find("rows"), std::string::npos) << section;
      continue;
    }
    SCOPED_TRACE(handler);
    ++transfers;
    std::size_t stored = 0;
    for (const auto& [table, rows] : r["rows"].items()) {
      EXPECT_NE(section.find(table + ": " + std::to_string(rows.size()) +
                             (rows.size() == 1 ? " row\n" : " rows\n")),
                std::string::npos)
          << section;
      stored += rows.size();
    }
    const std::size_t inserts = r["inserts"];
    // Each insert either stored a row or failed, and rows held back are outside this sum.
    EXPECT_EQ(inserts, stored + r["failed"].size());
    std::string counts = "; " + std::to_string(inserts) + " inserts, " +
                         std::to_string(r["failed"].size()) + " failed";
    // The text leaves out the held-back count when it is zero, so the expected string gets it only
    // when there are such rows.
    if (!r["held_back"].empty())
      counts += ", " + std::to_string(r["held_back"].size()) + " held back";
    EXPECT_NE(section.find(counts + "):\n"), std::string::npos) << section;
    for (const auto& f : r["failed"]) {
      EXPECT_NE(section.find(f["table"].get<std::string>() + ": " +
                             f["sqlstate"].get<std::string>() + " " +
                             f["reason"].get<std::string>()),
                std::string::npos)
          << section;
      ++failed;
    }
    for (const auto& h : r["held_back"]) {
      EXPECT_NE(section.find(h["revision"].get<std::string>() + ": " +
                             h["property"].get<std::string>() + "=" +
                             h["value"].get<std::string>()),
                std::string::npos)
          << section;
      ++held;
    }
  }
  EXPECT_EQ(transfers, 3u);
  // The spoke's item row, which only the BOM transfer writes.
  EXPECT_EQ(held, 1u);
  // The operation 30 that the CHECK in fresh_tables refuses.
  EXPECT_EQ(failed, 1u);

  // The JSON's rows are what the database holds, in insert order.
  staging_db db(info);
  // The tables were last made anew just before the JSON run, so they hold the rows of that run
  // alone.
  for (const char* table : kTables) {
    std::vector<text_row> stored = db.table_rows(table);
    std::vector<nlohmann::ordered_json> reported;
    // Several transfers may write to one table, so its rows are gathered over the runs in their
    // order.
    for (const auto& r : doc["runs"])
      if (r.contains("rows") && r["rows"].contains(table))
        for (const auto& row : r["rows"][table]) reported.push_back(row);
    // Has to stop the test on a difference, because the loop below uses one index for both
    // vectors.
    ASSERT_EQ(reported.size(), stored.size()) << table;
    for (std::size_t k = 0; k < stored.size(); ++k) {
      std::size_t c = 0;
      // Walks the JSON row and the stored row side by side, which works only because ordered_json
      // keeps the columns' order; plain json would sort them by name. Null is compared as an
      // absent value, and a number by its digits.
      for (const auto& [column, value] : reported[k].items()) {
        ASSERT_LT(c, stored[k].size());
        // batch_id is a number in the JSON, as in batch_ids.
        EXPECT_EQ(value.is_null()     ? std::optional<std::string>()
                  : value.is_number() ? std::optional<std::string>(value.dump())
                                      : std::optional<std::string>(value),
                  stored[k][c++])
            << table << " row " << k << " " << column;
      }
    }
  }
}

}  // namespace
}  // namespace dudiv::testing
