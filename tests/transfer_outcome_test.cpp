// How a transfer call ends for the site and the ERP: DuDivOnFailure's
// console line and result, the DuDivBatchTable marker row after the call's
// last row, and the DUDIV_CALL_LOG record, on each test database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "names/names.h"
#include "platform/platform.h"
#include "stand_in.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"
#include "text/server_texts.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;

// The one spelling of the marker table's name: tests create the table and set the preference with
// it, and record_arrivals() has the trigger write it, so arrivals() can be compared with it
// directly.
constexpr char kMarkerTable[] = "BATCH_MARKER";

// The columns come from the list in names.h, and the marker test reads the row back by position,
// so a change of order in that list moves m[0] to m[9] as well.
std::vector<std::string> marker_columns() {
  return {std::begin(names::kBatchMarkerColumns),
          std::end(names::kBatchMarkerColumns)};
}

// The console line of a call that did not send every row (GBK).
std::string failure_line(long inserts, long failed, long held,
                         const std::string& log_path) {
  // The numbers are joined in GBK without a separator of their own; spacing and punctuation must
  // be in the text pieces. inserts counts the statements tried, the refused ones included: two
  // tried with one refused, plus one row held back, is (2, 1, 1).
  return std::string(kStockHandler) +
         text::kFailureHead.in(text::charset::gbk) + std::to_string(inserts) +
         text::kFailureRefused.in(text::charset::gbk) + std::to_string(failed) +
         text::kFailureHeld.in(text::charset::gbk) + std::to_string(held) +
         text::kFailureLog.in(text::charset::gbk) + log_path + "\n";
}

// Runs on a database chosen by GetParam(). mixed_call() sets up the staging table anew, so it
// comes before record_arrivals(), whose triggers hang on the staging and marker tables and need
// both to exist.
class TransferOutcome : public staging_test {
 protected:
  // Three targets: one stored, one refused (no master form, so no LLFS
  // value), one held back (a zr3_llfs value without ERP code).
  plant_fixture mixed_call() {
    db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE", "LLFS"});
    plant_fixture fixture({kStockHandler});
    // No ERP code preference is set, so the built-in table decides: 直接领料 has a code and 自制 has
    // none. P-300 alone gets an object_string, the text by which the call record names the held
    // row.
    fixture
        .target_part({{"item_id", "P-100"}}, {}, json{{"zr3_llfs", "直接领料"}})
        .target_part({{"item_id", "P-200"}}, {}, std::nullopt)
        .target_part({{"item_id", "P-300"}},
                     {{"object_string", "P-300/A;1-支架"}},
                     json{{"zr3_llfs", "自制"}})
        .mapping(values{"I.item_id=ITEM_CODE", "M.zr3_llfs=LLFS"})
        .db(info_);
    return fixture;
  }

  // Each row's and the marker's arrival, in the order the database took
  // them.
  void record_arrivals() {
    // A table left by an earlier test would bring its old rows into the order. The function
    // returns void because the ASSERT macros need that; a failed one leaves this helper, not the
    // test that called it.
    db_->drop_table("ARRIVALS");
    if (GetParam() == driver_kind::postgresql) {
      ASSERT_TRUE(db_->exec("CREATE TABLE ARRIVALS(id serial, name text)"));
      // One function serves both tables, with the name handed over as a trigger argument. The
      // quoted argument keeps its upper case, while PostgreSQL folds the unquoted table names to
      // lower case.
      ASSERT_TRUE(db_->exec(
          "CREATE OR REPLACE FUNCTION dudiv_arrives() RETURNS trigger AS $$ "
          "BEGIN INSERT INTO ARRIVALS(name) VALUES (TG_ARGV[0]); RETURN NEW; "
          "END $$ LANGUAGE plpgsql"));
      for (const char* table : {"PART_INFO_TABLE", kMarkerTable}) {
        ASSERT_TRUE(db_->exec(std::string("CREATE TRIGGER arrives AFTER INSERT "
                                          "ON ") +
                              table +
                              " FOR EACH ROW EXECUTE FUNCTION dudiv_arrives('" +
                              table + "')"));
      }
    } else {
      ASSERT_TRUE(db_->exec("CREATE TABLE ARRIVALS(name text)"));
      for (const char* table : {"PART_INFO_TABLE", kMarkerTable}) {
        // SQLite has no stored functions, so the insert stands in the trigger itself. Its trigger
        // names are shared by the whole database, hence the table name in each; PostgreSQL keeps
        // them per table, and "arrives" does for both.
        ASSERT_TRUE(db_->exec(std::string("CREATE TRIGGER arrives_") + table +
                              " AFTER INSERT ON " + table +
                              " BEGIN INSERT INTO ARRIVALS(name) VALUES('" +
                              table + "'); END"));
      }
    }
  }

  std::vector<text_row> arrivals() {
    // Without an ORDER BY neither database promises any order. The serial id and SQLite's rowid
    // both grow with each insert here.
    return db_->rows(GetParam() == driver_kind::postgresql
                         ? "SELECT name FROM ARRIVALS ORDER BY id"
                         : "SELECT name FROM ARRIVALS ORDER BY rowid");
  }
};

// A renamed staging column: every insert fails. The policy chooses the
// result and the console line; the transfer log is the same whatever it
// says.
TEST_P(TransferOutcome, FailurePolicy) {
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_NUMBER"});
  // What each value of the preference should lead to; line says whether failure_line() is expected
  // after the console text.
  struct policy_case {
    std::optional<const char*> value;
    int result;
    bool line;
    const char* console;  // besides the line
  };
  // "Stop" shows that case matters, and an unknown value acts as log. In the last case the escape
  // character must come out as the four visible characters \x1B, so that a terminal does not act
  // on it.
  const policy_case cases[] = {
      {std::nullopt, 0, false, ""},
      {"log", 0, false, ""},
      {"console", 0, true, ""},
      {"stop", 1, true, ""},
      {"Stop", 0, false,
       "DuDivOnFailure value Stop is none of log, console and stop; the "
       "transfer takes log\n"},
      {"quit\x1b[2J", 0, false,
       "DuDivOnFailure value quit\\x1B[2J is none of log, console and stop; "
       "the transfer takes log\n"},
  };
  // Filled by the first case, the unset preference, and compared with every case after it; keep
  // that case first so that the name stays true.
  std::optional<std::string> unset_log;
  for (const policy_case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    // Calls append to the log, so each case needs its own, or the second comparison would see two
    // calls.
    private_logs logs;
    plant_fixture fixture({kStockHandler});
    fixture.target_part({{"item_id", "P-100"}}, {})
        .target_part({{"item_id", "P-200"}}, {})
        .mapping(values{"I.item_id=ITEM_CODE"})
        .db(info_);
    if (c.value)
      fixture.preference(names::kOnFailurePreference, values{*c.value});
    const host::handler_run run = run_stock(load(fixture.text()));
    EXPECT_EQ(run.result, c.result);
    // Both targets are tried and refused and none is held back, hence 2, 2, 0.
    EXPECT_EQ(run.console,
              std::string(c.console) +
                  (c.line ? failure_line(2, 2, 0, logs.transfer_path()) : ""));
    if (!unset_log) unset_log = reasons_cut(logs.transfer());
    EXPECT_EQ(reasons_cut(logs.transfer()), *unset_log);
    EXPECT_EQ(part_rows(), std::vector<text_row>{});
  }
}

// What counts as falling short: a held-back row, a refusal, no database
// preference; a call that sent every row prints nothing even under stop.
TEST_P(TransferOutcome, StopOnlyForACallThatFellShort) {
  {
    SCOPED_TRACE("every row sent");
    db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
    plant_fixture fixture({kStockHandler});
    fixture.target_part({{"item_id", "P-100"}}, {})
        .mapping(values{"I.item_id=ITEM_CODE"})
        .preference(names::kOnFailurePreference, values{"stop"})
        .db(info_);
    const host::handler_run run = run_stock(load(fixture.text()));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.console, "");
  }
  {
    SCOPED_TRACE("one refused, one held back");
    plant_fixture fixture = mixed_call();
    fixture.preference(names::kOnFailurePreference, values{"stop"});
    const host::handler_run run = run_stock(load(fixture.text()));
    EXPECT_EQ(run.result, 1);
    // P-100 and P-200 were sent and P-200 was refused; P-300 was held back before any statement,
    // so it is missing from the inserts.
    EXPECT_EQ(run.console, failure_line(2, 1, 1, logs_.transfer_path()));
    // The "0" is the ERP code for 直接领料, not the display text.
    EXPECT_EQ(part_rows(), std::vector<text_row>{stored({"P-100", "0"})});
  }
  {
    SCOPED_TRACE("no DuDivDbInfo");
    plant_fixture fixture({kStockHandler});
    fixture.target_part({{"item_id", "P-100"}}, {})
        .preference(names::kOnFailurePreference, values{"console"})
        .db(std::nullopt);
    const host::handler_run run = run_stock(load(fixture.text()));
    // The result is 1 although the policy is only console: a missing database preference fails the
    // call by itself. No statement was reached, so the line counts 0, 0, 0.
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.console, std::string(text::kDbConfigError.gbk) + "\n" +
                               failure_line(0, 0, 0, logs_.transfer_path()));
  }
}

// The marker row comes after the call's every row and counts them; the
// log is the same as without it.
TEST_P(TransferOutcome, MarkerRowAfterTheLastRow) {
  // The log of the same call without a marker table, taken first as the measure for the second
  // run.
  std::string without_marker;
  {
    private_logs logs;
    run_stock(load(mixed_call().text()));
    without_marker = reasons_cut(logs.transfer());
  }
  // Sets the staging table up again, so the row of the first run is gone, and it must happen
  // before the triggers are attached.
  plant_fixture fixture = mixed_call();
  db_->create_table(kMarkerTable, marker_columns());
  record_arrivals();
  fixture.preference(names::kBatchTablePreference, values{kMarkerTable});
  private_logs logs;
  const host::handler_run run = run_stock(load(fixture.text()));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(reasons_cut(logs.transfer()), without_marker);

  // The triggers fire after a stored row only. Of three targets just P-100 leaves an arrival, then
  // the marker.
  EXPECT_EQ(arrivals(),
            (std::vector<text_row>{{"PART_INFO_TABLE"}, {kMarkerTable}}));
  const std::vector<text_row> markers = db_->table_rows(kMarkerTable);
  ASSERT_EQ(markers.size(), 1u);
  ASSERT_EQ(markers[0].size(), 10u);
  std::vector<std::string> m;
  // A null becomes the word NULL, so that an unfilled column fails a comparison below with a
  // readable message.
  for (const auto& value : markers[0]) m.push_back(value.value_or("NULL"));
  EXPECT_EQ(m[0], kBatch);
  EXPECT_EQ(m[1], kStockHandler);
  EXPECT_EQ(m[2], "PART_INFO_TABLE");
  EXPECT_EQ(m[3], "2");  // inserts: the stored and the refused
  EXPECT_EQ(m[4], "1");
  EXPECT_EQ(m[5], "1");
  const std::regex stamp(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");
  EXPECT_TRUE(std::regex_match(m[6], stamp)) << m[6];
  EXPECT_TRUE(std::regex_match(m[7], stamp)) << m[7];
  // Both stamps have the same fixed width and end in Z, so comparing them as text compares the
  // times; equal stamps are allowed.
  EXPECT_LE(m[6], m[7]);
  EXPECT_EQ(m[8], platform::host_name());
  EXPECT_EQ(m[9], std::to_string(platform::process_id()));
}

// A marker the database refuses is logged as a refused row, and counts as
// falling short; a table name that is no identifier writes no marker.
TEST_P(TransferOutcome, RefusedMarker) {
  // The table must be absent for the marker to be refused, also when a server kept one from
  // before.
  db_->drop_table("MISSING_MARKER");
  db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  plant_fixture fixture({kStockHandler});
  fixture.target_part({{"item_id", "P-100"}}, {})
      .mapping(values{"I.item_id=ITEM_CODE"})
      .preference(names::kBatchTablePreference, values{"MISSING_MARKER"})
      .preference(names::kOnFailurePreference, values{"stop"})
      .db(info_);
  const host::handler_run run = run_stock(load(fixture.text()));
  EXPECT_EQ(run.result, 1);
  // The refused marker turns the result to 1 under stop, yet it is not in the counts: one row
  // sent, none refused, none held.
  EXPECT_EQ(run.console, failure_line(1, 0, 0, logs_.transfer_path()));
  const std::string log = reasons_cut(logs_.transfer());
  // The two times in the statement change from run to run, so the log is checked in two parts: up
  // to the quote that opens started_at, and from the end of process_id on.
  const std::string head =
      "insert sql success\ninsert sql:insert into MISSING_MARKER(batch_id,"
      "handler,tables,inserts,failed,held_back,started_at,finished_at,host,"
      "process_id) values('1700000000','zr_stock_send_erp','PART_INFO_TABLE',"
      "'1','0','0','";
  ASSERT_NE(log.find(head), std::string::npos) << log;
  const std::string tail =
      "') start\ninsert sql error\n" + std::string(kReasonCut) + "end";
  // A log shorter than the tail would make the unsigned subtraction below wrap around and substr
  // throw.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;

  private_logs logs;
  db_->create_table(kMarkerTable, marker_columns());
  // The same fixture with both preferences set anew. "value 0" in the message is the position of
  // the refused value, counted from 0.
  fixture.preference(names::kBatchTablePreference, values{"M;drop table x"})
      .preference(names::kOnFailurePreference, values{"log"});
  const host::handler_run refused = run_stock(load(fixture.text()));
  EXPECT_EQ(refused.result, 0);
  EXPECT_EQ(refused.console,
            "DuDivBatchTable value 0: the table name is not a plain "
            "identifier; no batch marker is written\n");
  EXPECT_EQ(db_->table_rows(kMarkerTable), std::vector<text_row>{});
}

// The record of a call: one JSON line per call, appended, with what the
// call did and never the password.
TEST_P(TransferOutcome, CallRecord) {
  temp_dir dir;
  const std::string path = dir.file("calls.jsonl");
  scoped_env record(names::kCallLogVariable, path.c_str());
  plant_fixture fixture = mixed_call();
  db_->create_table(kMarkerTable, marker_columns());
  fixture.preference(names::kBatchTablePreference, values{kMarkerTable});
  run_stock(load(fixture.text()));
  run_stock(load(fixture.text()));
  const std::string text = read_file(path);
  // An empty password would be found at position 0 of any text, so the search makes sense only for
  // a real one.
  if (!info_.at(3).empty()) {
    EXPECT_EQ(text.find(info_.at(3)), std::string::npos);
  }
  const std::size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  // The second line break is the last character: two calls gave exactly two lines, and both are
  // ended.
  EXPECT_EQ(text.find('\n', first_end + 1), text.size() - 1);
  const json line = json::parse(text.substr(0, first_end));
  EXPECT_EQ(line["handler"], kStockHandler);
  EXPECT_EQ(line["batch_id"], kCallSeconds);
  EXPECT_EQ(line["tables"], json::array({"PART_INFO_TABLE"}));
  EXPECT_EQ(line["inserts"], 2);
  EXPECT_EQ(line["failed"], 1);
  EXPECT_EQ(line["held_back"], 1);
  ASSERT_EQ(line["failures"].size(), 1u);
  EXPECT_EQ(line["failures"][0]["table"], "PART_INFO_TABLE");
  // The reason's wording differs between the databases, so only its presence is checked; the state
  // has five characters on each of them.
  EXPECT_EQ(line["failures"][0]["sqlstate"].get<std::string>().size(), 5u);
  EXPECT_NE(line["failures"][0]["reason"], "");
  EXPECT_EQ(line["held_rows"], json::parse(R"([{"revision": "P-300/A;1-支架",
                             "property": "zr3_llfs", "value": "自制"}])"));
  // Three targets but one entry: P-300 is the only one with an object_string.
  EXPECT_EQ(line["targets"], json::array({"P-300/A;1-支架"}));
  EXPECT_NE(line["driver"]["name"], "");
  EXPECT_NE(line["driver"]["version"], "");
  EXPECT_EQ(line["marker"], "stored");
  EXPECT_EQ(line["ending"], "done");
  // No failure policy is set here, so the call returns 0 in spite of the refused and the held row.
  EXPECT_EQ(line["result"], 0);
  EXPECT_EQ(line["process_id"], platform::process_id());
  EXPECT_EQ(line["host"], platform::host_name());
  EXPECT_EQ(line["user"], platform::process_user());
  // Unlike the marker's stamps, which end in Z, this time carries an offset such as +08:00.
  EXPECT_TRUE(std::regex_match(
      line["time"].get<std::string>(),
      std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\."
                 "[0-9]{3}[+-][0-9]{2}:[0-9]{2}")))
      << line["time"];
  EXPECT_GE(line["duration_ms"].get<long long>(), 0);
}

// Runs each TEST_P above once for each database in the list, with the driver in the test's name.
INSTANTIATE_TEST_SUITE_P(Databases, TransferOutcome,
                         ::testing::ValuesIn(kEveryDatabase),
                         driver_kind_test_name);

}  // namespace
}  // namespace dudiv::testing
