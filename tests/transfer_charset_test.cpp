// The server's character set: the example plant's seven handlers run once
// in GBK and once in UTF-8 against the same database. Every text the
// library prints, logs, mails and registers is the same text in the other
// character set, byte for byte once converted, and the rows are the same.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"
#include "text/gbk.h"
#include "text/server_texts.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

const char* const kTables[] = {"PART_INFO_TABLE", "BOM_TABLE",
                               "PROCESS_INFO_TABLE"};

struct handler_outcome {
  std::string name;
  int result = 0;
  int decision = 0;
  std::string console;
  std::vector<std::string> mails;  // subject, text and receivers of each
};

// Everything a run of the plant shows, in the bytes of its character set
// (the rows as UTF-8, as read back).
struct plant_run {
  std::string registration;
  std::vector<std::string> registered;
  std::vector<handler_outcome> handlers;
  std::string transfer_log;
  std::string mail_log;
  std::map<std::string, std::vector<text_row>> rows;
};

json plant() {
  std::ifstream in(std::string(DUDIV_SOURCE_DIR) + "/examples/plant.json");
  return json::parse(in);
}

// The staging tables the plant's mappings name, as `dudiv staging-ddl`
// writes them.
void make_tables(const db_info& info, driver_kind kind, const temp_dir& dir) {
  const std::string path = dir.file("plant-ddl.json");
  write_file(path, plant().dump());
  outcome ddl =
      run_dudiv({"staging-ddl", path, "--dialect",
                 kind == driver_kind::sqlite ? "sqlite" : "postgresql"},
                dir.path());
  ASSERT_EQ(ddl.status, 0) << ddl.err;
  staging_db db(info);
  ASSERT_TRUE(db.connected());
  for (const char* table : kTables) db.drop_table(table);
  std::size_t begin = 0;
  for (std::size_t end = ddl.out.find(";\n"); end != std::string::npos;
       begin = end + 2, end = ddl.out.find(";\n", begin)) {
    ASSERT_TRUE(db.exec(ddl.out.substr(begin, end - begin)));
  }
}

// The variable for the object's life; this process's own character set
// (the library's, registered in it) back to GBK afterwards.
class server_charset {
 public:
  explicit server_charset(const char* name)
      : env_("DUDIV_SERVER_CHARSET", name) {}
  ~server_charset() { text::set_server_charset(text::charset::gbk); }

 private:
  scoped_env env_;
};

// In `dir`, which both runs share: the SQLite file's name is in the log.
plant_run run_plant(const char* charset, driver_kind kind,
                    const temp_dir& dir) {
  server_charset set(charset);
  private_logs logs;
  fixed_clock clock(kCallSeconds);
  plant_run run;
  run.registration = register_library();
  host::server& server = host::server::get();
  for (const host::handler_registration& h : server.handlers())
    run.registered.push_back(h.name);

  // The connection values in the character set just registered.
  const db_info info = kind == driver_kind::sqlite
                           ? sqlite_db_info(dir.file("staging.db"))
                           : postgres_db_info();
  make_tables(info, kind, dir);
  server.load_fixture_text(plant().dump(), "plant.json");
  server.set_preference("DuDivDbInfo", info);
  for (const std::string& name : server.workflow_handlers()) {
    const host::handler_run h = server.run_handler(name);
    handler_outcome out{h.handler, h.result, h.decision, h.console, {}};
    for (const host::mail_envelope& mail : h.mails) {
      std::string receivers;
      for (const std::string& r : mail.receivers) receivers += r + ",";
      out.mails.push_back(mail.subject + "|" + mail.text + "|" + receivers);
    }
    run.handlers.push_back(out);
  }
  run.transfer_log = logs.transfer();
  run.mail_log = logs.mail();
  staging_db db(info);
  for (const char* table : kTables) run.rows[table] = db.table_rows(table);
  return run;
}

class CharsetPlant : public ::testing::TestWithParam<driver_kind> {
 protected:
  void SetUp() override {
    if (GetParam() == driver_kind::postgresql)
      DUDIV_REQUIRE(postgres_available(), "the test PostgreSQL server");
    else
      DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  }
};

// UTF-8 of a GBK text, failing the test on bytes that are not GBK.
std::string from_gbk(const std::string& gbk_text) {
  std::string out;
  EXPECT_TRUE(text::gbk_to_utf8(gbk_text, &out)) << "not GBK";
  return out;
}

TEST_P(CharsetPlant, SameTextInEitherCharacterSet) {
  temp_dir dir;
  const plant_run gbk_run = run_plant("GBK", GetParam(), dir);
  const plant_run utf8_run = run_plant("UTF-8", GetParam(), dir);

  EXPECT_EQ(utf8_run.registration, from_gbk(gbk_run.registration));
  ASSERT_EQ(utf8_run.registered.size(), gbk_run.registered.size());
  for (std::size_t k = 0; k < gbk_run.registered.size(); ++k)
    EXPECT_EQ(utf8_run.registered[k], from_gbk(gbk_run.registered[k]));
  ASSERT_EQ(utf8_run.handlers.size(), gbk_run.handlers.size());
  for (std::size_t k = 0; k < gbk_run.handlers.size(); ++k) {
    const handler_outcome& g = gbk_run.handlers[k];
    const handler_outcome& u = utf8_run.handlers[k];
    SCOPED_TRACE(g.name);
    EXPECT_EQ(u.name, from_gbk(g.name));
    EXPECT_EQ(u.result, g.result);
    EXPECT_EQ(u.decision, g.decision);
    EXPECT_EQ(u.console, from_gbk(g.console));
    ASSERT_EQ(u.mails.size(), g.mails.size());
    for (std::size_t m = 0; m < g.mails.size(); ++m)
      EXPECT_EQ(u.mails[m], from_gbk(g.mails[m]));
  }
  // The routing transfer logs each statement's length in bytes, which
  // differs between the two; everything else is the same text.
  EXPECT_EQ(statement_lengths_cut(utf8_run.transfer_log),
            from_gbk(statement_lengths_cut(gbk_run.transfer_log)));
  EXPECT_EQ(utf8_run.mail_log, from_gbk(gbk_run.mail_log));
  EXPECT_EQ(utf8_run.rows, gbk_run.rows);

  // Not an empty comparison: the plant writes Chinese text everywhere.
  EXPECT_NE(gbk_run.transfer_log.find(gbk("车架")), std::string::npos);
  EXPECT_NE(utf8_run.transfer_log.find("车架"), std::string::npos);
  ASSERT_FALSE(utf8_run.rows.at("PART_INFO_TABLE").empty());
  bool mailed = false;
  for (const handler_outcome& h : utf8_run.handlers)
    for (const std::string& mail : h.mails)
      mailed = mailed ||
               mail.find("(ERP\xE4\xBC\xA0\xE9\x80\x92)|") != std::string::npos;
  EXPECT_TRUE(mailed) << "no subject ends in the UTF-8 marker";
}

INSTANTIATE_TEST_SUITE_P(Databases, CharsetPlant,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);

// The rule handlers go by their names in the server's character set, and
// the texts the library prints are that set's bytes.
TEST(CharsetTexts, RegisteredAndPrintedInTheServersSet) {
  const struct {
    const char* charset;
    text::charset set;
  } cases[] = {{"GBK", text::charset::gbk},
               {"utf-8", text::charset::utf8},
               {"", text::charset::gbk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    server_charset set(c.charset);
    private_logs logs;
    const std::string console = register_library();
    EXPECT_EQ(console.rfind(text::kRegStockOk.in(c.set), 0), 0u) << console;
    std::vector<std::string> names;
    for (const host::handler_registration& h : host::server::get().handlers())
      names.push_back(h.name);
    EXPECT_EQ(names.at(5), text::kUserJudgeName.in(c.set));
    EXPECT_EQ(names.at(6), text::kRelationJudgeName.in(c.set));

    host::server& server = host::server::get();
    plant_fixture no_db;
    no_db.item("p", {{"item_id", "P-1"}})
        .revision("p-A", "p", {})
        .target("p-A")
        .mapping({"I.item_id=ITEM_CODE"});
    server.load_fixture_text(no_db.text(), "no-db.json");
    const host::handler_run run = server.run_handler("zr_stock_send_erp");
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.console, text::kDbConfigError.in(c.set));
  }
}

// A name the library does not know: one ASCII line, then GBK.
TEST(CharsetTexts, UnknownNameRegistersInGbk) {
  for (const char* value : {"latin1", "UTF8", "gb2312", "UTF-8 "}) {
    SCOPED_TRACE(value);
    server_charset set(value);
    const std::string console = register_library();
    EXPECT_EQ(console,
              std::string("DUDIV_SERVER_CHARSET must be GBK or UTF-8; duDiv "
                          "registers in GBK\n") +
                  text::kRegStockOk.gbk + text::kRegRoutingOk.gbk +
                  text::kRegBomOk.gbk + text::kRegEmailOk.gbk +
                  text::kRegInvalidEmailOk.gbk + text::kRegUserJudgeOk.gbk +
                  text::kRegRelationJudgeOk.gbk);
    EXPECT_EQ(host::server::get().handlers().at(5).name,
              text::kUserJudgeName.gbk);
  }
}

// Each fixed text's GBK bytes are its UTF-8 text converted.
TEST(CharsetTexts, EveryGbkFormIsTheUtf8TextConverted) {
  for (const text::fixed_text* t : text::kFixedTexts) {
    SCOPED_TRACE(t->utf8);
    std::string converted;
    ASSERT_TRUE(text::utf8_to_gbk(t->utf8, &converted));
    EXPECT_EQ(converted, t->gbk);
  }
}

}  // namespace
}  // namespace dudiv::testing
