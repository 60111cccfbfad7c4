// No credential in any output: a distinctive password in DuDivDbInfo value
// 3, every handler run through `dudiv run` (text and JSON) and through the
// stand-in directly, every other command of `dudiv` on the same fixture, and
// every place a text can go searched for it: the console, standard error, the
// transfer log, the mail log, the mails, the command's output and its output
// folder, the fixture loader's refusals. PostgreSQL is a cluster of the test's
// own, whose staging role gets the password.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "stand_in.h"
#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kHandlers[] = {"zr_stock_send_erp",    "zr_routing_send_erp",
                                 "zr_bom_send_erp",      "zr_erp_send_email",
                                 "zr_erp_invalid_email", "对象拥有所有权",
                                 "引用带更改通知单"};

// The core no output may hold, and the whole password: it has the
// characters that make a connection string quote it ({...}, "}" doubled).
std::string secret_core() { return "S3cr3t-" + std::to_string(process_id()); }
std::string secret() { return "Geh;{" + secret_core() + "}=x "; }

// Every handler's work: parts with a BOM (one view lookup fails and is
// reported on the console), a routing, a change-notice revision, an ECN.
json workflow(const json& db_info_values) {
  plant_fixture plant(
      std::vector<std::string>(std::begin(kHandlers), std::end(kHandlers)));
  // Target revision K of `cls` (A, shown as "K/A", named K, owned by alice)
  // of item "K-item".
  auto revision = [&plant](const std::string& key, const std::string& cls) {
    plant
        .revision(key, key + "-item",
                  {{"item_revision_id", "A"},
                   {"object_string", key + "/A"},
                   {"object_name", key}},
                  cls)
        .owner(key, "alice")
        .target(key);
  };
  plant.item("P1-item", {{"item_id", "P1"}})
      .item("P2-item", {{"item_id", "P2"}})
      .item("R1-item", {{"item_id", "GY-1"}}, "ZR3_GYLX")
      .item("N1-item", {{"item_id", "GC-1"}}, "ZR3_GCGGTZD");
  revision("P1", "PartRevision");
  revision("P2", "PartRevision");
  revision("R1", "ZR3_GYLXRevision");
  revision("N1", "ZR3_GCGGTZDRevision");
  plant.master_form("P1", "P1-form", {})
      .master_form("P2", "P2-form", {})
      .master_form("N1", "N1-form", {})
      .master_form("R1", "R1-form", {{"zr3_gxh", {"10"}}, {"zr3_lywl", {"P1"}}},
                   "ZR3_GYLXRevisionMaster")
      .bom_view("P1", {{"P2"}})
      .bom_view("P2", {})
      .object("ecn", "Dataset", {{"object_name", "ECN-1"}})
      .reference("ecn")
      .raw_preference("DuDivDbInfo", db_info_values)
      .mapping({"I.item_id=ITEM_CODE"})
      .bom_mapping({"FI.item_id=PARENT", "CI.item_id=CHILDREN"})
      .routing_mapping({"I.item_id=ROUTING_CODE", "M.zr3_gxh=OPER"})
      .mail_receivers({"alice"})
      .fault({{"call", "ITEM_rev_list_bom_view_revs"},
              {"object", "P2"},
              {"status", 46001}})
      .error_text(46001, "The BOM view could not be read.");
  return plant.document();
}

// Where a text was found, or "" when nowhere.
class search {
 public:
  void in(const std::string& where, const std::string& text) {
    for (const std::string& part : {secret(), secret_core()}) {
      if (text.find(part) != std::string::npos) {
        found_ += where + " holds it: " + text.substr(0, 300) + "\n";
        return;
      }
    }
  }
  // Every file below `dir`.
  void in_folder(const std::string& where, const std::string& dir) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dir, error))
      if (entry.is_regular_file())
        in(where + " " + entry.path().filename().u8string(),
           read_file(entry.path().u8string()));
  }
  const std::string& found() const { return found_; }

 private:
  std::string found_;
};

class NoSecret : public ::testing::Test {
 protected:
  void SetUp() override {
    DUDIV_REQUIRE(private_postgres::installable(),
                  "PostgreSQL 15 (postgresql) and scripts/test-env");
    ASSERT_TRUE(server_.start());
    db_ = std::make_unique<staging_db>(server_.info());
    ASSERT_TRUE(db_->connected());
    ASSERT_TRUE(db_->exec("ALTER ROLE staging PASSWORD '" + secret() + "'"));
    db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
    db_->create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN"});
    db_->create_staging_table("PROCESS_INFO_TABLE", {"ROUTING_CODE", "OPER"});
  }
  void TearDown() override { db_.reset(); }

  // The DuDivDbInfo of each way the password goes (or does not go) to a
  // server: accepted, refused, ignored, never delivered.
  struct db_case {
    std::string what;
    json info;
    bool connects;
  };
  std::vector<db_case> db_infos() {
    db_info pg = server_.info();
    pg[3] = secret();
    db_info wrong = pg;
    wrong[3] = "wrong-" + secret();
    db_info sqlite = sqlite_db_info(dir_.file("staging.db"));
    sqlite[2] = "erp";
    sqlite[3] = secret();
    return {{"PostgreSQL", json::parse(db_info_json(pg)), true},
            {"PostgreSQL refusing it", json::parse(db_info_json(wrong)), false},
            {"SQLite", json::parse(db_info_json(sqlite)), true},
            {"FreeTDS, nothing listening",
             {"127.0.0.1,1", "", "sa", secret(), "STAGING"},
             false}};
  }

  temp_dir dir_;
  private_postgres server_;
  std::unique_ptr<staging_db> db_;
};

TEST_F(NoSecret, InAnyOutputOfTheCommand) {
  scoped_env login("DUDIV_DB_LOGIN_TIMEOUT", "2");
  for (const db_case& c : db_infos()) {
    SCOPED_TRACE(c.what);
    const std::string fixture = dir_.file("workflow.json");
    write_file(fixture, workflow(c.info).dump());
    search s;
    for (const bool as_json : {false, true}) {
      temp_dir out;
      std::vector<std::string> args = {"run", fixture, "--out", out.path()};
      if (as_json) args.push_back("--json");
      outcome o = run_dudiv(args, dir_.path());
      EXPECT_EQ(o.status, 0) << o.err;
      const std::string kind = as_json ? "--json " : "text ";
      s.in(kind + "standard output", o.out);
      s.in(kind + "standard error", o.err);
      s.in_folder(kind + "output folder", out.path());
      if (as_json) {
        json doc = json::parse(o.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << o.out;
        EXPECT_EQ(doc["runs"].size(), std::size(kHandlers));
      }
    }
    // `check` reaches the staging database with the same four values.
    outcome check = run_dudiv({"check", fixture}, dir_.path());
    EXPECT_TRUE(check.status == 0 || check.status == 1) << check.err;
    s.in("check standard output", check.out);
    s.in("check standard error", check.err);
    for (const char* dialect : {"sqlserver", "postgresql", "sqlite"}) {
      outcome ddl = run_dudiv({"staging-ddl", fixture, "--dialect", dialect},
                              dir_.path());
      EXPECT_EQ(ddl.status, 0) << ddl.err;
      s.in(std::string("staging-ddl ") + dialect, ddl.out + ddl.err);
    }
    EXPECT_EQ(s.found(), "");
  }
  // The password did reach the server: both runs' rows are there.
  EXPECT_EQ(db_->rows("SELECT count(*) FROM PART_INFO_TABLE"),
            (std::vector<text_row>{{"12"}}));
}

TEST_F(NoSecret, InAnyOutputOfTheHandlers) {
  scoped_env login("DUDIV_DB_LOGIN_TIMEOUT", "2");
  for (const db_case& c : db_infos()) {
    SCOPED_TRACE(c.what);
    search s;
    private_logs logs;
    std::vector<host::handler_run> runs;
    captured_output output = capture_output([&] {
      s.in("registration console", register_library());
      host::server& server = host::server::get();
      server.load_fixture_text(workflow(c.info).dump(), "workflow.json");
      for (const char* handler : kHandlers)
        runs.push_back(server.run_handler(gbk(handler)));
      for (const std::string& text : server.tc_printf_texts())
        s.in("TC_printf", text);
    });
    ASSERT_EQ(runs.size(), std::size(kHandlers));
    bool console_seen = false;
    for (const host::handler_run& run : runs) {
      s.in(utf8(run.handler) + " console", run.console);
      console_seen = console_seen || !run.console.empty();
      for (const host::mail_envelope& mail : run.mails) {
        s.in("mail subject", mail.subject);
        s.in("mail text", mail.text);
      }
    }
    if (c.connects) {
      EXPECT_TRUE(console_seen) << "the failed BOM view lookup is reported";
    }
    s.in("standard output", output.out);
    s.in("standard error", output.err);
    s.in("transfer log", logs.transfer());
    s.in("mail log", logs.mail());
    EXPECT_NE(logs.transfer(), "");
    EXPECT_NE(logs.mail(), "");
    EXPECT_EQ(s.found(), "");
  }
  // The password did reach the server: the rows are there.
  EXPECT_EQ(db_->rows("SELECT count(*) FROM PART_INFO_TABLE"),
            (std::vector<text_row>{{"6"}}));
}

// A fixture refused for the place the password stands in, or for a value
// beside it, says why without showing it.
TEST_F(NoSecret, InTheRefusalOfAFixture) {
  struct refusal {
    const char* what;
    json info;
    int check_status;  // `dudiv check` reports a text without a form
  };
  const std::vector<refusal> refusals = {
      {"a password without a GBK form",
       {"staging", "", "erp", secret() + "한", "staging"},
       1},
      {"a value of the wrong shape beside it",
       {"staging", "", 7, secret(), "staging"},
       2},
      {"the password where a list is",
       {"staging", "", "erp", json::array({secret()}), "staging"},
       2},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    search s;
    const std::string fixture = dir_.file("refused.json");
    write_file(fixture, workflow(r.info).dump());
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{
             {"run", fixture, "--out", dir_.file("out")},
             {"check", fixture},
             {"staging-ddl", fixture}}) {
      outcome o = run_dudiv(args, dir_.path());
      EXPECT_EQ(o.status, args[0] == "check" ? r.check_status : 2) << args[0];
      EXPECT_NE(o.err, "") << args[0];
      s.in(args[0] + " standard output", o.out);
      s.in(args[0] + " standard error", o.err);
    }
    try {
      host::server::get().load_fixture_text(workflow(r.info).dump(),
                                            "refused.json");
      ADD_FAILURE() << "accepted";
    } catch (const host::fixture_error& e) {
      s.in("fixture_error", e.what());
    }
    EXPECT_EQ(s.found(), "");
  }
}

}  // namespace
}  // namespace dudiv::testing
