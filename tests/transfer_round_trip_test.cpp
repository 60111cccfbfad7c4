// Several statements per round trip (DuDivStatementsPerRoundTrip), on each
// test database: the transfers' logs, rows, console and observer events
// are those of one statement per round trip, byte for byte; a row the
// database refuses costs no other row; PostgreSQL takes the statements in
// groups, SQLite one per call; a bad value of the preference is one
// console line and one statement per round trip. The same through FreeTDS
// is in staging_tds_test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "names/names.h"
#include "stand_in.h"
#include "support/handler_run.h"
#include "support/harness.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

constexpr const char* kTransfers[] = {"zr_stock_send_erp", "zr_bom_send_erp",
                                      "zr_routing_send_erp"};
constexpr const char* kTables[] = {"PART_INFO_TABLE", "BOM_TABLE",
                                   "PROCESS_INFO_TABLE"};
constexpr const char* kMappings[] = {"DuDivMapping", "DuDivBomMapping",
                                     "DuDivRoutingMapping"};
// The example plant's fourth part of the BOM transfer's nine, in the
// middle of its first group.
constexpr char kRefusedPart[] = "FK-300";

// What the three transfers of one run gave.
struct plant_run {
  std::string log;
  std::string console;
  std::vector<int> results;
  std::vector<std::vector<text_row>> rows;  // per table of kTables
  std::vector<std::string> failed;          // "<index> <sqlstate> <reason>"
  std::vector<std::string> counts;          // "<table> <sent> <failed>"
  std::size_t statements = 0;               // the inserts the log shows
  std::size_t executions = 0;               // SQLExecDirect calls traced
  std::size_t rollbacks = 0;                // SQLEndTran(SQL_ROLLBACK)
};

class RoundTrip : public staging_test {
 protected:
  json plant() const {
    json plant = json::parse(
        read_file(std::string(DUDIV_SOURCE_DIR) + "/examples/plant.json"));
    plant["preferences"]["DuDivDbInfo"] = info_;
    return plant;
  }

  // The staging tables of the plant's mappings, made anew; ITEM_CODE
  // refuses `refused` when given (a check constraint).
  void make_tables(const json& plant, const char* refused) {
    for (std::size_t t = 0; t < std::size(kTables); ++t) {
      db_->drop_table(kTables[t]);
      std::string sql = std::string("CREATE TABLE ") + kTables[t] +
                        "(batch_id integer, status integer";
      for (const std::string value : plant["preferences"][kMappings[t]]) {
        const std::string column = value.substr(value.find('=') + 1);
        sql += ", " + column + " varchar(200)";
        if (refused != nullptr && column == "ITEM_CODE")
          sql += std::string(" CHECK (ITEM_CODE <> '") + refused + "')";
      }
      ASSERT_TRUE(db_->exec(sql + ")"));
    }
  }

  plant_run run_plant(const std::optional<std::string>& per_trip,
                      const char* refused = nullptr) {
    json fixture = plant();
    if (per_trip)
      fixture["preferences"][names::kStatementsPerRoundTripPreference] = {
          *per_trip};
    make_tables(fixture, refused);
    plant_run out;
    private_logs logs;
    temp_dir dir;
    const std::string trace_path = dir.file("trace.log");
    {
      scoped_env trace("DUDIV_ODBC_TRACE", trace_path.c_str());
      host::server& server = load(fixture.dump());
      for (const char* handler : kTransfers) {
        SCOPED_TRACE(handler);
        const host::handler_run run = run_without_leaks(server, handler);
        out.results.push_back(run.result);
        out.console += run.console;
        for (const host::failed_statement& f : run.failed_statements)
          out.failed.push_back(std::string(handler) + " " +
                               std::to_string(f.index) + " " + f.sqlstate +
                               " " + f.reason);
        for (const host::statement_count& c : run.statements)
          out.counts.push_back(c.table + " " + std::to_string(c.sent) + " " +
                               std::to_string(c.failed));
      }
    }
    out.log = logs.transfer();
    for (std::size_t at = out.log.find("insert sql:"); at != std::string::npos;
         at = out.log.find("insert sql:", at + 1))
      ++out.statements;
    for (const trace_line& line : parse_trace(read_file(trace_path))) {
      out.executions += line.call.rfind("SQLExecDirect", 0) == 0;
      out.rollbacks += line.call == "SQLEndTran" &&
                       line.arguments.find("SQL_ROLLBACK") != std::string::npos;
    }
    for (const char* table : kTables)
      out.rows.push_back(db_->table_rows(table));
    return out;
  }
};

void expect_same(const plant_run& grouped, const plant_run& alone) {
  EXPECT_EQ(grouped.log, alone.log);
  EXPECT_EQ(grouped.console, alone.console);
  EXPECT_EQ(grouped.results, alone.results);
  EXPECT_EQ(grouped.rows, alone.rows);
  EXPECT_EQ(grouped.failed, alone.failed);
  EXPECT_EQ(grouped.counts, alone.counts);
}

// Groups of 100 (each table's rows in one), of 2 and of 4 (groups that
// end inside a table and at its last row): what every transfer logs,
// stores and reports is what one statement per round trip gives. On
// PostgreSQL fewer statements go to the driver than rows; on SQLite,
// which answers one statement per call, as many.
TEST_P(RoundTrip, SameAsOnePerRoundTrip) {
  const plant_run alone = run_plant(std::nullopt);
  ASSERT_GT(alone.statements, 20u) << alone.log;
  EXPECT_EQ(alone.executions, alone.statements);
  EXPECT_EQ(alone.failed, std::vector<std::string>{});
  for (const char* n : {"100", "2", "4", "1"}) {
    SCOPED_TRACE(n);
    const plant_run grouped = run_plant(std::string(n));
    expect_same(grouped, alone);
    EXPECT_EQ(grouped.rollbacks, 0u);
    if (GetParam() == driver_kind::postgresql && std::string(n) != "1") {
      EXPECT_LT(grouped.executions, alone.executions);
    } else {
      EXPECT_EQ(grouped.executions, alone.executions);
    }
  }
}

// One row refused in the middle of a group: every other row is stored,
// the refused one logs its own error and reason in its place, and nothing
// else differs from one statement per round trip. PostgreSQL's group is
// one transaction, rolled back and sent again statement by statement.
TEST_P(RoundTrip, RefusedRowCostsNoOther) {
  const plant_run alone = run_plant(std::nullopt, kRefusedPart);
  ASSERT_EQ(alone.failed.size(), 1u) << alone.log;
  const plant_run grouped = run_plant(std::string("100"), kRefusedPart);
  expect_same(grouped, alone);
  if (GetParam() == driver_kind::postgresql) {
    EXPECT_EQ(grouped.rollbacks, 1u);
    EXPECT_LT(grouped.executions, alone.executions);
  }
  // The refused row's lines: its statement, its error, its reason.
  std::vector<std::string> lines;
  std::istringstream log(grouped.log);
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  std::size_t at = 0;
  while (at < lines.size() &&
         (lines[at].rfind("insert sql:insert into PART_INFO_TABLE", 0) != 0 ||
          lines[at].find(std::string("'") + kRefusedPart + "'") ==
              std::string::npos))
    ++at;
  ASSERT_LT(at + 3, lines.size()) << grouped.log;
  EXPECT_EQ(lines[at + 1], "insert sql error");
  EXPECT_EQ(lines[at + 2].rfind("sql error reason:", 0), 0u);
  EXPECT_EQ(lines[at + 3].rfind("insert sql:", 0), 0u);
  EXPECT_EQ(logged_reasons(grouped.log).size(), 1u);
  // The BOM transfer's nine part rows less the refused one.
  std::size_t parts = 0;
  for (const text_row& row : grouped.rows[0])
    parts += row.size() > 2 && row[2] != kRefusedPart;
  EXPECT_EQ(grouped.rows[0].size(), alone.rows[0].size());
  EXPECT_EQ(parts, grouped.rows[0].size());
}

// Values that are not a whole number from 1 to 1000: one console line
// naming the value (escaped), and then one statement per round trip.
TEST_P(RoundTrip, BadValueIsOneConsoleLine) {
  const plant_run alone = run_plant(std::nullopt);
  struct bad_case {
    const char* value;
    const char* shown;
  };
  const bad_case cases[] = {
      {"0", "0"},       {"1001", "1001"},   {"-5", "-5"}, {"+5", "+5"},
      {" 100", " 100"}, {"1e2", "1e2"},     {"", ""},     {"ten", "ten"},
      {"5\n", "5\\n"},  {"99999", "99999"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.shown);
    const plant_run run = run_plant(std::string(c.value));
    const std::string line =
        std::string(names::kStatementsPerRoundTripPreference) + " value " +
        c.shown +
        " is not a whole number from 1 to 1000; the "
        "transfer sends one statement per round trip\n";
    EXPECT_EQ(run.console, line + line + line);
    EXPECT_EQ(run.log, alone.log);
    EXPECT_EQ(run.rows, alone.rows);
    EXPECT_EQ(run.executions, alone.executions);
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, RoundTrip,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);

}  // namespace
}  // namespace dudiv::testing
