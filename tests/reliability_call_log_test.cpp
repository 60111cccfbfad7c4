// Eight server processes writing one call record: eight `dudiv run`
// processes of the example plant at once, into one SQLite staging file and
// one DUDIV_CALL_LOG file. Every call leaves one whole JSON line.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

// Runs the plant once alone, notes how long the call record is by then, and starts the racing
// processes from one thread each. Only text appended after that length is examined. Each line is
// parsed on its own and its handler filed under its process id, so the closing comparison shows a
// lost, doubled or misattributed call.
constexpr int kProcesses = 8;

TEST(EightProcesses, OneWholeCallRecordPerCall) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  const std::string plant =
      std::string(DUDIV_SOURCE_DIR) + "/examples/plant.json";
  const json fixture = json::parse(read_file(plant));
  const std::string password = fixture["preferences"]["DuDivDbInfo"][3];
  // An empty password would be found at position 0 of any text, so the search below could not
  // pass.
  ASSERT_FALSE(password.empty());

  temp_dir dir;
  const std::string out = dir.file("out");
  const std::vector<std::string> args = {
      "run",   plant, "--staging", "sqlite:" + dir.file("staging.db"),
      "--out", out};
  // The tables made once, before the processes race.
  ASSERT_EQ(run_dudiv(args, dir.path()).status, 0);
  const std::string calls = out + "/calls.jsonl";
  const std::size_t first_run = read_file(calls).size();

  // Sized before the threads start: each writes its own element, and nothing reallocates under
  // them.
  std::vector<outcome> outcomes(kProcesses);
  std::vector<std::thread> runs;
  // `p` is captured by value because the loop changes it while earlier threads still run.
  for (int p = 0; p < kProcesses; ++p)
    runs.emplace_back([&, p] { outcomes[p] = run_dudiv(args, dir.path()); });
  for (std::thread& run : runs) run.join();
  for (int p = 0; p < kProcesses; ++p)
    ASSERT_EQ(outcomes[p].status, 0) << outcomes[p].err;

  const std::string text = read_file(calls).substr(first_run);
  EXPECT_EQ(text.find(password), std::string::npos);
  std::map<long long, std::multiset<std::string>> handlers_of;
  std::istringstream lines(text);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // With exceptions off, malformed text gives a discarded value, which is no object, so a split
    // or merged line fails with its text shown.
    const json record = json::parse(line, nullptr, false);
    ASSERT_TRUE(record.is_object()) << line;
    handlers_of[record["process_id"].get<long long>()].insert(
        record["handler"].get<std::string>());
    if (!record.contains("batch_id")) continue;
    // A transfer: its batch id, counts and each failure.
    EXPECT_TRUE(record["batch_id"].is_number()) << line;
    EXPECT_EQ(record["failures"].size(), record["failed"].get<std::size_t>())
        << line;
    EXPECT_EQ(record["held_rows"].size(),
              record["held_back"].get<std::size_t>())
        << line;
    EXPECT_EQ(record["result"], 0) << line;
  }
  // getline also accepts a last line without its newline, so the count alone would miss that cut.
  EXPECT_EQ(text.back(), '\n');
  // 8 processes with 7 calls each make 56 lines.
  EXPECT_EQ(count, static_cast<std::size_t>(kProcesses * 7));
  ASSERT_EQ(handlers_of.size(), static_cast<std::size_t>(kProcesses));
  const std::multiset<std::string> seven = {
      "对象拥有所有权",      "引用带更改通知单",    "zr_stock_send_erp",
      "zr_bom_send_erp",     "zr_routing_send_erp", "zr_erp_send_email",
      "zr_erp_invalid_email"};
  for (const auto& [process, handlers] : handlers_of)
    EXPECT_EQ(handlers, seven) << "process " << process;
}

}  // namespace
}  // namespace dudiv::testing
