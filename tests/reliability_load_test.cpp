// Large workflows on PostgreSQL (a cluster of the test's own): a workflow
// of 100,000 target revisions through every handler, and a bill of
// materials of 101,000 lines. Every call ends with its work done and
// nothing of the stand-in's left outstanding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "stand_in.h"
#include "support/handler_run.h"
#include "support/harness.h"
#include "support/reliability.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

// Fixtures of this size are written as text: a JSON tree of them costs
// more than the handlers.
class fixture_text {
 public:
  explicit fixture_text(const db_info& info) {
    text_ =
        R"({"login":"alice","users":["alice","bob"],"preferences":{)"
        R"("DuDivDbInfo":)" +
        db_info_json(info) +
        R"(,"DuDivMapping":["I.item_id=ITEM_CODE","R.item_revision_id=REV",)"
        R"("M.zr3_llfs=LLFS"],)"
        R"("DuDivBomMapping":["FI.item_id=PARENT","CI.item_id=CHILDREN",)"
        R"("B.bl_quantity=QTY"],)"
        R"("DuDivRoutingMapping":["I.item_id=ROUTING_CODE","M.zr3_gxh=OPER"],)"
        R"("DuDivMailReceiver":["alice","bob"]},"objects":{)"
        R"("ecn":{"class":"Dataset","props":{"object_name":"ECN-1"}})";
  }
  // A part K: item, revision (with `bom`, the text of its bom_views, when
  // not empty) and master form.
  void part(const std::string& key, const std::string& bom = "") {
    text_ += R"(,")" + key + R"(-item":{"class":"Item","props":{"item_id":")" +
             key + R"("}},")" + key +
             R"(":{"class":"PartRevision","owner":"alice","item":")" + key +
             R"(-item","master_form":")" + key +
             R"(-form","props":{"item_revision_id":"A","object_string":")" +
             key + R"(/A"})";
    if (!bom.empty()) text_ += R"(,"bom_views":)" + bom;
    text_ += R"(},")" + key +
             R"(-form":{"class":"PartRevisionMaster","props":{"zr3_llfs":)"
             R"("直接领料"}})";
  }
  std::string finish(const std::vector<std::string>& targets) {
    std::string out = text_ + R"(},"workflow":{"targets":[)";
    for (std::size_t k = 0; k < targets.size(); ++k)
      out += (k > 0 ? ",\"" : "\"") + targets[k] + "\"";
    return out + R"(],"references":["ecn"]}})";
  }

 private:
  std::string text_;
};

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    DUDIV_REQUIRE(private_postgres::installable(),
                  "PostgreSQL 15 (postgresql) and scripts/test-env");
    ASSERT_TRUE(server_.start());
    db_ = std::make_unique<staging_db>(server_.info());
    ASSERT_TRUE(db_->connected());
    db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE", "REV", "LLFS"});
    db_->create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN", "QTY"});
    db_->create_staging_table("PROCESS_INFO_TABLE", {"ROUTING_CODE", "OPER"});
  }
  void TearDown() override { db_.reset(); }

  std::string count(const std::string& table, const std::string& where = "") {
    std::vector<text_row> rows =
        db_->rows("SELECT count(*) FROM " + table + where);
    return rows.empty() ? "" : rows[0].at(0).value_or("NULL");
  }

  // Runs `handler` and checks the stand-in's accounting after it.
  host::handler_run run(host::server& server, const std::string& handler) {
    host::handler_run r = run_without_leaks(server, gbk(handler));
    EXPECT_EQ(r.console, "") << handler;
    return r;
  }

  private_postgres server_;
  private_logs logs_;
  std::unique_ptr<staging_db> db_;
};

TEST_F(Load, HundredThousandTargetsThroughEveryHandler) {
  constexpr int kTargets = 100000;
  fixture_text fixture(server_.info());
  std::vector<std::string> targets;
  for (int k = 0; k < kTargets; ++k) {
    targets.push_back("P" + std::to_string(k));
    fixture.part(targets.back());
  }
  host::server& server = load(fixture.finish(targets));

  EXPECT_EQ(run(server, "zr_stock_send_erp").result, 0);
  EXPECT_EQ(count("PART_INFO_TABLE"), std::to_string(kTargets));
  EXPECT_EQ(count("PART_INFO_TABLE",
                  " WHERE ITEM_CODE = 'P99999' AND REV = 'A' AND LLFS = '0'"),
            "1");
  // No target has a BOM view or is a routing: both read every target and
  // write nothing.
  EXPECT_EQ(run(server, "zr_bom_send_erp").result, 0);
  EXPECT_EQ(run(server, "zr_routing_send_erp").result, 0);
  EXPECT_EQ(count("BOM_TABLE"), "0");
  EXPECT_EQ(count("PROCESS_INFO_TABLE"), "0");

  host::handler_run invalid = run(server, "zr_erp_invalid_email");
  EXPECT_EQ(invalid.result, 0);
  EXPECT_EQ(invalid.mails.size(), static_cast<std::size_t>(kTargets));
  EXPECT_EQ(run(server, "zr_erp_send_email").mails.size(), 0u);
  EXPECT_EQ(run(server, "对象拥有所有权").decision, 2);
  EXPECT_EQ(run(server, "引用带更改通知单").decision, 2);
  EXPECT_EQ(server.outstanding_blocks(), 0u);
}

// A top assembly of 1,000 assemblies, each of 100 lines showing the same
// 100 parts: 101,000 lines, 1,101 revisions, each with its rows once.
TEST_F(Load, HundredThousandLineBom) {
  constexpr int kAssemblies = 1000;
  constexpr int kParts = 100;
  fixture_text fixture(server_.info());
  std::string leaves;
  for (int p = 0; p < kParts; ++p) {
    fixture.part("L" + std::to_string(p));
    leaves += std::string(p > 0 ? "," : "") + R"({"rev":"L)" +
              std::to_string(p) + R"(","props":{"bl_quantity":"2"}})";
  }
  const std::string leaf_view =
      R"([{"view_type":"view","children":[)" + leaves + "]}]";
  std::string assemblies;
  for (int a = 0; a < kAssemblies; ++a) {
    fixture.part("A" + std::to_string(a), leaf_view);
    assemblies += std::string(a > 0 ? "," : "") + R"({"rev":"A)" +
                  std::to_string(a) + R"("})";
  }
  fixture.part("TOP", R"([{"view_type":"view","top_line":{"bl_quantity":"1"},)"
                      R"("children":[)" +
                          assemblies + "]}]");
  host::server& server = load(fixture.finish({"TOP"}));

  EXPECT_EQ(run(server, "zr_bom_send_erp").result, 0);
  const std::string revisions = std::to_string(1 + kAssemblies + kParts);
  EXPECT_EQ(count("PART_INFO_TABLE"), revisions);
  EXPECT_EQ(count("BOM_TABLE"), revisions);
  EXPECT_EQ(count("(SELECT DISTINCT ITEM_CODE FROM PART_INFO_TABLE) AS d"),
            revisions);
  std::vector<text_row> top =
      db_->rows("SELECT CHILDREN FROM BOM_TABLE WHERE PARENT = 'TOP'");
  ASSERT_EQ(top.size(), 1u);
  ASSERT_TRUE(top[0].at(0).has_value());
  EXPECT_EQ(count_of(*top[0][0], ","),
            static_cast<std::size_t>(kAssemblies - 1));
  EXPECT_EQ(count_of(logs_.transfer(), "insert sql success\n"),
            2 * static_cast<std::size_t>(1 + kAssemblies + kParts));
  EXPECT_EQ(server.open_bom_windows(), 0u);
}

}  // namespace
}  // namespace dudiv::testing
