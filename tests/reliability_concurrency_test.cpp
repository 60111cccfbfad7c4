// Eight server processes transferring at once: eight `dudiv run` processes
// of the item master transfer against one staging database (a PostgreSQL
// cluster of the test's own, or one SQLite file) and one transfer log. The
// calls share a second, so a batch id; each report shows its own rows.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

constexpr int kProcesses = 8;
constexpr int kRowsEach = 300;

std::string item_id(int process, int k) {
  return "W" + std::to_string(process) + "-" + std::to_string(k);
}

json workflow_of(int process, const db_info& info) {
  plant_fixture plant({"zr_stock_send_erp"});
  for (int k = 0; k < kRowsEach; ++k) {
    const std::string item = "i" + std::to_string(k);
    const std::string key = "r" + std::to_string(k);
    plant.item(item, {{"item_id", item_id(process, k)}})
        .revision(key, item, {{"item_revision_id", "A"}})
        .target(key);
  }
  plant.db(info).mapping({"I.item_id=ITEM_CODE", "R.item_revision_id=REV"});
  return plant.document();
}

// The events of the item master transfer's log, each as it is written in
// one piece. A log whose text is not a sequence of these holds an event
// that another one split.
struct event_kind {
  const char* name;
  std::regex pattern;
};

// `text` as a regular expression that matches it alone.
std::string literal_pattern(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
      pattern += '\\';
    pattern += c;
  }
  return pattern;
}

std::vector<event_kind> stock_events(const db_info& info) {
  return {
      {"start", std::regex("start\n")},
      {"db_string",
       std::regex("db_string=Provider=SQLOLEDB\\.1;Persist Security Info=True;"
                  "Initial Catalog=" +
                  literal_pattern(info[4]) +
                  ";Data Source=" + literal_pattern(info[0]) + "\n")},
      {"connected", std::regex("success connect to db\n")},
      {"dstr", std::regex("dstr:(item_id|item_revision_id)\n")},
      {"estr", std::regex("estr:(ITEM_CODE|REV)\n")},
      {"rows", std::regex("ivvec\\.size\\(\\):300\n")},
      {"insert start", std::regex("insert start\n")},
      {"batch", std::regex("batch_id:-?[0-9]+\n")},
      {"statement",
       std::regex("insert sql:insert into PART_INFO_TABLE\\(batch_id,status,"
                  "ITEM_CODE,REV\\) values\\('-?[0-9]+','0','W[0-7]-[0-9]+',"
                  "'A'\\) start\n")},
      {"success", std::regex("insert sql success\n")},
      {"end", std::regex("end")},
  };
}

// Splits the log into its events; false at the first text that begins no
// event. An event ends at its first "\n", except "end", which has none.
bool split_events(std::string_view log, const std::vector<event_kind>& kinds,
                  std::vector<std::string>* events, std::string* names) {
  std::size_t at = 0;
  while (at < log.size()) {
    bool matched = false;
    std::size_t line_end = log.find('\n', at);
    std::string_view line = log.substr(at, line_end == std::string_view::npos
                                               ? std::string_view::npos
                                               : line_end - at + 1);
    for (const event_kind& kind : kinds) {
      const bool bare_end = std::string(kind.name) == "end";
      std::string_view candidate = bare_end ? line.substr(0, 3) : line;
      if (std::regex_match(candidate.begin(), candidate.end(), kind.pattern)) {
        events->emplace_back(candidate);
        *names += std::string(kind.name) + "\n";
        at += candidate.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      *names += "no event at byte " + std::to_string(at) + ": " +
                std::string(line.substr(0, 120));
      return false;
    }
  }
  return true;
}

// The eight processes against `info`, whose PART_INFO_TABLE is empty: every
// row stored once, every log event whole, and each process's report showing
// exactly its own 300 rows, in the order it sent them.
void run_eight_processes(const db_info& info) {
  staging_db db(info);
  ASSERT_TRUE(db.connected());
  db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE", "REV"});

  temp_dir dir;
  const std::string out = dir.file("out");
  std::vector<std::string> fixtures;
  for (int p = 0; p < kProcesses; ++p) {
    fixtures.push_back(dir.file("w" + std::to_string(p) + ".json"));
    write_file(fixtures.back(), workflow_of(p, info).dump());
  }
  std::vector<outcome> outcomes(kProcesses);
  std::vector<std::thread> runs;
  for (int p = 0; p < kProcesses; ++p) {
    runs.emplace_back([&, p] {
      outcomes[p] =
          run_dudiv({"run", fixtures[p], "--out", out, "--json"}, dir.path());
    });
  }
  for (std::thread& run : runs) run.join();
  for (int p = 0; p < kProcesses; ++p) {
    SCOPED_TRACE("process " + std::to_string(p));
    ASSERT_EQ(outcomes[p].status, 0) << outcomes[p].err;
    json doc = json::parse(outcomes[p].out, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    const json& run = doc["runs"][0];
    EXPECT_EQ(run["result"], 0);
    EXPECT_EQ(run["leaks"]["memory"], 0);
    EXPECT_EQ(run["inserts"], kRowsEach);
    EXPECT_EQ(run["failed"], json::array());
    ASSERT_EQ(run["batch_ids"].size(), 1u);
    // A row's batch id is the number batch_ids gives.
    const json& batch = run["batch_ids"][0];
    json own = json::array();
    for (int k = 0; k < kRowsEach; ++k)
      own.push_back({{"batch_id", batch},
                     {"status", "0"},
                     {"ITEM_CODE", item_id(p, k)},
                     {"REV", "A"}});
    EXPECT_EQ(run["rows"], json({{"PART_INFO_TABLE", own}}));
  }

  // Every process's every row, once.
  EXPECT_EQ(db.rows("SELECT count(*), count(DISTINCT ITEM_CODE) FROM "
                    "PART_INFO_TABLE"),
            (std::vector<text_row>{{std::to_string(kProcesses * kRowsEach),
                                    std::to_string(kProcesses * kRowsEach)}}));
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_EQ(db.rows("SELECT count(*) FROM PART_INFO_TABLE WHERE ITEM_CODE "
                      "LIKE 'W" +
                      std::to_string(p) + "-%'"),
              (std::vector<text_row>{{std::to_string(kRowsEach)}}))
        << "process " << p;
  }

  const std::string log = read_file(out + "/testlog.log");
  std::vector<std::string> events;
  std::string names;
  ASSERT_TRUE(split_events(log, stock_events(info), &events, &names))
      << names.substr(names.size() > 2000 ? names.size() - 2000 : 0);
  auto events_of = [&events](const std::string& event) {
    std::size_t n = 0;
    for (const std::string& e : events) n += e == event ? 1 : 0;
    return n;
  };
  EXPECT_EQ(events_of("start\n"), static_cast<std::size_t>(kProcesses));
  EXPECT_EQ(events_of("end"), static_cast<std::size_t>(kProcesses));
  EXPECT_EQ(events_of("insert sql success\n"),
            static_cast<std::size_t>(kProcesses * kRowsEach));
  // Each row's statement once, whole.
  std::map<std::string, int> statements;
  const std::regex item(",'(W[0-7]-[0-9]+)','A'\\) start\n$");
  for (const std::string& e : events) {
    std::smatch found;
    if (std::regex_search(e, found, item)) ++statements[found[1]];
  }
  EXPECT_EQ(statements.size(),
            static_cast<std::size_t>(kProcesses * kRowsEach));
  for (int p = 0; p < kProcesses; ++p)
    for (int k = 0; k < kRowsEach; ++k)
      EXPECT_EQ(statements[item_id(p, k)], 1) << item_id(p, k);
}

TEST(EightProcesses, EveryRowStoredEveryEventWhole) {
  DUDIV_REQUIRE(private_postgres::installable(),
                "PostgreSQL 15 (postgresql) and scripts/test-env");
  private_postgres server;
  ASSERT_TRUE(server.start());
  run_eight_processes(server.info());
}

TEST(EightProcesses, OneSqliteFileEachReportsItsOwnRows) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  temp_dir dir;
  run_eight_processes(sqlite_db_info(dir.file("staging.db")));
}

}  // namespace
}  // namespace dudiv::testing
