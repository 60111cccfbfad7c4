// The frame the transfer handlers share, seen through the item master
// transfer: the revision filter, the database preference check, the
// staging connection, the statement loop and the ends of a call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "itk/itk_support.h"
#include "stand_in.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/staging_env.h"
#include "support/test_platform.h"
#include "support/transfer_case.h"

namespace dudiv::testing {
namespace {

// Without a usable DuDivDbInfo the call ends after "start\n" with the
// console text and 1; it reaches no database, so none is needed here.
TEST(TransferFrame, NoDatabasePreference) {
  struct db_case {
    const char* what;
    std::optional<db_info> info;
    std::vector<host::injected_fault> faults = {};
  };
  const std::vector<db_case> cases = {
      {"no DuDivDbInfo", std::nullopt},
      {"no values", db_info{}},
      {"one value", db_info{"staging"}},
      {"three values", db_info{"staging", "", "erp"}},
      {"four values", db_info{"staging", "", "erp", "secret"}},
      {"unreadable",
       db_info{"staging", "", "erp", "secret", "STAGING"},
       {{"PREF_ask_char_values", "", "", "DuDivDbInfo", 1}}},
  };
  for (const db_case& c : cases) {
    SCOPED_TRACE(c.what);
    private_logs logs;
    plant_fixture fixture({kStockHandler});
    fixture.target_part({{"item_id", "P-100"}}, {})
        .mapping(values{"I.item_id=ITEM_CODE"})
        .db(c.info);
    host::server& server = load(fixture.text());
    for (const host::injected_fault& fault : c.faults) server.add_fault(fault);
    host::handler_run run = run_stock(server);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.console, gbk("数据库配置错误"));
    EXPECT_EQ(logs.transfer(), "start\n");
    if (c.info && c.info->size() > 3) {
      EXPECT_EQ(run.console.find("secret"), std::string::npos);
    }
  }
}

class TransferFrameDb : public staging_test {};

TEST_P(TransferFrameDb, NoRevisionAmongTheTargets) {
  struct target_case {
    const char* what;
    std::vector<std::string> others;
  };
  const std::vector<target_case> cases = {
      {"no targets", {}},
      {"none passes the filter",
       {"Dataset", "PartRevisionMaster", "BOMViewRevision", "Item"}},
  };
  for (const target_case& c : cases) {
    SCOPED_TRACE(c.what);
    db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
    private_logs logs;
    plant_fixture fixture({kStockHandler});
    for (const std::string& cls : c.others) fixture.other_target(cls);
    fixture.mapping(values{"I.item_id=ITEM_CODE"}).db(info_);
    host::server& server = load(fixture.text());
    host::handler_run run = run_stock(server);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(logs.transfer(),
              connected_head(info_, {{"item_id", "ITEM_CODE"}}) + rows_head(0) +
                  "end");
    EXPECT_TRUE(part_rows().empty());
  }
}

// A refused login (PostgreSQL) or a database file that cannot be made
// (SQLite): the log ends with the db_string line and the password shows
// nowhere.
TEST_P(TransferFrameDb, ConnectionRefused) {
  const std::string password = "Wr0ng-Pa55word-7731";
  db_info info = info_;
  info[3] = password;
  if (GetParam() == driver_kind::sqlite)
    info[4] = dir_.file("no-such-folder/staging.db");
  plant_fixture fixture({kStockHandler});
  fixture.target_part({{"item_id", "P-100"}}, {})
      .mapping(values{"I.item_id=ITEM_CODE"})
      .db(info);
  host::server& server = load(fixture.text());
  host::handler_run run;
  captured_output output = capture_output([&] { run = run_stock(server); });
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.console, "");
  const std::string log = logs_.transfer();
  EXPECT_EQ(log, "start\n" + db_string_line(info));
  for (const std::string& text : {run.console, log, output.out, output.err})
    EXPECT_EQ(text.find(password), std::string::npos) << text;
}

// The database refuses the second of three rows; the rows before and after
// it are stored and the call still ends with 0.
TEST_P(TransferFrameDb, SecondOfThreeStatementsFails) {
  db_->drop_table("PART_INFO_TABLE");
  ASSERT_TRUE(
      db_->exec("create table PART_INFO_TABLE (batch_id varchar(20), "
                "status varchar(20), ITEM_CODE varchar(40) "
                "check (ITEM_CODE <> 'P-BAD'))"));
  plant_fixture fixture({kStockHandler});
  fixture.target_part({{"item_id", "P-100"}}, {})
      .target_part({{"item_id", "P-BAD"}}, {})
      .target_part({{"item_id", "P-300"}}, {})
      .mapping(values{"I.item_id=ITEM_CODE"})
      .db(info_);
  host::server& server = load(fixture.text());
  host::handler_run run = run_stock(server);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
  const std::string head =
      "insert into PART_INFO_TABLE(batch_id,status,ITEM_CODE) "
      "values('1700000000','0',";
  EXPECT_EQ(reasons_cut(logs_.transfer()),
            connected_head(info_, {{"item_id", "ITEM_CODE"}}) + rows_head(3) +
                insert_lines(head + "'P-100')", true) +
                insert_lines(head + "'P-BAD')", false) +
                insert_lines(head + "'P-300')", true) + "end");
  EXPECT_EQ(part_rows(),
            (std::vector<text_row>{stored({"P-100"}), stored({"P-300"})}));
  expect_check_refusal(logs_.transfer(), run, 1);
}

// The database's reason for a refusal may quote the value it refused; the
// outcome lines that a site's scripts count are never in a reason line, and
// the reason stays on one line.
TEST(TransferFrameReason, QuotedValueCountsNoOutcome) {
  DUDIV_REQUIRE(postgres_available(), "the test PostgreSQL server");
  const db_info info = postgres_db_info();
  staging_db db(info);
  ASSERT_TRUE(db.connected());
  db.drop_table("PART_INFO_TABLE");
  ASSERT_TRUE(db.exec(
      "create table PART_INFO_TABLE (batch_id text, status text, NUM int)"));
  private_logs logs;
  fixed_clock clock{kCallSeconds};
  plant_fixture fixture({kStockHandler});
  fixture.target_part({{"item_id", "insert sql error; insert error"}}, {})
      .mapping(values{"I.item_id=NUM"})
      .db(info);
  host::server& server = load(fixture.text());
  host::handler_run run = run_stock(server);
  EXPECT_EQ(run.result, 0);
  const std::string log = logs.transfer();
  const std::vector<std::string> reasons = logged_reasons(log);
  ASSERT_EQ(reasons.size(), 1u) << log;
  // 22P02: invalid text for an integer, which PostgreSQL quotes.
  EXPECT_EQ(reasons[0].substr(0, 6), "22P02 ") << reasons[0];
  EXPECT_NE(reasons[0].find("insert sql_error; insert_error"),
            std::string::npos)
      << reasons[0];
  EXPECT_EQ(reasons[0].find('\n'), std::string::npos);
  std::size_t outcome_lines = 0;
  for (std::size_t at = log.find("insert sql error"); at != std::string::npos;
       at = log.find("insert sql error", at + 1))
    ++outcome_lines;
  // The statement line shows the value; the outcome line is the other.
  EXPECT_EQ(outcome_lines, 2u) << log;
  EXPECT_NE(log.find("\ninsert sql error\nsql error reason:22P02 "),
            std::string::npos)
      << log;
}

// Every call appends: "end" of one call runs on into "start\n" of the next,
// and each call connects and closes anew.
TEST_P(TransferFrameDb, TwoCallsOneAfterTheOther) {
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  plant_fixture fixture({kStockHandler});
  fixture.target_part({{"item_id", "P-100"}}, {})
      .mapping(values{"I.item_id=ITEM_CODE"})
      .db(info_);
  host::server& server = load(fixture.text());
  for (int call = 0; call < 2; ++call) {
    host::handler_run run = run_stock(server);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.console, "");
  }
  const std::string call =
      connected_head(info_, {{"item_id", "ITEM_CODE"}}) + rows_head(1) +
      insert_lines(
          "insert into PART_INFO_TABLE(batch_id,status,ITEM_CODE) "
          "values('1700000000','0','P-100')",
          true) +
      "end";
  EXPECT_EQ(logs_.transfer(), call + call);
  EXPECT_NE(logs_.transfer().find("endstart\n"), std::string::npos);
  EXPECT_EQ(part_rows(),
            (std::vector<text_row>{stored({"P-100"}), stored({"P-100"})}));
}

// A seconds count beyond the signed 32-bit range: the low 32 bits, signed,
// in the log and in the row.
TEST_P(TransferFrameDb, BatchIdPastTheSigned32BitRange) {
  db_->create_staging_table("PART_INFO_TABLE", {});
  fixed_clock late(2147483648LL + 5);
  plant_fixture fixture({kStockHandler});
  fixture.target_part({}, {}).mapping(values{}).db(info_);
  host::server& server = load(fixture.text());
  EXPECT_EQ(run_stock(server).result, 0);
  EXPECT_EQ(logs_.transfer(),
            connected_head(info_, {}) +
                "ivvec.size():1\ninsert start\nbatch_id:-2147483643\n" +
                insert_lines("insert into PART_INFO_TABLE(batch_id,status) "
                             "values('-2147483643','0')",
                             true) +
                "end");
  EXPECT_EQ(
      part_rows(),
      (std::vector<text_row>{{std::string("-2147483643"), std::string("0")}}));
}

// A log that cannot be opened changes nothing of the work.
TEST_P(TransferFrameDb, TransferLogCannotBeOpened) {
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  const std::string unwritable = dir_.file("no-such-folder/testlog.log");
  set_env("DUDIV_TRANSFER_LOG", unwritable.c_str());
  plant_fixture fixture({kStockHandler});
  fixture.target_part({{"item_id", "P-100"}}, {})
      .target_part({{"item_id", "P-200"}}, {})
      .mapping(values{"I.item_id=ITEM_CODE"})
      .db(info_);
  host::server& server = load(fixture.text());
  host::handler_run run = run_stock(server);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(read_file(unwritable), "");
  EXPECT_EQ(part_rows(),
            (std::vector<text_row>{stored({"P-100"}), stored({"P-200"})}));
}

INSTANTIATE_TEST_SUITE_P(Databases, TransferFrameDb,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);

}  // namespace
}  // namespace dudiv::testing
