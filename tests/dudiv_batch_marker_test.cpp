// The batch marker table in the commands: `dudiv staging-ddl` makes it for
// each dialect, `dudiv check` reports it missing and a DuDivOnFailure or
// DuDivBatchTable value the transfers would not take, and the table made
// takes every transfer's marker row on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

// Returns examples/plant.json with the given preferences put in. A preference named here replaces
// the plant's whole value list or is added; the rest stay as the file has them, so an empty object
// gives the plant unchanged.
json plant_with(const json& preferences) {
  json doc = json::parse(
      read_file(std::string(DUDIV_SOURCE_DIR) + "/examples/plant.json"));
  for (const auto& [name, values] : preferences.items())
    doc["preferences"][name] = values;
  return doc;
}

// The last statement of a staging-ddl output.
std::string last_statement(const std::string& ddl) {
  // Finds the last ";\n" and the one before it. The start is moved 3 on, past ";\n" and the blank
  // line between statements: in "A;\n\nB;\n" the breaks are found at 5 and 1, so the text from 4
  // on, "B;\n", is returned. The output must hold at least one statement.
  const std::size_t end = ddl.rfind(";\n");
  const std::size_t begin = ddl.rfind(";\n", end - 1);
  return ddl.substr(begin == std::string::npos ? 0 : begin + 3,
                    end + 2 - (begin == std::string::npos ? 0 : begin + 3));
}

class DudivBatchMarker : public ::testing::Test {
 protected:
  // Each call writes the same f.json, so a path from an earlier call then names the newer
  // document. A command that needs the earlier document has to run before the next call.
  std::string fixture(const json& doc) {
    const std::string path = dir_.file("f.json");
    write_file(path, doc.dump());
    return path;
  }
  outcome run(const std::vector<std::string>& args) {
    return run_dudiv(args, dir_.path());
  }
  temp_dir dir_;
};

TEST_F(DudivBatchMarker, StatementForEachDialect) {
  const std::string path =
      fixture(plant_with({{"DuDivBatchTable", {"ERP_Batch"}}}));
  const std::string columns[] = {
      "batch_id",  "handler",    "tables",      "inserts", "failed",
      "held_back", "started_at", "finished_at", "host",    "process_id"};
  // PostgreSQL folds the unquoted names of the inserts to lower case, so there the quoted name has
  // to be erp_batch to be reachable; the other two dialects keep the preference's spelling.
  const struct {
    const char* dialect;
    const char* table;
    const char* open;
    const char* close;
    const char* type;
  } cases[] = {{"sqlserver", "ERP_Batch", "[", "]", "NVARCHAR(400)"},
               {"postgresql", "erp_batch", "\"", "\"", "TEXT"},
               {"sqlite", "ERP_Batch", "\"", "\"", "TEXT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    const outcome o = run({"staging-ddl", path, "--dialect", c.dialect});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string expected =
        std::string("CREATE TABLE ") + c.open + c.table + c.close + " (\n";
    for (const std::string& column : columns)
      expected +=
          std::string("  ") + c.open + column + c.close + " " + c.type + ",\n";
    // Drops the ",\n" after the last column, since the closing line brings its own line break.
    expected.erase(expected.size() - 2);
    expected += "\n);\n";
    EXPECT_EQ(last_statement(o.out), expected) << o.out;
  }
  // Without the preference: the three staging tables alone.
  const outcome plain = run({"staging-ddl", fixture(plant_with(json::object())),
                             "--dialect", "sqlite"});
  // The plant must not set DuDivBatchTable itself, or this fixture would not be one without the
  // preference.
  EXPECT_EQ(plain.out.find("ERP_Batch"), std::string::npos);
}

TEST_F(DudivBatchMarker, CheckReportsValuesTheTransfersWouldNotTake) {
  // One wrong value for each of three preferences, so a single run has to report all of them. The
  // lines are searched for within the output, so other findings on the plant do not matter here.
  const std::string path =
      fixture(plant_with({{"DuDivOnFailure", {"halt"}},
                          {"DuDivBatchTable", {"erp batch"}},
                          {"DuDivStatementsPerRoundTrip", {"1001"}}}));
  const outcome o = run({"check", path});
  EXPECT_NE(o.out.find("DuDivStatementsPerRoundTrip: 1001: is not a whole "
                       "number from 1 to 1000; the transfers send one "
                       "statement per round trip\n"),
            std::string::npos)
      << o.out;
  // Both ends of the range and a value between them; 1001 above is the first whole number past the
  // upper end.
  for (const char* good : {"1", "100", "1000"}) {
    const outcome g =
        run({"check",
             fixture(plant_with({{"DuDivStatementsPerRoundTrip", {good}}}))});
    EXPECT_EQ(g.out.find("DuDivStatementsPerRoundTrip"), std::string::npos)
        << g.out;
  }
  // Still the output of the first run, although the loop above has since overwritten the fixture
  // file.
  EXPECT_NE(o.out.find("DuDivOnFailure: halt: is none of log, console and "
                       "stop; the transfers take log\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("DuDivBatchTable: erp batch: is not a plain "
                       "identifier; no batch marker is written\n"),
            std::string::npos)
      << o.out;
  for (const char* good : {"log", "console", "stop"}) {
    const outcome g =
        run({"check", fixture(plant_with({{"DuDivOnFailure", {good}}}))});
    EXPECT_EQ(g.out.find("DuDivOnFailure"), std::string::npos) << g.out;
  }
}

// Missing, the table is reported; made by staging-ddl's statement, it holds
// one marker row per transfer of the plant, none refused.
void marker_table_round_trip(driver_kind kind, const temp_dir& dir) {
  // An ASSERT that fails in here returns from this function alone, so the tests call it as their
  // last step.
  const bool sqlite = kind == driver_kind::sqlite;
  const db_info info =
      sqlite ? sqlite_db_info(dir.file("staging.db")) : postgres_db_info();
  const char* dialect = sqlite ? "sqlite" : "postgresql";
  const std::string path = dir.file("m.json");
  write_file(path,
             plant_with({{"DuDivBatchTable", {"ERP_BATCH"}},
                         {"DuDivDbInfo", json::parse(db_info_json(info))}})
                 .dump());
  staging_db db(info);
  ASSERT_TRUE(db.connected());
  // The staging tables anew, as staging-ddl makes them; the marker's not.
  const outcome tables =
      run_dudiv({"staging-ddl", path, "--dialect", dialect}, dir.path());
  ASSERT_EQ(tables.status, 0) << tables.err;
  // The PostgreSQL database outlives a test, so a marker table left by an earlier run has to go,
  // or the first check below would not find it missing.
  db.drop_table("ERP_BATCH");
  for (const char* table :
       {"PART_INFO_TABLE", "BOM_TABLE", "PROCESS_INFO_TABLE"})
    db.drop_table(table);
  for (std::size_t begin = 0, end = tables.out.find(";\n");
       end != std::string::npos;
       begin = end + 2, end = tables.out.find(";\n", begin)) {
    const std::string statement = tables.out.substr(begin, end - begin);
    // The statement is skipped under both spellings, as staging-ddl writes the name in lower case
    // for PostgreSQL.
    if (statement.find("ERP_BATCH") == std::string::npos &&
        statement.find("erp_batch") == std::string::npos) {
      ASSERT_TRUE(db.exec(statement));
    }
  }
  const std::vector<std::string> check = {"check", path};
  const outcome missing = run_dudiv(check, dir.path());
  // The finding names the table as the preference spells it, on PostgreSQL too.
  EXPECT_NE(missing.out.find(
                "DuDivBatchTable: ERP_BATCH: no such table in the staging "
                "database\n"),
            std::string::npos)
      << missing.out << missing.err;

  const outcome ddl =
      run_dudiv({"staging-ddl", path, "--dialect", dialect}, dir.path());
  // The marker's statement comes last in the output, after the three staging tables, which exist
  // by now.
  ASSERT_TRUE(db.exec(last_statement(ddl.out)));
  const outcome made = run_dudiv(check, dir.path());
  EXPECT_EQ(made.out.find("ERP_BATCH"), std::string::npos) << made.out;

  const outcome ran =
      run_dudiv({"run", path, "--out", dir.file("out")}, dir.path());
  ASSERT_EQ(ran.status, 0) << ran.err;
  // The 18 inserts of the BOM transfer are nine item rows and nine BOM rows, counted together over
  // its two tables. The batch id, times, host and process id differ from run to run and are left
  // out; the order by handler makes the rows comparable.
  EXPECT_EQ(
      db.rows("SELECT handler, tables, inserts, failed, held_back FROM "
              "ERP_BATCH ORDER BY handler"),
      (std::vector<text_row>{
          {"zr_bom_send_erp", "PART_INFO_TABLE,BOM_TABLE", "18", "0", "0"},
          {"zr_routing_send_erp", "PROCESS_INFO_TABLE", "4", "0", "0"},
          {"zr_stock_send_erp", "PART_INFO_TABLE", "3", "0", "0"}}));
}

TEST_F(DudivBatchMarker, MadeTableTakesTheMarkersOnSqlite) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  marker_table_round_trip(driver_kind::sqlite, dir_);
}

TEST_F(DudivBatchMarker, MadeTableTakesTheMarkersOnPostgres) {
  DUDIV_REQUIRE(postgres_available(), "the test PostgreSQL server");
  marker_table_round_trip(driver_kind::postgresql, dir_);
}

}  // namespace
}  // namespace dudiv::testing
