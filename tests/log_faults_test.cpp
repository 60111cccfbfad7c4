// The handlers over logs whose files fail them, in the process through the
// tests' env, so both builds run them (Linux also proves the same with
// /dev/full, a FIFO and a full tmpfs: reliability_values_test,
// reliability_silent_test, reliability_faults_test). No handler's work
// depends on its log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "names/names.h"
#include "stand_in.h"
#include "support/fake_env.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;
using platform::file_kind;

// The transfer log and the mail log fail in each way a file can: every
// handler still does its whole work, prints nothing, leaks nothing and
// closes every file it opened; a log that is no log is never written.
TEST(HandlerLogFaults, EveryRowAndMailStillGoesOut) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  const struct {
    const char* name;
    file_faults faults;
    bool written;
  } cases[] = {
      {"a short write", writes_of_at_most(7), true},
      {"the disk fills up during the calls", disk_with_room(300), true},
      {"a full disk (ENOSPC)", disk_with_room(0), false},
      {"no access (EACCES)", refused_open(), false},
      {"a FIFO", said_to_be(file_kind::pipe), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const db_info info = sqlite_db_info(dir.file("staging.db"));
    {
      staging_db db(info);
      db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
      db.create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN"});
      db.create_staging_table("PROCESS_INFO_TABLE",
                              {"ROUTING_CODE", "OPER_NO", "MATERIAL"});
    }
    const std::string transfer_log = dir.file("testlog.log");
    const std::string mail_log = dir.file("sendMail.log");
    fake_env env;
    env.set_variable_for_library(names::kTransferLogVariable, transfer_log);
    env.set_variable_for_library(names::kMailLogVariable, mail_log);
    env.set_faults(transfer_log, c.faults);
    env.set_faults(mail_log, c.faults);
    host::server& server = load(plant_of_every_handler(info).text());

    for (const char* handler :
         {"zr_stock_send_erp", "zr_bom_send_erp", "zr_routing_send_erp",
          "zr_erp_send_email", "zr_erp_invalid_email"}) {
      SCOPED_TRACE(handler);
      host::handler_run run = run_without_leaks(server, handler);
      EXPECT_EQ(run.result, 0);
      EXPECT_EQ(run.console, "");
      EXPECT_EQ(env.open_files(), 0);
    }
    EXPECT_EQ(server.outbox().size(), 5u);  // a notice, four invalidations
    for (const std::string& log : {transfer_log, mail_log}) {
      const file_calls calls = env.calls(log);
      EXPECT_GT(calls.opens, 0) << log;
      EXPECT_EQ(calls.written.empty(), !c.written) << log;
      if (c.faults.open_refused || c.faults.kind) {
        EXPECT_EQ(calls.writes, 0) << log;
      }
    }

    staging_db db(info);
    EXPECT_EQ(db.table_rows("PART_INFO_TABLE").size(), 6u);
    EXPECT_EQ(db.table_rows("BOM_TABLE").size(), 2u);
    EXPECT_EQ(db.table_rows("PROCESS_INFO_TABLE").size(), 2u);
  }
}

// The item master transfer's statement line is cut where the disk fills
// (`...ITEM_COD`), its rows still go out, and once there is room again the
// next call's log starts on a line of its own instead of running on into
// the cut one.
TEST(HandlerLogFaults, CutTransferLineNeverRunsIntoTheNextCall) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  temp_dir dir;
  fixed_clock clock(kCallSeconds);
  const db_info info = sqlite_db_info(dir.file("staging.db"));
  {
    staging_db db(info);
    db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  }
  plant_fixture fixture({kStockHandler});
  fixture.target_part({{"item_id", "P-1"}}, {})
      .mapping({"I.item_id=ITEM_CODE"})
      .db(info);
  host::server& server = load(fixture.text());
  fake_env env;
  std::string call;  // what every call logs, on a disk with room
  env.set_variable_for_library(names::kTransferLogVariable,
                               dir.file("whole.log"));
  EXPECT_EQ(run_stock(server).result, 0);
  call = read_file(dir.file("whole.log"));
  const std::size_t cut = call.find("ITEM_CODE) values(") + 8;
  ASSERT_LT(cut, call.size()) << call;

  const std::string path = dir.file("testlog.log");
  env.set_variable_for_library(names::kTransferLogVariable, path);
  env.set_faults(path, disk_with_room(cut));
  EXPECT_EQ(run_stock(server).result, 0);
  ASSERT_EQ(read_file(path), call.substr(0, cut));
  env.set_faults(path, {});
  EXPECT_EQ(run_stock(server).result, 0);
  EXPECT_EQ(read_file(path), call.substr(0, cut) + "\n" + call);
  staging_db db(info);
  EXPECT_EQ(db.table_rows("PART_INFO_TABLE").size(), 3u);
}

}  // namespace
}  // namespace dudiv::testing
