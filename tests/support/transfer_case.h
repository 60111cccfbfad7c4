// What the transfer suites share: a test on the staging database of each
// kind, the item master transfer's run and the fixed lines of its transfer
// log. Their fixtures come from plant_fixture. For the test suites only;
// a staging_test owns its database client, logs and clock.
#ifndef DUDIV_TESTS_SUPPORT_TRANSFER_CASE_H_
#define DUDIV_TESTS_SUPPORT_TRANSFER_CASE_H_

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "stand_in.h"
#include "support/handler_run.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/staging_env.h"

namespace dudiv::testing {

inline constexpr char kStockHandler[] = "zr_stock_send_erp";
inline constexpr long long kCallSeconds = 1700000000;
inline constexpr char kBatch[] = "1700000000";

// Runs the item master transfer through run_without_leaks; it is an action.
inline host::handler_run run_stock(host::server& server) {
  host::handler_run run = run_without_leaks(server, kStockHandler);
  EXPECT_EQ(run.kind, host::handler_kind::action);
  return run;
}

// ---- transfer log lines (UTF-8; convert with gbk()) -------------------

inline std::string db_string_line(const db_info& info) {
  return "db_string=Provider=SQLOLEDB.1;Persist Security Info=True;"
         "Initial Catalog=" +
         info.at(4) + ";Data Source=" + info.at(0) + "\n";
}

// From "start\n" to the mapping lines of a call that connects; `pairs`
// holds the property and column name read from each mapping value.
inline std::string connected_head(
    const db_info& info,
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string log =
      "start\n" + db_string_line(info) + "success connect to db\n";
  for (const auto& [property, column] : pairs)
    log += "dstr:" + property + "\nestr:" + column + "\n";
  return log;
}

inline std::string rows_head(std::size_t rows) {
  return "ivvec.size():" + std::to_string(rows) +
         "\ninsert start\nbatch_id:" + kBatch + "\n";
}

// A call whose statement number `failed` (from 0) alone was refused by a
// check constraint: one reason line "<SQLSTATE> <message>", naming the
// check, on one line; the observer saw the same refusal.
inline void expect_check_refusal(const std::string& log,
                                 const host::handler_run& run,
                                 std::size_t failed) {
  const std::vector<std::string> reasons = logged_reasons(log);
  ASSERT_EQ(reasons.size(), 1u) << log;
  const std::string& reason = reasons[0];
  ASSERT_GT(reason.size(), 6u);
  EXPECT_EQ(reason[5], ' ') << reason;
  std::string lower;
  for (char c : reason)
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  EXPECT_NE(lower.find("check"), std::string::npos) << reason;
  ASSERT_EQ(run.failed_statements.size(), 1u);
  EXPECT_EQ(run.failed_statements[0].index, failed);
  EXPECT_EQ(
      run.failed_statements[0].sqlstate + " " + run.failed_statements[0].reason,
      reason);
}

inline std::string insert_lines(const std::string& sql, bool success) {
  return "insert sql:" + sql + " start\n" +
         (success ? "insert sql success\n"
                  : std::string("insert sql error\n") + kReasonCut);
}

// ---- the staging database of each kind --------------------------------

// A suite's name for each kind: "PostgreSQL", "SQLite".
inline std::string driver_kind_test_name(
    const ::testing::TestParamInfo<driver_kind>& param) {
  return staging::driver_kind_name(param.param);
}

// The DuDivDbInfo of the test database of `kind` (postgresql or sqlite;
// SQLite: a file in `dir`), or false with *missing naming what is not
// there.
inline bool test_database(driver_kind kind, const temp_dir& dir, db_info* info,
                          const char** missing) {
  if (kind == driver_kind::postgresql) {
    *missing = "the test PostgreSQL server";
    if (!postgres_available()) return false;
    *info = postgres_db_info();
  } else {
    *missing = "the SQLite ODBC driver";
    if (!sqlite_available()) return false;
    *info = sqlite_db_info(dir.file("staging.db"));
  }
  return true;
}

// A test on one database: its DuDivDbInfo, a client of the test's own, the
// batch-id clock and private logs. SQLite gets a file of the test's own.
class staging_test : public ::testing::TestWithParam<driver_kind> {
 protected:
  void SetUp() override {
    const char* missing = "";
    DUDIV_REQUIRE(test_database(GetParam(), dir_, &info_, &missing), missing);
    db_ = std::make_unique<staging_db>(info_);
    ASSERT_TRUE(db_->connected());
  }

  std::vector<text_row> part_rows() {
    return db_->table_rows("PART_INFO_TABLE");
  }

  temp_dir dir_;
  private_logs logs_;
  fixed_clock clock_{kCallSeconds};
  db_info info_;
  std::unique_ptr<staging_db> db_;
};

// A stored PART_INFO_TABLE row of this call: batch id, status, `values`.
inline text_row stored(const std::vector<std::string>& values) {
  text_row row = {std::string(kBatch), std::string("0")};
  for (const std::string& value : values) row.push_back(value);
  return row;
}

}  // namespace dudiv::testing

#endif  // DUDIV_TESTS_SUPPORT_TRANSFER_CASE_H_
