// DUDIV_ODBC_TRACE: every ODBC call of a run in the file, one well-formed
// line each, with no credential; a value cannot forge a line; a file that
// cannot be opened costs one line on standard error and fails nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "staging/erp_db.h"
#include "staging/odbc.h"
#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

const char* const kTables[] = {"PART_INFO_TABLE", "BOM_TABLE",
                               "PROCESS_INFO_TABLE"};
constexpr const char* kTransfers[] = {"zr_stock_send_erp", "zr_bom_send_erp",
                                      "zr_routing_send_erp"};

json plant() {
  std::ifstream in(std::string(DUDIV_SOURCE_DIR) + "/examples/plant.json");
  return json::parse(in);
}

// The staging tables the plant's mappings name, as `dudiv staging-ddl`
// writes them.
void make_tables(const db_info& info, driver_kind kind, const temp_dir& dir) {
  const std::string path = dir.file("plant-ddl.json");
  write_file(path, plant().dump());
  outcome ddl =
      run_dudiv({"staging-ddl", path, "--dialect",
                 kind == driver_kind::sqlite ? "sqlite" : "postgresql"},
                dir.path());
  ASSERT_EQ(ddl.status, 0) << ddl.err;
  staging_db db(info);
  ASSERT_TRUE(db.connected());
  for (const char* table : kTables) db.drop_table(table);
  std::size_t begin = 0;
  for (std::size_t end = ddl.out.find(";\n"); end != std::string::npos;
       begin = end + 2, end = ddl.out.find(";\n", begin)) {
    ASSERT_TRUE(db.exec(ddl.out.substr(begin, end - begin)));
  }
}

class StagingTrace : public ::testing::TestWithParam<driver_kind> {
 protected:
  void SetUp() override {
    if (GetParam() == driver_kind::postgresql)
      DUDIV_REQUIRE(postgres_available(), "the test PostgreSQL server");
    else
      DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  }
  // SQLite takes no credentials; given, they must not show either.
  db_info info() const {
    if (GetParam() == driver_kind::postgresql) return postgres_db_info();
    db_info values = sqlite_db_info(dir_.file("staging.db"));
    values[2] = "trace_user";
    values[3] = "Trace-Secret-93";
    return values;
  }
  temp_dir dir_;
};

// The plant's three transfers: one SQLExecDirect per statement the
// transfer log shows, one login and one disconnect per transfer, every
// handle freed, every line well-formed, neither the password nor the user
// id anywhere.
TEST_P(StagingTrace, PlantRunTracesEveryCallWithoutCredentials) {
  const db_info values = info();
  make_tables(values, GetParam(), dir_);
  const std::string path = dir_.file("odbc-trace.log");
  private_logs logs;
  {
    scoped_env trace("DUDIV_ODBC_TRACE", path.c_str());
    host::server& stand_in = load(plant().dump());
    stand_in.set_preference("DuDivDbInfo", values);
    for (const char* handler : kTransfers) {
      SCOPED_TRACE(handler);
      const host::handler_run run = stand_in.run_handler(handler);
      EXPECT_EQ(run.result, 0) << run.console;
    }
  }
  const std::string text = read_file(path);
  const std::vector<trace_line> lines = parse_trace(text);
  ASSERT_FALSE(lines.empty());
  std::map<std::string, int> calls;
  for (const trace_line& line : lines) ++calls[line.call];

  // SQLite takes the narrow calls under unixODBC, the wide ones on Windows.
  const int executed = calls["SQLExecDirect"] + calls["SQLExecDirectW"];
  std::size_t logged = 0;
  std::istringstream log(logs.transfer());
  for (std::string line; std::getline(log, line);)
    logged += line.rfind("insert sql:", 0) == 0;
  EXPECT_GT(logged, 0u);
  EXPECT_EQ(static_cast<std::size_t>(executed), logged);
  EXPECT_EQ(calls["SQLConnect"] + calls["SQLConnectW"] +
                calls["SQLDriverConnect"] + calls["SQLDriverConnectW"],
            3);
  EXPECT_EQ(calls["SQLDisconnect"], 3);
  EXPECT_EQ(calls["SQLAllocHandle"], calls["SQLFreeHandle"]);
  for (const trace_line& line : lines) {
    if (line.call.rfind("SQLExecDirect", 0) == 0) {
      EXPECT_EQ(line.result, "SQL_SUCCESS") << line.text;
    }
  }
  for (const std::string& value : {values[2], values[3]}) {
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(text.find(value), std::string::npos) << value;
    EXPECT_EQ(text.find(utf8(value)), std::string::npos) << value;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, StagingTrace,
                         ::testing::ValuesIn(kEveryDatabase));

class StagingTraceSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  }
  temp_dir dir_;
};

// A statement holding line breaks, a quote, a backslash and U+2028 stays on
// its line, escaped; a refused one carries its diagnostics.
TEST_F(StagingTraceSqlite, ValuesCannotForgeALine) {
  const std::string path = dir_.file("odbc-trace.log");
  const db_info values = sqlite_db_info(dir_.file("forge.db"));
  {
    scoped_env trace("DUDIV_ODBC_TRACE", path.c_str());
    staging::erp_db_connection db;
    ASSERT_EQ(staging::erp_db_connect(db, values[2], values[3],
                                      {values[0], values[4]}),
              0)
        << db.last_error().message;
    EXPECT_EQ(staging::erp_db_execute(
                  db, gbk("SELECT 'a\n2026-01-01T00:00:00.000+00:00 forged\r"
                          "\"\\'")),
              0);
    EXPECT_EQ(staging::erp_db_execute(db, "SELECT * FROM no_such_table"), 1);
    EXPECT_EQ(staging::erp_db_close(db), 0);
  }
  const std::vector<trace_line> lines = parse_trace(read_file(path));
  bool forged = false, refused = false;
  for (const trace_line& line : lines) {
    if (line.call.rfind("SQLExecDirect", 0) != 0) continue;
    if (line.arguments.find("forged") != std::string::npos) {
      forged = true;
      EXPECT_NE(line.arguments.find("'a\\n2026-01-01T00:00:00.000+00:00 "
                                    "forged\\r\\\"\\\\'\""),
                std::string::npos)
          << line.text;
    }
    if (line.arguments.find("no_such_table") != std::string::npos) {
      refused = true;
      EXPECT_EQ(line.result, "SQL_ERROR");
      EXPECT_NE(line.diagnostics.find("no such table"), std::string::npos)
          << line.text;
    }
  }
  EXPECT_TRUE(forged);
  EXPECT_TRUE(refused);
}

// A trace that cannot be opened (a folder): the connection works as without
// one, and standard error says so once.
TEST_F(StagingTraceSqlite, UnopenableFileFailsNothing) {
  const db_info values = sqlite_db_info(dir_.file("plain.db"));
  scoped_env trace("DUDIV_ODBC_TRACE", dir_.path().c_str());
  const captured_output output = capture_output([&] {
    for (int k = 0; k < 2; ++k) {
      staging::erp_db_connection db;
      EXPECT_EQ(staging::erp_db_connect(db, values[2], values[3],
                                        {values[0], values[4]}),
                0);
      EXPECT_EQ(staging::erp_db_execute(db, "SELECT 1"), 0);
      EXPECT_EQ(staging::erp_db_close(db), 0);
    }
  });
  EXPECT_EQ(output.out, "");
  const std::string line =
      std::string("duDiv: DUDIV_ODBC_TRACE names a file ") +
      "that cannot be opened for appending, " + dir_.path() +
      "; no ODBC call is traced\n";
  EXPECT_EQ(output.err, line);
}

}  // namespace
}  // namespace dudiv::testing
