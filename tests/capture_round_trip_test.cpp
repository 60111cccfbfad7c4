// The round trip that proves a capture: a fixture is loaded in the
// stand-in, its workflow's targets and references are captured with its
// handlers, and the handlers then run once on the original and once on the
// captured fixture (its DuDivDbInfo user and password filled back from the
// original), against the same database with the same batch-id clock. The
// two runs must give the same rows, transfer logs, results, decisions,
// console and mails, and the same mail log once the stand-in's own object
// keys and user numbers are mapped from one side to the other: what the
// handlers read from a capture is what they read from the server.
//
// Every example fixture and the suites' plants (every handler with work,
// and reads that fail or differ in form) in both server character sets.
// Under Wine only the cases of Everywhere/ run (scripts/test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "capture/capture.h"
#include "stand_in.h"
#include "support/dudiv_process.h"
#include "support/handler_run.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"
#include "text/server_text.h"
#include "text/server_texts.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

// ---- the fixtures ----------------------------------------------------------

// DuDivDbInfo of a case's database, UTF-8 as a fixture holds it.
struct database {
  std::string dsn;
  std::string file;  // the SQLite catalog
};

// A fixture of one case, its DuDivDbInfo (if it has one) pointing at `db`.
using fixture_maker = std::function<json(const database& db)>;

struct fixture_case {
  std::string name;  // a test name's part: letters, digits and '_'
  fixture_maker make;
  // The status of the fixture's one failing read, which the capture must
  // report and write as that read's fault; 0: none.
  int fault_status = 0;
};

std::string examples_dir() {
  return std::string(DUDIV_SOURCE_DIR) + "/examples";
}

// The example fixtures, every *.json of examples/, by file name.
std::vector<std::string> example_files() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::u8path(examples_dir()), error)) {
    if (entry.path().extension() == ".json")
      files.push_back(entry.path().filename().u8string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string test_name_of(const std::string& text) {
  std::string name;
  for (char c : text)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// The data source and catalog of DuDivDbInfo (values 0 and 4) made the
// case's; the user and password (values 2 and 3) stay the fixture's.
void point_at(json* fixture, const database& db) {
  json& prefs = (*fixture)["preferences"];
  if (!prefs.is_object() || !prefs.contains("DuDivDbInfo")) return;
  json& info = prefs["DuDivDbInfo"];
  while (info.size() < 5) info.push_back("");
  info[0] = db.dsn;
  info[4] = db.file;
}

fixture_case example(const std::string& file) {
  const std::string stem = file.substr(0, file.size() - 5);
  return {test_name_of(stem), [file](const database& db) {
            std::ifstream in(
                std::filesystem::u8path(examples_dir() + "/" + file),
                std::ios::binary);
            json fixture = json::parse(in);
            point_at(&fixture, db);
            return fixture;
          }};
}

// The seven handlers in the example plant's order (UTF-8).
std::vector<std::string> seven_handlers() {
  return {text::kUserJudgeName.utf8, text::kRelationJudgeName.utf8,
          "zr_stock_send_erp",       "zr_bom_send_erp",
          "zr_routing_send_erp",     "zr_erp_send_email",
          "zr_erp_invalid_email"};
}

// A user and password the capture must leave out and the test fills back.
constexpr char kPlantUser[] = "erp";
constexpr char kPlantPassword[] = "Plant-Secret-7q2";

// plant_of_every_handler run by all seven handlers, `change` made to it.
fixture_case plant(const std::string& name,
                   std::function<void(plant_fixture*)> change,
                   int fault_status = 0) {
  return {
      name,
      [change](const database& db) {
        plant_fixture fixture = plant_of_every_handler({"", "", "", "", ""});
        fixture.handlers(seven_handlers());
        if (change) change(&fixture);
        fixture.db(db_info{db.dsn, "", kPlantUser, kPlantPassword, db.file});
        return fixture.document();
      },
      fault_status};
}

// The master form mapping that the odd-value and property-fault plants read
// besides the item id.
const values kFormMapping = {"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS",
                             "M.zr3_gg=GG"};

std::vector<fixture_case> plants() {
  return {
      plant("every_handler", nullptr),
      // A master form value that fails to read, as the item master transfer
      // and the mail read it.
      plant(
          "property_fault",
          [](plant_fixture* p) {
            p->raw_object(
                 "P1-form",
                 {{"class", "PartRevisionMaster"},
                  {"props",
                   {{"zr3_llfs", {{"fail", 515024}}}, {"zr3_gg", "M8"}}}})
                .mapping(kFormMapping);
          },
          515024),
      plant(
          "bom_view_fault",
          [](plant_fixture* p) {
            p->fault({{"call", "ITEM_rev_list_bom_view_revs"},
                      {"object", "P1"},
                      {"status", 46001}});
          },
          46001),
      // P1 above P2 above P3: the walk's second level fails to expand.
      plant(
          "child_lines_fault",
          [](plant_fixture* p) {
            p->item("P3-item", {{"item_id", "P3"}})
                .revision(
                    "P3", "P3-item",
                    {{"object_string", "P3/A"}, {"object_name", "P3 name"}})
                .owner("P3", "alice")
                .bom_view("P2", {{"P3", {{"bl_quantity", "4"}}}})
                .fault({{"call", "BOM_line_ask_child_lines"},
                        {"object", "P2"},
                        {"status", 46002}});
          },
          46002),
      // A receiver id of no user, between two that are.
      plant("unknown_receiver",
            [](plant_fixture* p) {
              p->users({"alice", "bob"})
                  .mail_receivers({"alice", "nobody", "bob"});
            }),
      // A display value unlike the one stored, and a value of several.
      plant(
          "display_and_lists",
          [](plant_fixture* p) {
            p->raw_object(
                 "P1-form",
                 {{"class", "PartRevisionMaster"},
                  {"props",
                   {{"zr3_llfs", {{"display", u8"直接领料"}, {"stored", "0"}}},
                    {"zr3_gg", {"M8", u8"长 40"}}}}})
                .raw_object(
                    "P2-form",
                    {{"class", "PartRevisionMaster"},
                     {"props",
                      {{"zr3_llfs", u8"间接领料"}, {"zr3_gg", nullptr}}}})
                .mapping(kFormMapping);
          }),
  };
}

// ---- one run of the workflow's handlers
// --------------------------------------

struct mail {
  std::string subject;
  std::string text;
  std::vector<std::string> receivers;
  std::vector<std::string> contents;  // keys, the captured side's
  bool sent = false;
};

struct outcome_of_handler {
  std::string name;
  int result = 0;
  int decision = 0;
  std::string console;
  std::vector<mail> mails;
  std::vector<std::string> statements;  // what the transfer reported
};

struct side_run {
  std::vector<outcome_of_handler> handlers;
  std::string transfer_log;
  std::string mail_log;  // each "user:N" written "user:<id>" (below)
  std::map<std::string, std::vector<text_row>> rows;
};

// The staging tables of a fixture's mappings, as `dudiv staging-ddl`
// writes them: each statement, and the tables they make.
struct staging_ddl {
  std::vector<std::string> statements;
  std::vector<std::string> tables;
};

staging_ddl ddl_of(const json& fixture, const temp_dir& dir) {
  staging_ddl ddl;
  const std::string path = dir.file("ddl-fixture.json");
  write_file(path, fixture.dump());
  const outcome out =
      run_dudiv({"staging-ddl", path, "--dialect", "sqlite"}, dir.path());
  EXPECT_EQ(out.status, 0) << out.err;
  std::size_t begin = 0;
  for (std::size_t end = out.out.find(";\n"); end != std::string::npos;
       begin = end + 2, end = out.out.find(";\n", begin)) {
    const std::string statement = out.out.substr(begin, end - begin);
    ddl.statements.push_back(statement);
    const std::string head = "create table ";
    std::string lower = statement;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    const std::size_t at = lower.find(head);
    if (at != std::string::npos) {
      std::size_t name_begin = at + head.size();
      std::size_t name_end = statement.find_first_of(" (", name_begin);
      std::string table = statement.substr(name_begin, name_end - name_begin);
      if (table.size() > 2 && table.front() == '"' && table.back() == '"')
        table = table.substr(1, table.size() - 2);
      ddl.tables.push_back(table);
    }
  }
  return ddl;
}

// "user:N" lines with the user's id in place of the number, which is the
// stand-in's own; a number that is no user (0) stays.
std::string user_ids_in(const std::string& log, const host::server& server) {
  std::istringstream lines(log);
  std::string out;
  std::string line;
  while (std::getline(lines, line)) {
    const std::string head = "user:";
    if (line.rfind(head, 0) == 0 && line.size() > head.size() &&
        line.find_first_not_of("0123456789", head.size()) ==
            std::string::npos) {
      const tag_t user = static_cast<tag_t>(std::stoul(line.substr(5)));
      const std::string id = server.user_id_of(user);
      if (!id.empty()) line = head + "<" + id + ">";
    }
    out += line + "\n";
  }
  if (!log.empty() && log.back() != '\n') out.pop_back();
  return out;
}

// Runs `handlers` on the loaded fixture against tables made anew, with
// private logs; a mail's contents are named through `keys` (a key of this
// side to the captured side's; none given: as they are).
side_run run_side(host::server& server,
                  const std::vector<std::string>& handlers,
                  const staging_ddl& ddl, const db_info& info,
                  const std::map<std::string, std::string>& keys) {
  side_run run;
  if (!ddl.tables.empty()) {
    staging_db db(info);
    for (const std::string& table : ddl.tables) db.drop_table(table);
    for (const std::string& statement : ddl.statements)
      EXPECT_TRUE(db.exec(statement)) << statement;
  }
  private_logs logs;
  for (const std::string& name : handlers) {
    const host::handler_run h = run_without_leaks(server, name);
    outcome_of_handler out{h.handler, h.result, h.decision, h.console, {}, {}};
    for (const host::mail_envelope& m : h.mails) {
      mail copy{m.subject, m.text, m.receivers, {}, m.sent};
      for (const std::string& key : m.contents) {
        const auto found = keys.find(key);
        copy.contents.push_back(found != keys.end() ? found->second
                                : keys.empty()      ? key
                                               : "<not captured: " + key + ">");
      }
      out.mails.push_back(copy);
    }
    for (const host::statement_count& s : h.statements)
      out.statements.push_back(s.table + " " + std::to_string(s.batch_id) +
                               " sent " + std::to_string(s.sent) + " failed " +
                               std::to_string(s.failed));
    for (const host::failed_statement& s : h.failed_statements)
      out.statements.push_back("refused " + std::to_string(s.index) + " " +
                               s.sql + " " + s.sqlstate + " " + s.reason);
    for (const host::held_back_row& r : h.held_back)
      out.statements.push_back("held back " + r.table + " " + r.revision + " " +
                               r.property + " " + r.value);
    if (h.connection_failed)
      out.statements.push_back("no connection " + h.connection_sqlstate + " " +
                               h.connection_reason);
    run.handlers.push_back(out);
  }
  run.transfer_log = logs.transfer();
  run.mail_log = user_ids_in(logs.mail(), server);
  if (!ddl.tables.empty()) {
    staging_db db(info);
    for (const std::string& table : ddl.tables)
      run.rows[table] = db.table_rows(table);
  }
  return run;
}

// ---- the comparison
// ------------------------------------------------------------

std::string shown(const std::string& server_text) {
  return text::server_to_utf8_lossy(server_text);
}

std::string shown(bool value) { return value ? "true" : "false"; }

std::string shown(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& t : texts)
    out += (out.size() > 1 ? ", " : "") + shown(t);
  return out + "]";
}

std::string shown(const std::vector<text_row>& rows) {
  std::string out;
  for (const text_row& row : rows) {
    out += "(";
    for (std::size_t k = 0; k < row.size(); ++k)
      out += (k ? ", " : "") + (row[k] ? "'" + *row[k] + "'" : "NULL");
    out += ")\n";
  }
  return out;
}

template <typename T>
void compare(std::vector<std::string>* found, const std::string& what,
             const T& original, const T& captured) {
  if (original == captured) return;
  found->push_back(what + " differs:\n  original: " + shown(original) +
                   "\n  captured: " + shown(captured));
}

void compare(std::vector<std::string>* found, const std::string& what,
             int original, int captured) {
  if (original == captured) return;
  found->push_back(what + " differs: " + std::to_string(original) + " and " +
                   std::to_string(captured));
}

// Every way the run on the capture differs from the run on the original.
std::vector<std::string> differences(const side_run& original,
                                     const side_run& captured) {
  std::vector<std::string> found;
  if (original.handlers.size() != captured.handlers.size()) {
    found.push_back("the number of handler runs differs");
    return found;
  }
  for (std::size_t k = 0; k < original.handlers.size(); ++k) {
    const outcome_of_handler& a = original.handlers[k];
    const outcome_of_handler& b = captured.handlers[k];
    const std::string of = "handler " + shown(a.name) + ": ";
    compare(&found, of + "result", a.result, b.result);
    compare(&found, of + "decision", a.decision, b.decision);
    compare(&found, of + "console", a.console, b.console);
    compare(&found, of + "statements", a.statements, b.statements);
    if (a.mails.size() != b.mails.size()) {
      found.push_back(of + "the number of mails differs: " +
                      std::to_string(a.mails.size()) + " and " +
                      std::to_string(b.mails.size()));
      continue;
    }
    for (std::size_t m = 0; m < a.mails.size(); ++m) {
      const std::string mail_of = of + "mail " + std::to_string(m) + " ";
      compare(&found, mail_of + "subject", a.mails[m].subject,
              b.mails[m].subject);
      compare(&found, mail_of + "text", a.mails[m].text, b.mails[m].text);
      compare(&found, mail_of + "receivers", a.mails[m].receivers,
              b.mails[m].receivers);
      compare(&found, mail_of + "contents", a.mails[m].contents,
              b.mails[m].contents);
      compare(&found, mail_of + "sent", a.mails[m].sent, b.mails[m].sent);
    }
  }
  compare(&found, "the transfer log", original.transfer_log,
          captured.transfer_log);
  compare(&found, "the mail log", original.mail_log, captured.mail_log);
  if (original.rows.size() != captured.rows.size()) {
    found.push_back("the staging tables differ");
  } else {
    for (const auto& [table, rows] : original.rows)
      compare(&found, "the rows of " + table, rows, captured.rows.at(table));
  }
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// ---- the round trip
// ----------------------------------------------------------

// The variable for the object's life; this process's own character set
// (the library's, registered in it) back to GBK afterwards.
class server_charset {
 public:
  explicit server_charset(const char* name)
      : env_(text::kCharsetVariable, name) {}
  ~server_charset() { text::set_server_charset(text::charset::gbk); }

 private:
  scoped_env env_;
};

// A capture of the loaded fixture: its text and the key each of the
// original's objects got in it.
struct captured_fixture {
  std::string text;
  std::map<std::string, std::string> keys;  // original key -> captured key
  std::vector<std::string> report;
  std::size_t faults = 0;
};

// The real capture, through the engine, of the workflow of `original`.
captured_fixture engine_capture(host::server& server, const json& original) {
  capture::request what;
  const json& workflow = original.value("workflow", json::object());
  for (const char* list : {"targets", "references"}) {
    for (const json& key : workflow.value(list, json::array())) {
      const tag_t tag = server.tag_of(key.get<std::string>());
      (std::string(list) == "targets" ? what.targets : what.references)
          .push_back(tag);
    }
  }
  what.handlers = server.workflow_handlers();
  const capture::result result = capture::run(what);
  captured_fixture out{result.fixture, {}, result.report, result.faults};
  for (const auto& [tag, key] : result.keys) {
    const std::string original_key = server.key_of(tag);
    if (!original_key.empty()) out.keys[original_key] = key;
  }
  // The capture's own reads leave nothing behind.
  EXPECT_EQ(server.outstanding_blocks(), 0u) << "blocks left by the capture";
  EXPECT_EQ(server.open_bom_windows(), 0u) << "windows left by the capture";
  EXPECT_EQ(server.bad_frees(), 0u) << "bad MEM_free in the capture";
  return out;
}

// The harness's own check: the original's text in place of a capture, with
// DuDivDbInfo's user and password left out as a capture leaves them.
captured_fixture identity_capture(const json& original, json change = {}) {
  json copy = original;
  if (copy.contains("preferences") &&
      copy["preferences"].contains("DuDivDbInfo")) {
    copy["preferences"]["DuDivDbInfo"][2] = "";
    copy["preferences"]["DuDivDbInfo"][3] = "";
  }
  if (!change.is_null()) copy.merge_patch(change);
  captured_fixture out{copy.dump(), {}, {}, 0};
  if (copy.contains("objects"))
    for (const auto& object : copy["objects"].items())
      out.keys[object.key()] = object.key();
  return out;
}

using capture_fn =
    std::function<captured_fixture(host::server&, const json& original)>;

struct round_trip {
  side_run original;
  side_run captured;
  captured_fixture capture;
  bool complete = false;  // both runs made
};

round_trip run_round_trip(const fixture_case& c, const char* charset,
                          const capture_fn& take) {
  round_trip trip;
  server_charset set(charset);
  temp_dir dir;
  fixed_clock clock(kCallSeconds);
  const database db{test_env_text("DUDIV_TEST_SQLITE_DSN"),
                    dir.file("staging.db")};
  const json original = c.make(db);
  const staging_ddl ddl = ddl_of(original, dir);

  host::server& server = load(original.dump());
  const db_info info = sqlite_db_info(db.file);
  const std::vector<std::string> handlers = server.workflow_handlers();
  EXPECT_FALSE(handlers.empty());
  trip.capture = take(server, original);

  server.load_fixture_text(original.dump(), "original.json");
  trip.original = run_side(server, handlers, ddl, info, trip.capture.keys);

  // The capture holds no credential: the test fills them back.
  json captured;
  try {
    captured = json::parse(trip.capture.text);
  } catch (const json::exception& e) {
    ADD_FAILURE() << "the capture is no JSON: " << e.what();
    return trip;
  }
  const json* db_values = nullptr;
  if (original.contains("preferences") &&
      original["preferences"].contains("DuDivDbInfo"))
    db_values = &original["preferences"]["DuDivDbInfo"];
  if (db_values != nullptr) {
    json& values = captured["preferences"]["DuDivDbInfo"];
    if (!values.is_array() || values.size() != db_values->size()) {
      ADD_FAILURE() << "DuDivDbInfo captured as " << values.dump();
      return trip;
    }
    EXPECT_EQ(values[2], "");
    EXPECT_EQ(values[3], "");
    const std::string password = (*db_values)[3].get<std::string>();
    if (!password.empty()) {
      EXPECT_EQ(trip.capture.text.find(password), std::string::npos)
          << "the password is in the capture";
      EXPECT_EQ(joined(trip.capture.report).find(password), std::string::npos)
          << "the password is in the report";
    }
    values[2] = (*db_values)[2];
    values[3] = (*db_values)[3];
  }
  try {
    server.load_fixture_text(captured.dump(), "captured.json");
  } catch (const host::fixture_error& e) {
    ADD_FAILURE() << "the stand-in refuses the capture: " << e.what();
    return trip;
  }
  EXPECT_EQ(server.workflow_handlers(), handlers);
  trip.captured = run_side(server, handlers, ddl, info, {});
  trip.complete = true;
  return trip;
}

// Whether the run did something worth comparing: a transfer wrote rows, a
// rule decided, a mail went out.
bool has_work(const side_run& run) {
  for (const auto& [table, rows] : run.rows)
    if (!rows.empty()) return true;
  for (const outcome_of_handler& h : run.handlers)
    if (h.decision != 0 || !h.mails.empty()) return true;
  return false;
}

struct round_trip_case {
  fixture_case fixture;
  const char* charset;
};

void PrintTo(const round_trip_case& c, std::ostream* out) {
  *out << c.fixture.name << " in " << c.charset;
}

std::string round_trip_name(
    const ::testing::TestParamInfo<round_trip_case>& param) {
  return param.param.fixture.name + "_" + test_name_of(param.param.charset);
}

std::vector<round_trip_case> in_both_charsets(
    const std::vector<fixture_case>& fixtures) {
  std::vector<round_trip_case> cases;
  for (const fixture_case& f : fixtures)
    for (const char* charset : {"GBK", "UTF-8"}) cases.push_back({f, charset});
  return cases;
}

class CaptureRoundTrip : public ::testing::TestWithParam<round_trip_case> {
 protected:
  void SetUp() override {
    DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  }
};

TEST_P(CaptureRoundTrip, SameRunAsTheOriginal) {
  const round_trip_case& c = GetParam();
  const round_trip trip = run_round_trip(c.fixture, c.charset, engine_capture);
  ASSERT_TRUE(trip.complete);
  EXPECT_TRUE(has_work(trip.original)) << "nothing to compare";
  const std::vector<std::string> found =
      differences(trip.original, trip.captured);
  EXPECT_TRUE(found.empty()) << joined(found) << "the report:\n"
                             << joined(trip.capture.report);
  if (c.fixture.fault_status != 0) {
    const std::string status = std::to_string(c.fixture.fault_status);
    EXPECT_NE(joined(trip.capture.report).find(status), std::string::npos)
        << joined(trip.capture.report);
    const json captured = json::parse(trip.capture.text);
    EXPECT_NE(captured.dump().find(":" + status), std::string::npos)
        << "no read fails with " << status << " in the capture";
  }
}

// The example plant and the plant of every handler run under Wine too; the
// other fixtures only on Linux.
std::vector<fixture_case> everywhere_fixtures() {
  std::vector<fixture_case> fixtures = {example("plant.json")};
  for (const fixture_case& p : plants())
    if (p.name == "every_handler") fixtures.push_back(p);
  return fixtures;
}

std::vector<fixture_case> linux_fixtures() {
  std::vector<fixture_case> fixtures;
  for (const std::string& file : example_files())
    if (file != "plant.json") fixtures.push_back(example(file));
  for (const fixture_case& p : plants())
    if (p.name != "every_handler") fixtures.push_back(p);
  return fixtures;
}

INSTANTIATE_TEST_SUITE_P(
    Everywhere, CaptureRoundTrip,
    ::testing::ValuesIn(in_both_charsets(everywhere_fixtures())),
    round_trip_name);
INSTANTIATE_TEST_SUITE_P(
    LinuxOnly, CaptureRoundTrip,
    ::testing::ValuesIn(in_both_charsets(linux_fixtures())), round_trip_name);

// The examples folder is read when the cases are made: an empty or
// unreadable one would leave them out without a word.
TEST(CaptureRoundTripFixtures, EveryExampleIsACase) {
  const std::vector<std::string> files = example_files();
  EXPECT_NE(std::find(files.begin(), files.end(), "plant.json"), files.end());
  EXPECT_GE(files.size(), 6u);
}

// The comparisons themselves, with the original in place of a capture: the
// same text gives no difference, and a capture that read one value wrong
// (an item id, an owner, a receiver's id) is told apart.
TEST(CaptureRoundTripHarness, FindsWhatACaptureGotWrong) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  const fixture_case plant_case = example("plant.json");
  const round_trip same = run_round_trip(
      plant_case, "GBK",
      [](host::server&, const json& o) { return identity_capture(o); });
  ASSERT_TRUE(same.complete);
  EXPECT_TRUE(has_work(same.original));
  EXPECT_EQ(joined(differences(same.original, same.captured)), "");

  const struct {
    const char* name;
    json change;
    const char* differs;
  } wrong[] = {
      {"an item id",
       {{"objects", {{"frame", {{"props", {{"item_id", "FR-201"}}}}}}}},
       "the rows of PART_INFO_TABLE"},
      {"an owner",
       {{"objects", {{"frame-routing-A", {{"owner", "lina"}}}}}},
       "decision"},
      {"a receiver",
       {{"preferences", {{"DuDivMailReceiver", {"zhangwei"}}}}},
       "the mail log"},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.name);
    const round_trip trip =
        run_round_trip(plant_case, "UTF-8", [&w](host::server&, const json& o) {
          return identity_capture(o, w.change);
        });
    ASSERT_TRUE(trip.complete);
    const std::string found = joined(differences(trip.original, trip.captured));
    EXPECT_NE(found.find(w.differs), std::string::npos) << found;
  }
}

}  // namespace
}  // namespace dudiv::testing
