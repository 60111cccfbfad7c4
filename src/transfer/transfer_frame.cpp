#include "transfer/transfer_frame.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/call_log.h"
#include "mapping/column_mapping.h"
#include "mapping/statement.h"
#include "names/names.h"
#include "platform/platform.h"
#include "text/char_class.h"
#include "text/server_texts.h"

namespace dudiv::transfer {
namespace {

duDiv_transfer_observer_t host_observer() {
  return reinterpret_cast<duDiv_transfer_observer_t>(
      platform::find_process_function(DUDIV_TRANSFER_OBSERVER_NAME));
}

// The lines a site's scripts count: a driver's message that quotes them (a
// refused statement can hold any value) must not add to their count.
std::string without_outcome_words(std::string text) {
  for (const char* line :
       {kStatementError, kStatementSuccess, kRoutingError, kRoutingSuccess}) {
    const std::string_view w(line, std::char_traits<char>::length(line) - 1);
    const std::size_t blank = w.rfind(' ');
    for (std::size_t at = text.find(w); at != std::string::npos;
         at = text.find(w, at + w.size()))
      text[at + blank] = '_';
  }
  return text;
}

// The fixed head of the connection string, for the dialect that logs it
// before DuDivDbInfo is checked: it never shows the catalog or the server.
constexpr char kDbStringHead[] =
    "db_string=Provider=SQLOLEDB.1;Persist Security Info=True;"
    "Initial Catalog=\n";

// A site preference's first value; nullopt when it has none.
std::optional<std::string_view> first_value(const itk::pref_values& values) {
  return values.count > 0 ? std::optional<std::string_view>(values.at(0))
                          : std::nullopt;
}

// The console line of a preference value the transfer does not take: the
// value escaped as a terminal line, then what the transfer does instead.
void print_refused_value(const char* preference, std::string_view value,
                         const std::string& instead) {
  std::string line = preference;
  line += " value ";
  text::append_escaped(text::server_charset(), text::destination::terminal,
                       value, &line);
  line += instead;
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// The call record names at most this many failures and held-back rows,
// then their count: a call of thousands of refusals stays one short line.
constexpr std::size_t kRecordedItems = 100;

}  // namespace

transfer_call::transfer_call(tag_t task, const transfer_dialect& dialect)
    : dialect_(dialect),
      batch_id_(mapping::take_batch_id()),
      task_(task),
      observer_(host_observer()),
      log_(log::transfer_log_path()),
      started_ms_(log::now_milliseconds()) {
  value_list_.reserve(500);
  if (dialect_.head != nullptr) log_.write(dialect_.head);
}

transfer_call::~transfer_call() {
  try {
    // A call that ended early: its statements go as they would have gone
    // one by one.
    send_group();
  } catch (...) {
    // Out of memory: the statements not yet logged are lost from the log.
  }
  log_.set_gate(nullptr);
  if (dialect_.log_closes_first) {
    if (finished_) log_.write(dialect_.end);
    log_.close();
    close_connection();
  } else {
    close_connection();
    if (finished_) log_.write(dialect_.end);
    log_.close();
  }
  try {
    report_failure();
    write_call_record();
  } catch (...) {
    // Out of memory: the call's work is done, only its report is lost.
  }
}

const itk::tag_list& transfer_call::targets() {
  if (!targets_read_) {
    targets_ = itk::ask_root_attachments(task_, EPM_target_attachment);
    targets_read_ = true;
  }
  return targets_;
}

bool transfer_call::db_info_complete(const itk::pref_values& db_info) {
  // A shorter preference is as wrong as an empty one.
  return db_info.count >= 5;
}

staging::erp_db_source transfer_call::db_source(
    const itk::pref_values& db_info) {
  return staging::erp_db_source{std::string(db_info.at(0)),
                                std::string(db_info.at(4))};
}

int transfer_call::connect(const itk::pref_values& db_info) {
  int rc =
      staging::erp_db_connect(connection_, std::string(db_info.at(2)),
                              std::string(db_info.at(3)), db_source(db_info));
  connected_ = rc == 0;
  if (connected_) {
    driver_name_ = connection_.driver_name();
    driver_version_ = connection_.driver_version();
  }
  const staging::erp_db_error& error = connection_.last_error();
  if (rc != 0 && observer_ != nullptr) {
    // The host hears why, as the log has no line for it.
    const std::string reason = log::log_value(error.message);
    duDiv_transfer_event_t event{};
    event.kind = duDiv_connection_failed;
    event.handler = dialect_.handler;
    event.table = event.statement = "";
    event.batch_id = batch_id_;
    event.sqlstate = error.sqlstate.c_str();
    event.reason = reason.c_str();
    event.revision = event.property = event.value = "";
    observer_(&event);
  }
  if (rc != 0 && error.config_position >= 0) {
    // A value the driver cannot take safely: the message names its
    // position and the driver, never the value.
    std::printf("%s; nothing was connected\n", error.message.c_str());
    std::fflush(stdout);
  }
  return rc;
}

bool transfer_call::columns_usable(const column_check& check) {
  const std::vector<const mapping::mapping_pair*> refused =
      mapping::unsafe_columns(check.lists);
  for (const mapping::mapping_pair* pair : refused) {
    const std::string position = std::to_string(pair->position);
    // The console names where the value is, never the value itself.
    std::printf(
        "%s value %s: the column name is not a plain identifier; "
        "the transfer sends nothing\n",
        check.preference, position.c_str());
    log_.write({"mapping error:", check.preference, " value ", position,
                ": column name is not a plain identifier: ",
                log::log_safe(pair->column), "\n"});
  }
  std::fflush(stdout);
  return refused.empty();
}

bool transfer_call::open(const itk::pref_values& db_info,
                         std::initializer_list<column_check> checks) {
  read_site_policy();
  if (dialect_.connection_head_before_check) log_.write(kDbStringHead);
  if (!db_info_complete(db_info)) {
    ending_ = ending::no_db_info;
    // No line break: the server's console shows it as it stands.
    std::fputs(text::kDbConfigError.get(), stdout);
    std::fflush(stdout);
    return false;
  }
  // Every preference is checked, so that the console names every refused
  // value at once.
  bool usable = true;
  for (const column_check& check : checks)
    usable = columns_usable(check) && usable;
  if (!usable) {
    ending_ = ending::columns_refused;
    return false;
  }
  if (!dialect_.connection_head_before_check) {
    log_.write(
        {"db_string=",
         log::log_safe(staging::erp_connection_string(db_source(db_info))),
         "\n"});
  }
  if (connect(db_info) != 0) {
    ending_ = ending::no_connection;
    return false;
  }
  log_.write("success connect to db\n");
  round_trip_limit_ =
      staging::erp_db_round_trip_limit(connection_, per_round_trip_);
  if (round_trip_limit_ > 1) log_.set_gate([this] { send_group(); });
  return true;
}

const transfer_call::observed_columns& transfer_call::columns_of(
    const std::string& column_part) {
  for (const observed_columns& known : observed_columns_)
    if (known.column_part == column_part) return known;
  // "insert into T(batch_id,status,A,B) values(": the names are plain
  // identifiers, so the first parentheses hold them, split at the commas.
  observed_columns columns;
  columns.column_part = column_part;
  const std::size_t open = column_part.find('(');
  const std::size_t close = column_part.find(')', open);
  if (open != std::string::npos && close != std::string::npos) {
    for (std::size_t at = open + 1; at <= close;) {
      std::size_t end = column_part.find(',', at);
      if (end == std::string::npos || end > close) end = close;
      columns.names.push_back(column_part.substr(at, end - at));
      at = end + 1;
    }
  }
  for (const std::string& name : columns.names)
    columns.texts.push_back(name.c_str());
  observed_columns_.push_back(std::move(columns));
  return observed_columns_.back();
}

int transfer_call::execute(const char* table, const std::string& sql,
                           const std::string& column_part,
                           const mapping::staging_row& row) {
  const int rc = staging::erp_db_execute(connection_, sql);
  record_outcome(
      table, sql, column_part,
      observer_ != nullptr ? row.values() : std::vector<std::string>(), rc != 0,
      connection_.last_error());
  defer_outcome(rc != 0, connection_.last_error());
  return rc;
}

void transfer_call::record_outcome(const char* table, const std::string& sql,
                                   const std::string& column_part,
                                   std::vector<std::string> row_values,
                                   bool failed,
                                   const staging::erp_db_error& error) {
  ++inserts_;
  count_table(table);
  if (failed) {
    ++failed_;
    if (failures_.size() < kRecordedItems)
      failures_.push_back(
          {table, error.sqlstate, log::log_value(error.message)});
  }
  if (observer_ != nullptr) {
    const observed_columns& columns = columns_of(column_part);
    std::vector<std::string> values{std::to_string(batch_id_),
                                    std::to_string(mapping::kRowStatus)};
    for (std::string& value : row_values) values.push_back(std::move(value));
    std::vector<const char*> value_texts;
    value_texts.reserve(values.size());
    for (const std::string& value : values)
      value_texts.push_back(value.c_str());
    const std::string reason = log::log_value(error.message);
    duDiv_transfer_event_t event{};
    event.kind = duDiv_statement_ran;
    event.handler = dialect_.handler;
    event.table = table;
    event.batch_id = batch_id_;
    event.statement = sql.c_str();
    event.failed = failed ? 1 : 0;
    event.sqlstate = error.sqlstate.c_str();
    event.reason = reason.c_str();
    event.revision = event.property = event.value = "";
    event.column_count = static_cast<int>(columns.texts.size());
    event.columns = columns.texts.data();
    event.value_count = static_cast<int>(value_texts.size());
    event.values = value_texts.data();
    observer_(&event);
  }
}

void transfer_call::write_statement_lines(const std::string& sql) {
  // The log shows the statement escaped, the database gets it as it is.
  log_.hold();
  if (dialect_.statement_length)
    log_.printf("length:%llu\n", static_cast<unsigned long long>(sql.size()));
  log_.write({"insert sql:", log::log_safe(sql), dialect_.statement_tail});
  log_.release();
}

void transfer_call::defer_outcome(bool failed,
                                  const staging::erp_db_error& error) {
  // The outcome goes with the next event: one write per statement.
  if (failed) {
    log_.defer({dialect_.error, error_reason_line(error)});
  } else {
    log_.defer({dialect_.success});
  }
}

void transfer_call::send_group() {
  if (waiting_sql_.empty()) return;
  // Taken first: the lines written below pass the log's gate, which finds
  // nothing waiting.
  std::vector<std::string> statements;
  statements.swap(waiting_sql_);
  std::vector<waiting_statement> rows;
  rows.swap(waiting_);
  std::vector<staging::erp_db_error> outcomes;
  staging::erp_db_execute_group(connection_, statements, &outcomes);
  for (std::size_t k = 0; k < statements.size(); ++k) {
    write_statement_lines(statements[k]);
    // A refused statement's outcome always has a SQLSTATE.
    const bool failed = !outcomes[k].sqlstate.empty();
    record_outcome(rows[k].table, statements[k], rows[k].column_part,
                   std::move(rows[k].values), failed, outcomes[k]);
    defer_outcome(failed, outcomes[k]);
  }
  // The last outcome need not wait for the next group's round trip: the
  // log holds the whole group once its answers are in.
  log_.release();
}

std::string transfer_call::error_reason_line(
    const staging::erp_db_error& error) {
  // The server chooses both: a SQLSTATE is five characters only by custom.
  return "sql error reason:" +
         without_outcome_words(log::log_value(error.sqlstate) + " " +
                               log::log_value(error.message)) +
         "\n";
}

void transfer_call::close_connection() {
  if (connected_) staging::erp_db_close(connection_);
  connected_ = false;
}

erp_codes transfer_call::read_erp_codes() {
  const itk::pref_values values =
      itk::ask_preference(names::kErpCodesPreference);
  return erp_codes::parse(
      values.count, values.data(), [&](int position, const char* why) {
        log_.write({names::kErpCodesPreference, " value ",
                    std::to_string(position), " left out (", why,
                    "): ", log::log_safe(values.at(position)), "\n"});
      });
}

tag_t transfer_call::master_form_relation() {
  if (!relation_known_) {
    GRM_find_relation_type(names::kMasterFormRelation, &relation_);
    relation_known_ = true;
  }
  return relation_;
}

void transfer_call::send_row(const char* table, const std::string& column_part,
                             const mapping::staging_row& row) {
  if (row.held_back()) {
    log_.write({"insert sql skipped: no ERP code for ",
                log::log_safe(row.held_property()), "=",
                log::log_safe(row.held_value()), ", revision ",
                log::log_safe(row.held_revision()), "\n"});
    ++held_back_;
    if (held_rows_.size() < kRecordedItems)
      held_rows_.push_back(
          {row.held_revision(), row.held_property(), row.held_value()});
    if (observer_ != nullptr) {
      duDiv_transfer_event_t event{};
      event.kind = duDiv_row_held_back;
      event.handler = dialect_.handler;
      event.table = table;
      event.batch_id = batch_id_;
      event.statement = event.sqlstate = event.reason = "";
      event.revision = row.held_revision().c_str();
      event.property = row.held_property().c_str();
      event.value = row.held_value().c_str();
      observer_(&event);
    }
    return;
  }
  row.value_list(batch_id_, &value_list_);
  std::string sql = mapping::build_statement(column_part, value_list_);
  if (round_trip_limit_ > 1) {
    waiting_sql_.push_back(std::move(sql));
    waiting_.push_back(
        {table, observer_ != nullptr ? column_part : "",
         observer_ != nullptr ? row.values() : std::vector<std::string>()});
    if (waiting_sql_.size() >= round_trip_limit_) send_group();
    return;
  }
  // The statement's lines, with the last statement's outcome, reach the
  // file in one write before the statement runs.
  write_statement_lines(sql);
  execute(table, sql, column_part, row);
}

void transfer_call::count_table(const char* table) {
  for (const std::string& known : tables_)
    if (known == table) return;
  tables_.emplace_back(table);
}

void transfer_call::read_site_policy() {
  const itk::pref_values on_failure =
      itk::ask_preference(names::kOnFailurePreference);
  const std::optional<std::string_view> value = first_value(on_failure);
  if (const std::optional<mapping::failure_policy> policy =
          mapping::failure_policy_named(value)) {
    policy_ = *policy;
  } else {
    print_refused_value(
        names::kOnFailurePreference, *value,
        " is none of log, console and stop; the transfer takes log\n");
  }
  read_round_trip_preference();
  const itk::pref_values table =
      itk::ask_preference(names::kBatchTablePreference);
  if (table.count == 0 || table.at(0).empty()) return;
  if (mapping::is_batch_table_name(table.at(0))) {
    batch_table_ = std::string(table.at(0));
  } else {
    // As for a column name: where the value is, never the value.
    std::printf(
        "%s value 0: the table name is not a plain identifier; "
        "no batch marker is written\n",
        names::kBatchTablePreference);
    std::fflush(stdout);
  }
}

void transfer_call::read_round_trip_preference() {
  const itk::pref_values per_trip =
      itk::ask_preference(names::kStatementsPerRoundTripPreference);
  const std::optional<std::string_view> value = first_value(per_trip);
  if (const std::optional<std::size_t> number =
          mapping::statements_per_round_trip_named(value)) {
    per_round_trip_ = *number;
    return;
  }
  print_refused_value(
      names::kStatementsPerRoundTripPreference, *value,
      " is not a whole number from 1 to " +
          std::to_string(mapping::kMostStatementsPerRoundTrip) +
          "; the transfer sends one statement per round trip\n");
}

int transfer_call::finish() {
  send_group();
  finished_ = true;
  ending_ = ending::done;
  if (!batch_table_.empty() && connected_) write_marker();
  result_ = policy_ == mapping::failure_policy::stop && fell_short() ? 1 : 0;
  return result_;
}

void transfer_call::write_marker() {
  mapping::batch_marker marker;
  marker.batch_id = std::to_string(batch_id_);
  marker.handler = dialect_.handler;
  for (const std::string& table : tables_) {
    if (!marker.tables.empty()) marker.tables += ',';
    marker.tables += table;
  }
  marker.inserts = std::to_string(inserts_);
  marker.failed = std::to_string(failed_);
  marker.held_back = std::to_string(held_back_);
  marker.started_at = log::iso_utc(started_ms_);
  marker.finished_at = log::iso_utc(log::now_milliseconds());
  const std::string host = platform::host_name();
  if (!text::utf8_to_server(host, &marker.host)) marker.host = "?";
  marker.process_id = std::to_string(platform::process_id());
  const std::string sql = mapping::build_marker_statement(batch_table_, marker);
  if (staging::erp_db_execute(connection_, sql) == 0) {
    marker_outcome_ = "stored";
    return;
  }
  // Logged as a refused row is: a stored marker adds no line, so that the
  // lines a site's scripts count stay those of the rows.
  marker_outcome_ = "refused";
  write_statement_lines(sql);
  defer_outcome(true, connection_.last_error());
}

bool transfer_call::fell_short() const {
  return ending_ != ending::done || failed_ > 0 || held_back_ > 0 ||
         marker_outcome_ == "refused";
}

void transfer_call::report_failure() const {
  if (policy_ == mapping::failure_policy::log || !fell_short()) return;
  std::string line;
  // "数据库配置错误" has no line break of its own.
  if (ending_ == ending::no_db_info) line += '\n';
  line += dialect_.handler;
  line += text::kFailureHead.get();
  line += std::to_string(inserts_);
  line += text::kFailureRefused.get();
  line += std::to_string(failed_);
  line += text::kFailureHeld.get();
  line += std::to_string(held_back_);
  line += text::kFailureLog.get();
  text::append_escaped(text::server_charset(), text::destination::terminal,
                       log::transfer_log_path(), &line);
  line += '\n';
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

void transfer_call::write_call_record() const {
  if (!log::call_log_path()) return;
  const char* how = "done";
  switch (ending_) {
    case ending::running:
      how = "ended early";
      break;
    case ending::no_db_info:
      how = "no database preference";
      break;
    case ending::columns_refused:
      how = "column name refused";
      break;
    case ending::no_connection:
      how = "no connection";
      break;
    case ending::done:
      break;
  }
  std::vector<std::string> revisions;
  std::string failures = "[";
  for (const failed_insert& failure : failures_) {
    if (failures.size() > 1) failures += ',';
    failures += log::json_record()
                    .text("table", failure.table)
                    .text("sqlstate", failure.sqlstate)
                    .text("reason", failure.reason)
                    .object();
  }
  failures += ']';
  std::string held = "[";
  for (const held_row& row : held_rows_) {
    if (held.size() > 1) held += ',';
    held += log::json_record()
                .text("revision", row.revision)
                .text("property", row.property)
                .text("value", row.value)
                .object();
    bool known = false;
    for (const std::string& revision : revisions)
      known = known || revision == row.revision;
    if (!known) revisions.push_back(row.revision);
  }
  held += ']';
  log::json_record record =
      log::call_record_head(dialect_.handler, started_ms_);
  record.texts("targets", revisions)
      .number("batch_id", batch_id_)
      .texts("tables", tables_)
      .number("inserts", inserts_)
      .number("failed", failed_)
      .number("held_back", held_back_)
      .raw("failures", failures)
      .number("failures_count", failed_)
      .raw("held_rows", held)
      .number("held_rows_count", held_back_)
      .raw("driver", log::json_record()
                         .text("name", driver_name_)
                         .text("version", driver_version_)
                         .object())
      .utf8_text("marker", marker_outcome_.empty() ? "none" : marker_outcome_)
      .utf8_text("ending", how)
      .number("result", result_);
  log::append_call_record(record.line());
}

}  // namespace dudiv::transfer
