// Transfers against a staging server that accepts the connection and never
// answers: the login time-out ends them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "staging/odbc.h"
#include "stand_in.h"
#include "support/dudiv_process.h"
#include "support/handler_run.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

using std::chrono::seconds;

// Item P-1 ("p") with a target revision "p-A" of `cls`, its id mapped to
// ITEM_CODE, the staging database `info`.
plant_fixture one_part(const db_info& info,
                       const std::string& cls = "PartRevision") {
  plant_fixture plant;
  plant.item("p", {{"item_id", "P-1"}})
      .revision("p-A", "p", {}, cls)
      .target("p-A")
      .db(info)
      .mapping({"I.item_id=ITEM_CODE"});
  return plant;
}

// A staging server that takes the connection and never says a word: each
// transfer handler gives up within the login time-out and returns 1,
// printing nothing. Both client paths are tried: a SQL Server address
// (FreeTDS) and a PostgreSQL data source whose port is the silent one.
TEST(SilentServer, EveryTransferEndsWithinTheLoginTimeout) {
  silent_server silent;
  ASSERT_TRUE(silent.listening());
  temp_dir dir;
  scoped_env login("DUDIV_DB_LOGIN_TIMEOUT", "2");
  scoped_env query("DUDIV_DB_QUERY_TIMEOUT", "2");
  scoped_env driver("DUDIV_ODBC_DRIVER", kFreeTds);

  struct client {
    const char* what;
    db_info info;
    bool available;
  };
  std::vector<client> clients;
  clients.push_back({"FreeTDS",
                     {silent.sql_server_address(), "", "sa", "pw", "STAGING"},
                     freetds_available()});
  // A data source of this test's own, beside the test environment's.
  write_file(dir.file("odbc.ini"),
             "[silent_pg]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\n"
             "Port=" +
                 std::to_string(silent.port()) +
                 "\nDatabase=staging\nSSLmode=disable\n");
  scoped_env user_dsns("ODBCINI", dir.file("odbc.ini").c_str());
  clients.push_back({"psqlODBC",
                     {"silent_pg", "", "staging", "pw", "staging"},
                     staging::odbc_driver_known("PostgreSQL Unicode")});

  for (const client& c : clients) {
    SCOPED_TRACE(c.what);
    DUDIV_REQUIRE(c.available, std::string(c.what) + " (scripts/test-env)");
    for (const char* handler :
         {"zr_stock_send_erp", "zr_routing_send_erp", "zr_bom_send_erp"}) {
      SCOPED_TRACE(handler);
      private_logs logs;
      host::server& stand_in = load(one_part(c.info).text());
      std::optional<host::handler_run> run = run_within<host::handler_run>(
          seconds(60),
          [&stand_in, handler] { return stand_in.run_handler(handler); });
      ASSERT_TRUE(run.has_value()) << "the handler waited past its time-out";
      EXPECT_EQ(run->result, 1);
      EXPECT_EQ(run->console, "");
      expect_no_leaks(stand_in, *run);
      EXPECT_EQ(logs.transfer().find("success connect"), std::string::npos);
    }
  }
}

// A SQLite database that another process holds locked: each statement waits
// the statement time-out (the driver's busy time-out comes from it), fails
// with the database's reason, and the call ends.
TEST(LockedSqlite, EachStatementWaitsItsTimeOut) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  DUDIV_REQUIRE(std::system("command -v sqlite3 >/dev/null 2>&1") == 0,
                "the sqlite3 command (sqlite3)");
  temp_dir dir;
  const db_info info = sqlite_db_info(dir.file("locked.db"));
  {
    staging_db db(info);
    db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  }
  // The other process: a write lock taken and held until its input ends.
  FILE* holder =
      ::popen(("sqlite3 '" + dir.file("locked.db") + "'").c_str(), "w");
  ASSERT_NE(holder, nullptr);
  std::fputs("BEGIN EXCLUSIVE;\n", holder);
  std::fflush(holder);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  scoped_env query("DUDIV_DB_QUERY_TIMEOUT", "2");
  private_logs logs;
  plant_fixture fixture = one_part(info);
  for (const char* key : {"p-B", "p-C"})
    fixture.revision(key, "p", {}).target(key);
  host::server& stand_in = load(fixture.text());
  const auto started = std::chrono::steady_clock::now();
  std::optional<host::handler_run> run = run_within<host::handler_run>(
      seconds(60),
      [&stand_in] { return stand_in.run_handler("zr_stock_send_erp"); });
  const auto took = std::chrono::steady_clock::now() - started;
  std::fputs(".quit\n", holder);
  ::pclose(holder);
  ASSERT_TRUE(run.has_value()) << "the locked database held the call";
  // Three statements of at most 2 s each after a connection that waits at
  // most 1 s, and room for a loaded machine.
  EXPECT_GE(took, seconds(3));
  EXPECT_LT(took, seconds(13));
  EXPECT_EQ(run->result, 0);
  EXPECT_EQ(run->failed_statements.size(), 3u);
  for (const std::string& reason : logged_reasons(logs.transfer()))
    EXPECT_NE(reason.find("locked"), std::string::npos) << reason;
}

// A FIFO where a log should be: opening it for writing would wait for a
// reader for ever. It is not a log, so nothing is written to it and the
// call does its whole work.
TEST(FifoAsLog, NotWrittenAndTheCallGoesOn) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  temp_dir dir;
  const std::string fifo = dir.file("testlog.log");
  ASSERT_TRUE(make_fifo(fifo));
  scoped_env transfer_log("DUDIV_TRANSFER_LOG", fifo.c_str());
  scoped_env mail_log("DUDIV_MAIL_LOG", fifo.c_str());
  const db_info info = sqlite_db_info(dir.file("staging.db"));
  {
    staging_db db(info);
    db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  }
  host::server& stand_in = load(
      one_part(info, "ZR3_GCGGTZDRevision").mail_receivers({"alice"}).text());
  for (const char* handler : {"zr_stock_send_erp", "zr_erp_send_email"}) {
    SCOPED_TRACE(handler);
    std::optional<host::handler_run> run = run_within<host::handler_run>(
        seconds(30),
        [&stand_in, handler] { return stand_in.run_handler(handler); });
    ASSERT_TRUE(run.has_value()) << "the FIFO held the call";
    EXPECT_EQ(run->result, 0);
  }
  staging_db db(info);
  EXPECT_EQ(db.table_rows("PART_INFO_TABLE").size(), 1u);
  EXPECT_EQ(stand_in.outbox().size(), 1u);
}

// A server that answers the login one byte every half second: FreeTDS's own
// time-out starts again with every byte, so the library bounds the login
// itself. Each transfer ends within the login time-out and a few seconds
// more, with result 1, printing nothing.
TEST(DrippingServer, FreeTdsLoginEndsWithinItsTimeOut) {
  DUDIV_REQUIRE(freetds_available(), "the FreeTDS ODBC driver (tdsodbc)");
  dripping_server dripping;
  ASSERT_TRUE(dripping.listening());
  scoped_env login("DUDIV_DB_LOGIN_TIMEOUT", "2");
  scoped_env driver("DUDIV_ODBC_DRIVER", kFreeTds);
  private_logs logs;
  host::server& stand_in = load(
      one_part({dripping.sql_server_address(), "", "sa", "pw", "ERP"}).text());
  for (const char* handler :
       {"zr_stock_send_erp", "zr_routing_send_erp", "zr_bom_send_erp"}) {
    SCOPED_TRACE(handler);
    const auto started = std::chrono::steady_clock::now();
    std::optional<host::handler_run> run = run_within<host::handler_run>(
        seconds(60),
        [&stand_in, handler] { return stand_in.run_handler(handler); });
    ASSERT_TRUE(run.has_value()) << "the login was not bounded";
    // 2 s of time-out, 5 s of grace, and some room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(12));
    EXPECT_EQ(run->result, 1);
    EXPECT_EQ(run->console, "");
    expect_no_leaks(stand_in, *run);
  }
  // The server was dripping all along: the login was really held.
  EXPECT_GT(dripping.dripped(), 8u);
}

}  // namespace
}  // namespace dudiv::testing
