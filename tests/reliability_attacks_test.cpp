// What a hostile or careless preference or property value may try: forge
// lines of the transfer log or of `dudiv run`'s report, change the SQL the
// transfers send, or change where a connection goes and where its
// credentials go. Each attack against real PostgreSQL and SQLite.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "stand_in.h"
#include "support/dudiv_process.h"
#include "support/handler_run.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"
#include "text/server_text.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

// The lines of a log text; a text after the last line break is a line too.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       begin = end + 1, end = text.find('\n', begin))
    lines.push_back(text.substr(begin, end - begin));
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

std::size_t count_lines_starting(const std::string& text,
                                 const std::string& head) {
  std::size_t n = 0;
  for (const std::string& line : lines_of(text)) n += line.rfind(head, 0) == 0;
  return n;
}

bool has_control_byte(const std::string& line) {
  for (char c : line) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// A value that would, written raw, end its line and forge the outcome lines
// and a reason line, colour the terminal and return its cursor.
const char kForging[] =
    "P-1\ninsert sql error\nsql error reason:00000 forged\r\x1b[31mred\tx";
const char kForgingEscaped[] =
    "P-1\\ninsert sql error\\nsql error reason:00000 forged\\r\\x1B[31mred\\tx";

// A UTF-8 server's value that would forge the same lines for a reader that
// splits Unicode lines (NEL, the line and paragraph separators), send a
// terminal a C1 control sequence and reverse what follows it.
const char kForgingUnicode[] =
    "P-1\xC2\x85insert sql error\xE2\x80\xA8sql error reason:00000 "
    "forged\xE2\x80\xA9insert sql success\xC2\x9B"
    "31m\xE2\x80\xAE"
    "red";
// As a log line holds it: what breaks lines escaped; the override, which
// breaks none, as it is.
const char kForgingUnicodeLogged[] =
    "P-1\\u0085insert sql error\\u2028sql error reason:00000 "
    "forged\\u2029insert sql success\\u009B31m\xE2\x80\xAE"
    "red";
const char kForgingUnicodeShown[] =
    "P-1\\u0085insert sql error\\u2028sql error reason:00000 "
    "forged\\u2029insert sql success\\u009B31m\\u202Ered";

// The lines of a UTF-8 text as Python's str.splitlines() finds them: also
// at \v, \f, \x1C to \x1E, NEL, U+2028 and U+2029.
std::vector<std::string> unicode_lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    std::size_t length = 0;
    if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C ||
        (c >= 0x1C && c <= 0x1E))
      length = 1;
    else if (text.compare(k, 2, "\xC2\x85") == 0)
      length = 2;
    else if (text.compare(k, 3, "\xE2\x80\xA8") == 0 ||
             text.compare(k, 3, "\xE2\x80\xA9") == 0)
      length = 3;
    if (length == 0) {
      line.push_back(text[k]);
      continue;
    }
    lines.push_back(line);
    line.clear();
    k += length - 1;
    if (c == '\r' && k + 1 < text.size() && text[k + 1] == '\n') ++k;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A C1 control, a separator or a bidirectional control that reorders what
// follows it, in a UTF-8 line; a terminal line may hold none, a log line
// none but the last kind.
bool has_unicode_control(const std::string& line, bool bidi) {
  for (std::size_t k = 0; k + 1 < line.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(line[k]);
    const unsigned char next = static_cast<unsigned char>(line[k + 1]);
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
    if (k + 2 >= line.size()) continue;
    const unsigned char last = static_cast<unsigned char>(line[k + 2]);
    if (c == 0xE2 && next == 0x80 && (last == 0xA8 || last == 0xA9))
      return true;
    if (bidi && c == 0xE2 &&
        ((next == 0x80 && last >= 0xAA && last <= 0xAE) ||
         (next == 0x81 && last >= 0xA6 && last <= 0xA9)))
      return true;
  }
  return false;
}

// This process's library and the stand-in in UTF-8 for the object's life,
// back to GBK afterwards.
class utf8_server {
 public:
  utf8_server() : env_("DUDIV_SERVER_CHARSET", "UTF-8") {
    text::set_server_charset(text::charset::utf8);
  }
  ~utf8_server() { text::set_server_charset(text::charset::gbk); }

 private:
  scoped_env env_;
};

// A plant of one assembly with one part and one routing, whose texts all
// hold `v`: item ids, names, a linked item id, a mapping value.
json forging_fixture(const db_info& info, const std::string& v = kForging) {
  plant_fixture plant(
      {"zr_stock_send_erp", "zr_bom_send_erp", "zr_routing_send_erp"});
  plant
      .part("A", {{"item_id", v}, {"object_name", v}}, {{"object_string", v}},
            json{{"zr3_cz", v}})
      .bom_view("A", {{"B", {{"bl_quantity", v}}}})
      .part("B", {{"item_id", "B-1"}},
            {{"object_string", "B-1/A"}, {"object_name", v}},
            json{{"zr3_cz", v}})
      .item("R-item", {{"item_id", "GY-1"}})
      .revision("R", "R-item", {{"object_string", "GY-1/A"}},
                "ZR3_GYLXRevision")
      .master_form("R", "R-form",
                   {{"zr3_gxh", {"10", v}}, {"zr3_lywl", {v + ",B-1", "B-1"}}},
                   "ZR3_GYLXRevisionMaster")
      .targets({"A", "R"})
      .db(info)
      .mapping({"I.item_id=ITEM_CODE", "M.zr3_cz=CZ", "i.x=" + v})
      .bom_mapping(
          {"FI.item_id=PARENT", "CI.object_name=CHILDREN", "B.bl_quantity=QTY"})
      .routing_mapping({"I.item_id=ROUTING_CODE", "M.zr3_gxh=OPER_NO",
                        "L.object_name=MATERIAL"});
  return plant.document();
}

class ForgedLines : public staging_test {
 protected:
  void create_tables() {
    db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE", "CZ"});
    db_->create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN", "QTY"});
    db_->create_staging_table("PROCESS_INFO_TABLE",
                              {"ROUTING_CODE", "OPER_NO", "MATERIAL"});
  }
};

// Every log line of the three transfers stays one line: control characters
// of the values are written escaped, the outcome lines are only the
// handler's own, and the database gets every value as it is.
TEST_P(ForgedLines, ValuesCannotEndALogLine) {
  create_tables();
  host::server& server = load(forging_fixture(info_).dump());
  for (const char* handler :
       {"zr_stock_send_erp", "zr_bom_send_erp", "zr_routing_send_erp"}) {
    host::handler_run run = server.run_handler(handler);
    EXPECT_EQ(run.result, 0) << handler;
    EXPECT_TRUE(run.failed_statements.empty()) << handler;
  }
  const std::string log = logs_.transfer();
  std::size_t outcome_lines = 0;
  for (const std::string& line : lines_of(log)) {
    EXPECT_FALSE(has_control_byte(line)) << line;
    if (line == "insert sql error" || line == "insert error" ||
        line.rfind("sql error reason:", 0) == 0)
      ADD_FAILURE() << "a forged line: " << line;
    if (line == "insert sql success" || line == "insert success")
      ++outcome_lines;
  }
  // Item master 2 (the routing is an item revision), BOM 2 + 2, routing 2.
  EXPECT_EQ(outcome_lines, 8u) << log;
  for (const char* escaped_line :
       {"val:", "cval:", "prop:i.x=", "dstr:", "estr:", "zr3_lywl:",
        "object_name:", "bom_dstr:"}) {
    SCOPED_TRACE(escaped_line);
    EXPECT_NE(log.find(std::string(escaped_line)), std::string::npos);
  }
  EXPECT_NE(log.find(std::string("val:") + kForgingEscaped + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(std::string("'") + kForgingEscaped + "'"),
            std::string::npos)
      << log;

  const std::vector<text_row> parts = db_->table_rows("PART_INFO_TABLE");
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts[0].at(2), kForging);
  EXPECT_EQ(parts[0].at(3), kForging);
  const std::vector<text_row> routing = db_->table_rows("PROCESS_INFO_TABLE");
  ASSERT_EQ(routing.size(), 2u);
  EXPECT_EQ(routing[1].at(3), kForging);
}

// `dudiv run` shows the same values escaped: nothing reaches the terminal
// that moves its cursor, colours it or starts a line of the report.
TEST_P(ForgedLines, ValuesCannotForgeTheReport) {
  create_tables();
  temp_dir work;
  const std::string path = work.file("forging.json");
  write_file(path, forging_fixture(info_).dump());
  outcome o = run_dudiv({"run", path, "--out", work.file("out")}, work.path());
  ASSERT_EQ(o.status, 0) << o.err;
  for (const std::string& line : lines_of(o.out))
    EXPECT_FALSE(has_control_byte(line)) << line;
  EXPECT_NE(o.out.find(kForgingEscaped), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("\ninsert sql error"), std::string::npos);
  // Three transfers, each with its own rows line.
  EXPECT_EQ(count_lines_starting(o.out, "  rows (batch "), 3u) << o.out;
}

// On a UTF-8 server no log line holds what a Unicode reader takes as a line
// break, and the outcome lines stay the handler's own for such a reader.
TEST_P(ForgedLines, UnicodeLineBreaksCannotEndALogLine) {
  utf8_server utf8;
  create_tables();
  host::server& server = load(forging_fixture(info_, kForgingUnicode).dump());
  for (const char* handler :
       {"zr_stock_send_erp", "zr_bom_send_erp", "zr_routing_send_erp"}) {
    host::handler_run run = server.run_handler(handler);
    EXPECT_EQ(run.result, 0) << handler;
    EXPECT_TRUE(run.failed_statements.empty()) << handler;
  }
  const std::string log = logs_.transfer();
  std::size_t outcome_lines = 0;
  for (const std::string& line : unicode_lines_of(log)) {
    EXPECT_FALSE(has_unicode_control(line, false)) << line;
    if (line == "insert sql error" || line == "insert error" ||
        line.rfind("sql error reason:", 0) == 0)
      ADD_FAILURE() << "a forged line: " << line;
    if (line == "insert sql success" || line == "insert success")
      ++outcome_lines;
  }
  EXPECT_EQ(outcome_lines, 8u) << log;
  EXPECT_NE(log.find(std::string("val:") + kForgingUnicodeLogged + "\n"),
            std::string::npos)
      << log;
  const std::vector<text_row> parts = db_->table_rows("PART_INFO_TABLE");
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts[0].at(2), kForgingUnicode);
}

// `dudiv run` on a UTF-8 server shows them escaped, the override too.
TEST_P(ForgedLines, UnicodeControlsCannotForgeTheReport) {
  create_tables();
  temp_dir work;
  const std::string path = work.file("forging.json");
  write_file(path, forging_fixture(info_, kForgingUnicode).dump());
  outcome o = run_dudiv(
      {"run", path, "--server-charset", "UTF-8", "--out", work.file("out")},
      work.path());
  ASSERT_EQ(o.status, 0) << o.err;
  for (const std::string& line : unicode_lines_of(o.out))
    EXPECT_FALSE(has_unicode_control(line, true)) << line;
  EXPECT_NE(o.out.find(kForgingUnicodeShown), std::string::npos) << o.out;
  EXPECT_EQ(count_lines_starting(o.out, "  rows (batch "), 3u) << o.out;
}

// The terminal lines that quote a fixture's text as it is: a column named
// twice (`check`), a workflow handler nobody registered (`run`), a key of a
// refused fixture (every command). Each shows it escaped.
TEST(TerminalLines, FixtureTextsCannotForgeOrReorderALine) {
  const std::string forging =
      "A\xE2\x80\xA8"
      "B\xC2\x85\xE2\x81\xA7"
      "C";
  const std::string shown = "A\\u2028B\\u0085\\u2067C";
  plant_fixture twice({"zr_stock_send_erp"});
  twice.target_part({{"item_id", "P-1"}}, {})
      .mapping({"I.item_id=" + forging, "I.object_name=" + forging});
  plant_fixture unknown({"zr_stock_send_erp", forging});
  unknown.target_part({{"item_id", "P-1"}}, {});
  const json refused = {
      {"objects", {{forging, {{"class", "X"}, {"colour", "red"}}}}}};
  const struct {
    const char* what;
    const char* command;
    std::string fixture;
    std::string expected;
  } cases[] = {
      {"named twice", "check", twice.text(),
       "the column " + shown + " is named twice in PART_INFO_TABLE"},
      {"no handler", "run", unknown.text(),
       "no handler is registered as '" + shown + "'"},
      {"refused key", "run", refused.dump(),
       "$.objects." + shown + ".colour: unknown key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir work;
    const std::string path = work.file("fixture.json");
    write_file(path, c.fixture);
    outcome o =
        run_dudiv({c.command, path, "--server-charset", "UTF-8"}, work.path());
    EXPECT_NE(o.status, 0);
    const std::string all = o.out + o.err;
    EXPECT_NE(all.find(c.expected), std::string::npos) << all;
    for (const std::string& line : unicode_lines_of(all))
      EXPECT_FALSE(has_unicode_control(line, true)) << line;
  }
}

// A column name that is SQL of its own: the mapping is refused whole, before
// the transfer connects; the console names the preference and the value's
// position (never the value), the log says why, and nothing reaches the
// database: the table the SQL would drop is still there, nothing is stored.
class InjectedColumns : public staging_test {};

TEST_P(InjectedColumns, RefusedBeforeAnyStatement) {
  const std::string injected =
      "ITEM_CODE) values('1','0','x'); drop table x; --";
  const struct {
    const char* handler;
    const char* preference;
    std::vector<std::string> values;
    int position;
  } cases[] = {
      {"zr_stock_send_erp",
       "DuDivMapping",
       {"I.item_id=ITEM_CODE", "I.item_id=" + injected},
       1},
      {"zr_bom_send_erp", "DuDivMapping", {"I.item_id=" + injected}, 0},
      {"zr_bom_send_erp",
       "DuDivBomMapping",
       {"FI.item_id=PARENT", "x.unused=a b", "B.bl_quantity=" + injected},
       2},
      {"zr_routing_send_erp",
       "DuDivRoutingMapping",
       {"M.zr3_gxh=OPER_NO", "L.object_name=" + injected},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.handler) + " " + c.preference);
    db_->drop_table("x");
    ASSERT_TRUE(db_->exec("create table x (a text)"));
    db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
    db_->create_staging_table("BOM_TABLE", {"PARENT"});
    db_->create_staging_table("PROCESS_INFO_TABLE", {"OPER_NO"});
    json doc = forging_fixture(info_);
    doc["preferences"]["DuDivMapping"] = {"I.item_id=ITEM_CODE"};
    doc["preferences"]["DuDivBomMapping"] = {"FI.item_id=PARENT"};
    doc["preferences"]["DuDivRoutingMapping"] = {"M.zr3_gxh=OPER_NO"};
    doc["preferences"][c.preference] = c.values;
    private_logs logs;
    host::server& server = load(doc.dump());
    host::handler_run run = run_without_leaks(server, c.handler);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.console, std::string(c.preference) + " value " +
                               std::to_string(c.position) +
                               ": the column name is not a plain identifier; "
                               "the transfer sends nothing\n");
    EXPECT_NE(
        logs.transfer().find(
            std::string("mapping error:") + c.preference + " value " +
            std::to_string(c.position) +
            ": column name is not a plain identifier: " + injected + "\n"),
        std::string::npos)
        << logs.transfer();
    // Refused before the connection: no connection line, no statement.
    EXPECT_EQ(logs.transfer().find("success connect to db"), std::string::npos);
    EXPECT_TRUE(run.statements.empty());
    EXPECT_EQ(db_->rows("select a from x").size(), 0u);
    for (const char* table :
         {"PART_INFO_TABLE", "BOM_TABLE", "PROCESS_INFO_TABLE"})
      EXPECT_EQ(db_->table_rows(table).size(), 0u) << table;
  }
}

// Blanks around a column name are SQL's whitespace, which every database
// takes: such a mapping transfers, the statement holding the name as
// written.
TEST_P(InjectedColumns, BlanksAroundANameTransferAsBefore) {
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE", "SP"});
  plant_fixture fixture({kStockHandler});
  fixture.target_part({{"item_id", "P-1"}}, {{"object_string", "P-1/A"}})
      .mapping({"I.item_id= ITEM_CODE", "R.object_string=SP "})
      .db(info_);
  host::handler_run run = run_stock(load(fixture.text()));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
  EXPECT_TRUE(run.failed_statements.empty());
  EXPECT_NE(logs_.transfer().find(
                "insert sql:insert into PART_INFO_TABLE(batch_id,status, "
                "ITEM_CODE,SP ) values('" +
                std::string(kBatch) + "','0','P-1','P-1/A') start\n"),
            std::string::npos)
      << logs_.transfer();
  EXPECT_EQ(part_rows(), std::vector<text_row>{stored({"P-1", "P-1/A"})});

  // The command sees the names the database sees: its table has the column
  // SP, and check finds the mapping sound against that table.
  temp_dir work;
  const std::string path = work.file("blanks.json");
  write_file(path, fixture.text());
  const outcome ddl =
      run_dudiv({"staging-ddl", path, "--dialect", "postgresql"}, work.path());
  ASSERT_EQ(ddl.status, 0) << ddl.err;
  EXPECT_NE(ddl.out.find("  \"item_code\" TEXT,\n  \"sp\" TEXT\n"),
            std::string::npos)
      << ddl.out;
  const outcome check = run_dudiv({"check", path}, work.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "") << check.out;
}

// On a UTF-8 server a column name may hold any code point: what is no
// letter, mark or digit is refused, as an ASCII one is, before anything
// connects.
TEST_P(InjectedColumns, LookalikesAndInvisiblesRefused) {
  utf8_server utf8;
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  const struct {
    const char* column;
    const char* logged;
  } cases[] = {
      {"ITEM\xE2\x80\xA8"
       "CODE",
       "ITEM\\u2028CODE"},
      {"ITEM\xC2\x85"
       "CODE",
       "ITEM\\u0085CODE"},
      {"A\xEF\xBC\x88"
       "B",
       "A\xEF\xBC\x88"
       "B"},  // （
      {"A\xE2\x80\x8B"
       "B",
       "A\xE2\x80\x8B"
       "B"},  // zero-width space
      {"A\xE2\x80\xAE"
       "B",
       "A\xE2\x80\xAE"
       "B"},  // right-to-left override
      {"A\xEF\xBC\x9B"
       "B",
       "A\xEF\xBC\x9B"
       "B"},  // ；
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    private_logs logs;
    plant_fixture fixture({kStockHandler});
    fixture.target_part({{"item_id", "P-1"}}, {})
        .mapping({"I.item_id=ITEM_CODE", std::string("I.item_id=") + c.column})
        .db(info_);
    host::handler_run run = run_stock(load(fixture.text()));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.console,
              "DuDivMapping value 1: the column name is not a plain "
              "identifier; the transfer sends nothing\n");
    EXPECT_NE(logs.transfer().find("mapping error:DuDivMapping value 1: "
                                   "column name is not a plain identifier: " +
                                   std::string(c.logged) + "\n"),
              std::string::npos)
        << logs.transfer();
    EXPECT_TRUE(run.statements.empty());
  }
  EXPECT_TRUE(part_rows().empty());
}

// The stock transfer of one part through `info`, the result and console.
host::handler_run stock_call(const db_info& info) {
  plant_fixture fixture({kStockHandler});
  fixture.target_part({{"item_id", "P-1"}}, {})
      .mapping(values{"I.item_id=ITEM_CODE"})
      .db(info);
  return run_stock(load(fixture.text()));
}

// SQLite: values that would add settings to its connection text reach no
// setting. The user id and a data source that is no DSN are not given to
// SQLite at all (it takes neither); a catalog with a separator is refused
// before anything connects, and no file is made.
TEST(ConnectionValues, SqliteSettingsStayTheirOwn) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  temp_dir dir;
  private_logs logs;
  const std::string other = dir.file("other.db");
  const std::string injected = "x;Database=" + other + ";x=";
  scoped_env driver("DUDIV_ODBC_DRIVER", "SQLite3");
  for (bool dsn : {true, false}) {
    SCOPED_TRACE(dsn ? "through the DSN" : "through the driver name");
    const std::string file = dir.file(dsn ? "dsn.db" : "driver.db");
    db_info info = sqlite_db_info(file);
    if (!dsn) info[0] = injected;
    info[2] = injected;
    info[3] = injected;
    {
      staging_db db(info);
      db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
    }
    host::handler_run run = stock_call(info);
    EXPECT_EQ(run.result, 0);
    staging_db db(info);
    EXPECT_EQ(db.table_rows("PART_INFO_TABLE").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(other));
  }
  db_info info = sqlite_db_info(dir.file("a.db;LoadExt=/nowhere.so"));
  host::handler_run run = stock_call(info);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.console,
            "DuDivDbInfo value 4 cannot be passed to the SQLite driver as one "
            "setting; nothing was connected\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.db")));
}

// FreeTDS: a catalog that names another server goes as the catalog alone
// (an attribute, never part of the connection text), so the user and
// password go to value 0's server only; a password FreeTDS could not take
// whole is refused before anything connects.
TEST(ConnectionValues, FreeTdsCredentialsGoOnlyToValueZero) {
  DUDIV_REQUIRE(freetds_available(), "the FreeTDS ODBC driver (tdsodbc)");
  scoped_env driver("DUDIV_ODBC_DRIVER", kFreeTds);
  scoped_env timeout("DUDIV_DB_LOGIN_TIMEOUT", "2");
  private_logs logs;
  silent_server named, other;
  ASSERT_TRUE(named.listening() && other.listening());
  const std::string second = std::to_string(other.port());
  db_info info = {
      named.sql_server_address(), "", "sa", "Secret-1",
      "db};Server=127.0.0.1," + second + ";Port=" + second + ";x={"};
  host::handler_run run = stock_call(info);
  EXPECT_EQ(run.result, 1);  // the named server never answers
  EXPECT_EQ(run.console, "");
  EXPECT_GE(named.connections(), 1u);
  EXPECT_EQ(other.connections(), 0u);

  info[4] = "STAGING";
  for (const std::string& password : {"p;Server=127.0.0.1," + second,
                                      std::string("p}w"), std::string("{p}")}) {
    SCOPED_TRACE(password);
    info[3] = password;
    const std::size_t before = named.connections();
    run = stock_call(info);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.console,
              "DuDivDbInfo value 3 cannot be passed to the FreeTDS driver as "
              "one setting; nothing was connected\n");
    EXPECT_EQ(named.connections(), before);
    EXPECT_EQ(other.connections(), 0u);
    EXPECT_EQ(logs.transfer().find(password), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, InjectedColumns,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);

INSTANTIATE_TEST_SUITE_P(Databases, ForgedLines,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);

}  // namespace
}  // namespace dudiv::testing
