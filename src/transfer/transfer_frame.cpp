#include "transfer/transfer_frame.h"

#include <cstdio>

#include "platform/platform.h"
#include "staging/column_mapping.h"
#include "text/server_texts.h"

namespace dudiv {
namespace {

duDiv_transfer_observer_t host_observer() {
  return reinterpret_cast<duDiv_transfer_observer_t>(
      platform::find_process_function(DUDIV_TRANSFER_OBSERVER_NAME));
}

// The lines a site's scripts count: a driver's message that quotes them (a
// refused statement can hold any value) must not add to their count.
std::string without_outcome_words(std::string text) {
  static const char* const kWords[] = {"insert sql error", "insert sql success",
                                       "insert error", "insert success"};
  for (const char* word : kWords) {
    const std::string_view w(word);
    const std::size_t blank = w.rfind(' ');
    for (std::size_t at = text.find(w); at != std::string::npos;
         at = text.find(w, at + w.size()))
      text[at + blank] = '_';
  }
  return text;
}

}  // namespace

transfer_call::transfer_call(tag_t task, const char* handler)
    : batch_id_(staging::take_batch_id()),
      task_(task),
      handler_(handler),
      observer_(host_observer()),
      log_(transfer_log_path()) {
  value_list_.reserve(500);
}

transfer_call::~transfer_call() {
  close_connection();
  log_.close();
}

const tag_list& transfer_call::targets() {
  if (!targets_read_) {
    targets_ = ask_root_attachments(task_, EPM_target_attachment);
    targets_read_ = true;
  }
  return targets_;
}

void transfer_call::release_targets() {
  targets_.tags.reset();
  targets_.count = 0;
}

bool transfer_call::db_info_complete(const pref_values& db_info) {
  // Positions 0, 2, 3 and 4 are read; a shorter preference is as wrong as
  // an empty one.
  return db_info.count >= 5;
}

void transfer_call::report_db_config_error() {
  std::fputs(text::kDbConfigError.get(), stdout);
  std::fflush(stdout);
}

staging::erp_db_source transfer_call::db_source(const pref_values& db_info) {
  return staging::erp_db_source{std::string(db_info.at(0)),
                                std::string(db_info.at(4))};
}

int transfer_call::connect(const pref_values& db_info) {
  int rc =
      staging::erp_db_connect(connection_, std::string(db_info.at(2)),
                              std::string(db_info.at(3)), db_source(db_info));
  connected_ = rc == 0;
  const staging::erp_db_error& error = connection_.last_error();
  if (rc != 0 && error.config_position >= 0) {
    // A value the driver cannot take safely: the message names its
    // position and the driver, never the value.
    std::printf("%s; nothing was connected\n", error.message.c_str());
    std::fflush(stdout);
  }
  return rc;
}

bool transfer_call::db_info_usable(const pref_values& db_info) {
  if (db_info_complete(db_info)) return true;
  report_db_config_error();
  return false;
}

bool transfer_call::columns_usable(
    const char* preference,
    std::initializer_list<const staging::mapping_list*> lists) {
  const std::vector<const staging::mapping_pair*> refused =
      staging::unsafe_columns(lists);
  for (const staging::mapping_pair* pair : refused) {
    const std::string position = std::to_string(pair->position);
    // The console names where the value is, never the value itself.
    std::printf(
        "%s value %s: the column name is not a plain identifier; "
        "the transfer sends nothing\n",
        preference, position.c_str());
    log_.write({"mapping error:", preference, " value ", position,
                ": column name is not a plain identifier: ",
                log_safe(pair->column), "\n"});
  }
  std::fflush(stdout);
  return refused.empty();
}

bool transfer_call::open_staging(const pref_values& db_info) {
  log_.write({"db_string=",
              log_safe(staging::erp_connection_string(db_source(db_info))),
              "\n"});
  if (connect(db_info) != 0) return false;
  log_.write("success connect to db\n");
  master_form_relation();
  return true;
}

int transfer_call::execute(const char* table, const std::string& sql) {
  const int rc = staging::erp_db_execute(connection_, sql);
  if (observer_ != nullptr) {
    const staging::erp_db_error& error = connection_.last_error();
    const std::string reason = log_value(error.message);
    duDiv_transfer_event_t event{};
    event.kind = duDiv_statement_ran;
    event.handler = handler_;
    event.table = table;
    event.batch_id = batch_id_;
    event.statement = sql.c_str();
    event.failed = rc != 0 ? 1 : 0;
    event.sqlstate = error.sqlstate.c_str();
    event.reason = reason.c_str();
    event.revision = event.property = event.value = "";
    observer_(&event);
  }
  return rc;
}

std::string transfer_call::error_reason_line() const {
  const staging::erp_db_error& error = connection_.last_error();
  return "sql error reason:" + error.sqlstate + " " +
         without_outcome_words(log_value(error.message)) + "\n";
}

void transfer_call::close_connection() {
  if (connected_) staging::erp_db_close(connection_);
  connected_ = false;
}

tag_t transfer_call::master_form_relation() {
  if (!relation_known_) {
    GRM_find_relation_type(kMasterFormRelation, &relation_);
    relation_known_ = true;
  }
  return relation_;
}

void transfer_call::run_row(const char* table, const std::string& column_part,
                            const staging_row& row) {
  if (row.held_back()) {
    log_.write({"insert sql skipped: no ERP code for ",
                log_safe(row.held_property()), "=", log_safe(row.held_value()),
                ", revision ", log_safe(row.held_revision()), "\n"});
    if (observer_ != nullptr) {
      duDiv_transfer_event_t event{};
      event.kind = duDiv_row_held_back;
      event.handler = handler_;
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
  std::string sql = staging::build_statement(column_part, value_list_);
  // The log shows the statement escaped; the database gets it as it is.
  log_.write({"insert sql:", log_safe(sql), " start\n"});
  // The outcome goes with the next event: one write per statement.
  if (execute(table, sql) != 0) {
    log_.defer({"insert sql error\n", error_reason_line()});
  } else {
    log_.defer({"insert sql success\n"});
  }
}

}  // namespace dudiv
