// Transfers against a staging server that accepts the connection and never
// answers: the login time-out ends them.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "staging/odbc.h"
#include "stand_in.h"
#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/reliability.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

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
  scoped_env driver("DUDIV_ODBC_DRIVER", nullptr);

  struct client {
    const char* what;
    db_info info;
    bool available;
  };
  std::vector<client> clients;
  clients.push_back({"FreeTDS",
                     {silent.sql_server_address(), "", "sa", "pw", "STAGING"},
                     sql_server_driver_available()});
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
      json fixture = {
          {"login", "alice"},
          {"users", {"alice"}},
          {"preferences",
           {{"DuDivDbInfo", json::parse(db_info_json(c.info))},
            {"DuDivMapping", {"I.item_id=ITEM_CODE"}}}},
          {"objects",
           {{"p", {{"class", "Item"}, {"props", {{"item_id", "P-1"}}}}},
            {"p-A", {{"class", "PartRevision"}, {"item", "p"}}}}},
          {"workflow", {{"targets", {"p-A"}}}}};
      host::Server& stand_in = load(fixture.dump());
      std::optional<host::HandlerRun> run = run_within<host::HandlerRun>(
          seconds(60),
          [&stand_in, handler] { return stand_in.run_handler(handler); });
      ASSERT_TRUE(run.has_value()) << "the handler waited past its time-out";
      EXPECT_EQ(run->result, 1);
      EXPECT_EQ(run->console, "");
      EXPECT_EQ(run->leaks.memory, 0u);
      EXPECT_EQ(logs.transfer().find("success connect"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace dudiv::testing
