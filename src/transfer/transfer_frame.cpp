#include "transfer/transfer_frame.h"

#include <cstdio>

#include "staging/column_mapping.h"
#include "text/gbk_texts.h"

namespace dudiv {

transfer_call::transfer_call(tag_t task)
    : batch_id_(staging::take_batch_id()),
      task_(task),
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
  std::fputs(gbk::kDbConfigError, stdout);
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
  return rc;
}

bool transfer_call::open_staging(const pref_values& db_info) {
  if (!db_info_complete(db_info)) {
    report_db_config_error();
    return false;
  }
  log_.printf("db_string=%s\n",
              staging::erp_connection_string(db_source(db_info)).c_str());
  if (connect(db_info) != 0) return false;
  log_.write("success connect to db\n");
  master_form_relation();
  return true;
}

int transfer_call::execute(const std::string& sql) {
  return staging::erp_db_execute(connection_, sql);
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

void transfer_call::run_row(const std::string& column_part,
                            const staging_row& row) {
  if (row.held_back()) {
    log_.printf("insert sql skipped: no ERP code for %s=%s\n",
                row.held_property().c_str(), row.held_value().c_str());
    return;
  }
  row.value_list(batch_id_, &value_list_);
  std::string sql = staging::build_statement(column_part, value_list_);
  log_.write({"insert sql:", sql, " start\n"});
  log_.write(execute(sql) != 0 ? "insert sql error\n" : "insert sql success\n");
}

}  // namespace dudiv
