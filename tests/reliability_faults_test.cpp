// A BOM transfer whose PostgreSQL server goes away in its middle, or whose
// backend stops. Each test starts a cluster of its own, so stopping it
// disturbs no other suite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "stand_in.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr char kBomHandler[] = "zr_bom_send_erp";

// A top assembly with `children` parts below it, each its own item; all in
// one BOM view, so the transfer writes children + 1 rows into each table.
json bom_of(int children, const db_info& info) {
  plant_fixture plant({kBomHandler});
  auto part = [&plant](const std::string& key) {
    plant
        .part(key, {{"item_id", key}}, {{"object_string", key + "/A"}},
              std::nullopt)
        .owner(key, "alice");
  };
  part("TOP");
  std::vector<bom_line> lines;
  for (int k = 0; k < children; ++k) {
    const std::string key = "C" + std::to_string(k);
    part(key);
    lines.push_back({key, {{"bl_quantity", "1"}}});
  }
  plant.bom_view("TOP", lines)
      .target("TOP")
      .db(info)
      .mapping({"I.item_id=ITEM_CODE"})
      .bom_mapping(
          {"FI.item_id=PARENT", "CI.item_id=CHILDREN", "B.bl_quantity=QTY"});
  return plant.document();
}

// The server goes away while the 21st PART_INFO_TABLE insert waits inside
// it: a trigger makes that insert wait for an advisory lock that the test
// holds, so the moment is the same on every run. The inserts before it are
// stored, that one and every later one fail, and the call still ends as
// usual, in time, with everything it held released.
TEST(ServerStopsMidTransfer, LaterStatementsFailAndTheCallEnds) {
  DUDIV_REQUIRE(private_postgres::installable(),
                "PostgreSQL 15 (postgresql) and scripts/test-env");
  private_postgres server;
  ASSERT_TRUE(server.start());
  constexpr int kChildren = 30;
  constexpr int kStored = 20;
  constexpr int kStatements = 2 * (kChildren + 1);

  staging_db db(server.info());
  ASSERT_TRUE(db.connected());
  db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  db.create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN", "QTY"});
  ASSERT_TRUE(db.exec(
      "CREATE FUNCTION hold_insert() RETURNS trigger LANGUAGE plpgsql AS $$ "
      "BEGIN IF (SELECT count(*) FROM part_info_table) >= " +
      std::to_string(kStored) +
      " THEN PERFORM pg_advisory_lock(4242); END IF; RETURN NEW; END $$"));
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER hold BEFORE INSERT ON part_info_table "
              "FOR EACH ROW EXECUTE FUNCTION hold_insert()"));
  ASSERT_TRUE(db.exec("SELECT pg_advisory_lock(4242)"));

  private_logs logs;
  scoped_env login("DUDIV_DB_LOGIN_TIMEOUT", "5");
  scoped_env query("DUDIV_DB_QUERY_TIMEOUT", "30");
  host::server& stand_in = load(bom_of(kChildren, server.info()).dump());
  const auto started = std::chrono::steady_clock::now();
  auto done = std::async(std::launch::async, [&stand_in] {
    return stand_in.run_handler(kBomHandler);
  });

  bool waiting = false;
  for (int k = 0; k < 1200 && !waiting; ++k) {
    std::vector<text_row> rows = db.rows(
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT "
        "granted");
    waiting = !rows.empty() && rows[0].at(0) == std::string("1");
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Whatever happened, the server goes: a handler that still waits on the
  // lock would otherwise wait for ever.
  EXPECT_TRUE(waiting) << "the insert never reached the held lock\n"
                       << utf8(logs.transfer());
  if (waiting) {
    EXPECT_EQ(db.rows("SELECT count(*) FROM part_info_table"),
              (std::vector<text_row>{{std::to_string(kStored)}}));
  }
  server.stop_immediately();

  ASSERT_EQ(done.wait_for(seconds(120)), std::future_status::ready)
      << "the handler did not end after the server went away";
  host::handler_run run = done.get();
  // Generous: the bound is the query time-out, far above any normal end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(90));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(run.leaks.memory, 0u);
  EXPECT_EQ(run.leaks.bom_windows, 0u);
  EXPECT_EQ(stand_in.bad_frees(), 0u);

  const std::string log = logs.transfer();
  EXPECT_EQ(count_of(log, " start\n"), static_cast<std::size_t>(kStatements));
  EXPECT_EQ(count_of(log, "insert sql success\n"),
            static_cast<std::size_t>(kStored));
  EXPECT_EQ(count_of(log, "insert sql error\n"),
            static_cast<std::size_t>(kStatements - kStored));
  // Every success comes before the first failure: nothing reconnects.
  EXPECT_LT(log.rfind("insert sql success\n"), log.find("insert sql error\n"));
  const std::string tail = "end insert\nend111";
  EXPECT_EQ(log.substr(log.size() - std::min(log.size(), tail.size())), tail);
}

// A backend stopped (SIGSTOP) while a statement runs in it: psqlODBC's
// statement time-out is PostgreSQL's own statement_timeout, which a stopped
// backend cannot act on, and a cancel request waits for it as well, so no
// client-side time-out ends the wait. The call is held while the backend is
// stopped (measured here: the time-out and 6 s more); ending the backend,
// as a site does with such a process, ends the statement, every later one
// fails at once and the call ends as usual.
TEST(BackendStopped, HeldUntilTheBackendEnds) {
  DUDIV_REQUIRE(private_postgres::installable(),
                "PostgreSQL 15 (postgresql) and scripts/test-env");
  private_postgres server;
  ASSERT_TRUE(server.start());
  constexpr int kChildren = 200;
  staging_db db(server.info());
  ASSERT_TRUE(db.connected());
  db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  db.create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN", "QTY"});
  // Each insert takes 20 ms, so the stop meets one in the middle.
  ASSERT_TRUE(db.exec(
      "CREATE FUNCTION slow_insert() RETURNS trigger LANGUAGE plpgsql AS $$ "
      "BEGIN PERFORM pg_sleep(0.02); RETURN NEW; END $$"));
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER slow BEFORE INSERT ON part_info_table "
              "FOR EACH ROW EXECUTE FUNCTION slow_insert()"));

  private_logs logs;
  scoped_env query("DUDIV_DB_QUERY_TIMEOUT", "2");
  host::server& stand_in = load(bom_of(kChildren, server.info()).dump());
  auto done = std::async(std::launch::async, [&stand_in] {
    return stand_in.run_handler(kBomHandler);
  });

  // The handler's backend, once it has stored some rows.
  std::string backend;
  for (int k = 0; k < 400 && backend.empty(); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<text_row> stored =
        db.rows("SELECT count(*) FROM part_info_table");
    if (stored.empty() || std::stoi(*stored[0].at(0)) < 20) continue;
    std::vector<text_row> pids = db.rows(
        "SELECT pid FROM pg_stat_activity WHERE datname = 'staging' AND pid "
        "<> pg_backend_pid() AND backend_type = 'client backend'");
    if (pids.size() == 1 && pids[0].at(0)) backend = *pids[0].at(0);
  }
  ASSERT_FALSE(backend.empty()) << "the handler's backend was not found";
  const pid_t pid = static_cast<pid_t>(std::stol(backend));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // Held past the time-out and a few seconds.
  EXPECT_EQ(done.wait_for(seconds(8)), std::future_status::timeout)
      << "the stopped backend no longer holds the statement";
  ::kill(pid, SIGCONT);
  db.rows("SELECT pg_terminate_backend(" + backend + ")");
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_EQ(done.wait_for(seconds(60)), std::future_status::ready)
      << "the call did not end after its backend did";
  EXPECT_LT(std::chrono::steady_clock::now() - ended, seconds(20));
  host::handler_run run = done.get();
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.leaks.memory, 0u);
  EXPECT_GE(run.failed_statements.size(), 1u);
  const std::string tail = "end insert\nend111";
  const std::string log = logs.transfer();
  EXPECT_EQ(log.substr(log.size() - std::min(log.size(), tail.size())), tail);
}

}  // namespace
}  // namespace dudiv::testing
