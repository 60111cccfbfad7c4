// Values that could break an insert statement, and a transfer log that
// takes no byte: on PostgreSQL (a cluster of the test's own) and SQLite.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "stand_in.h"
#include "support/handler_run.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

// The staging database of one kind, ready before the test body runs.
class values_test : public ::testing::TestWithParam<driver_kind> {
 protected:
  void SetUp() override {
    if (GetParam() == driver_kind::postgresql) {
      DUDIV_REQUIRE(private_postgres::installable(),
                    "PostgreSQL 15 (postgresql) and scripts/test-env");
      server_ = std::make_unique<private_postgres>();
      ASSERT_TRUE(server_->start());
      info_ = server_->info();
    } else {
      DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
      info_ = sqlite_db_info(dir_.file("staging.db"));
    }
    db_ = std::make_unique<staging_db>(info_);
    ASSERT_TRUE(db_->connected());
  }
  void TearDown() override { db_.reset(); }

  temp_dir dir_;
  private_logs logs_;
  fixed_clock clock_{kCallSeconds};
  std::unique_ptr<private_postgres> server_;
  db_info info_;
  std::unique_ptr<staging_db> db_;
};

using OddValues = values_test;

// Each value is the item id of one target, so it reaches the database as
// one string literal of its own statement.
TEST_P(OddValues, StoredByteForByte) {
  std::string mebibyte;
  while (mebibyte.size() < (1u << 20)) mebibyte += "直接领料'\\|0123456789";
  mebibyte.resize(1u << 20);  // whole characters: all but the tail are ASCII
  while (static_cast<unsigned char>(mebibyte.back()) >= 0x80)
    mebibyte.pop_back();

  const std::vector<std::string> odd = {
      "O'Brien",
      "'",
      "''",
      "\\",
      "C:\\temp\\",
      "\\'",
      "'\\",
      // GBK second bytes 0x5C ("\") and 0x7C ("|"): a client that reads the
      // text byte by byte would take them for a backslash or a bar.
      "乗俓嘰",
      "乗'",
      "乗\\",
      "亅倈億",
      "倈|",
      "€",  // code page 936's one-byte 0x80
      "a'); DROP TABLE PART_INFO_TABLE; --",
      "line\nbreak\ttab\rreturn",
      "%_*?",
      "",
      mebibyte,
  };
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  plant_fixture fixture({kStockHandler});
  for (const std::string& value : odd)
    fixture.target_part({{"item_id", value}}, {});
  fixture.mapping(values{"I.item_id=ITEM_CODE"}).db(info_);
  host::server& server = load(fixture.text());
  host::handler_run run = run_stock(server);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
  const std::string log = logs_.transfer();
  EXPECT_EQ(count_of(log, "insert sql success\n"), odd.size());
  EXPECT_EQ(count_of(log, "insert sql error\n"), 0u);

  std::vector<text_row> rows = db_->table_rows("PART_INFO_TABLE");
  ASSERT_EQ(rows.size(), odd.size());
  for (std::size_t k = 0; k < odd.size(); ++k) {
    ASSERT_EQ(rows[k].size(), 3u);
    EXPECT_TRUE(rows[k][2] == odd[k])
        << "row " << k << " holds " << rows[k][2].value_or("NULL").substr(0, 80)
        << " for " << odd[k].substr(0, 80);
  }
}

// Text with no GBK form never reaches a handler: the fixture is refused,
// naming the value's place.
TEST(OddValuesWithoutGbkForm, RefusedNamingTheValue) {
  register_library();
  // The Private Use Area too, which code page 936 alone would take.
  for (const char* text :
       {"😀", "P-100 한", "x\xF0\x9F\x98\x80y", "P-\xEE\x80\x80"}) {
    SCOPED_TRACE(text);
    plant_fixture fixture({kStockHandler});
    fixture.target_part({{"item_id", text}}, {});
    try {
      host::server::get().load_fixture_text(fixture.text(), "odd.json");
      ADD_FAILURE() << "accepted";
    } catch (const host::fixture_error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("odd.json: $.objects.item0.props.item_id: ", 0),
                0u)
          << message;
      EXPECT_NE(message.find("GBK"), std::string::npos) << message;
    }
  }
}

using UnwritableLog = values_test;

// The transfer log and the mail log open but take no byte (a full disk):
// every handler still does its whole work.
TEST_P(UnwritableLog, EveryRowAndMailStillGoesOut) {
  DUDIV_REQUIRE(std::filesystem::exists("/dev/full"), "/dev/full");
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  db_->create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN"});
  db_->create_staging_table("PROCESS_INFO_TABLE",
                            {"ROUTING_CODE", "OPER_NO", "MATERIAL"});
  scoped_env transfer_log("DUDIV_TRANSFER_LOG", "/dev/full");
  scoped_env mail_log("DUDIV_MAIL_LOG", "/dev/full");

  const plant_fixture plant = plant_of_every_handler(info_);
  host::server& server = load(plant.text());

  // The transfer notice writes the mail log; the invalidation notice
  // writes none and mails every revision.
  for (const char* handler :
       {"zr_stock_send_erp", "zr_bom_send_erp", "zr_routing_send_erp",
        "zr_erp_send_email", "zr_erp_invalid_email"}) {
    SCOPED_TRACE(handler);
    host::handler_run run = run_without_leaks(server, handler);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.console, "");
    if (std::string(handler) == "zr_erp_send_email") {
      ASSERT_EQ(run.mails.size(), 1u);
      EXPECT_TRUE(run.mails[0].sent);
      EXPECT_EQ(run.mails[0].contents, std::vector<std::string>{"N1"});
    }
    if (std::string(handler) == "zr_erp_invalid_email") {
      EXPECT_EQ(run.mails.size(), 4u);
    }
  }

  // The stock transfer's rows (the routing revision is an item revision
  // too), then the BOM transfer's, children first; the routing's one row
  // per operation.
  EXPECT_EQ(db_->table_rows("PART_INFO_TABLE"),
            (std::vector<text_row>{stored({"P1"}), stored({"P2"}),
                                   stored({"GY-1"}), stored({"GC-1"}),
                                   stored({"P2"}), stored({"P1"})}));
  EXPECT_EQ(db_->table_rows("BOM_TABLE"),
            (std::vector<text_row>{stored({"P2", ""}), stored({"P1", "P2"})}));
  EXPECT_EQ(db_->table_rows("PROCESS_INFO_TABLE"),
            (std::vector<text_row>{stored({"GY-1", "10", "P1 name"}),
                                   stored({"GY-1", "20", "P1 name,P2 name"})}));
}

INSTANTIATE_TEST_SUITE_P(Databases, OddValues,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);
INSTANTIATE_TEST_SUITE_P(Databases, UnwritableLog,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);

}  // namespace
}  // namespace dudiv::testing
