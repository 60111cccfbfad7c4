// The frame the three transfer handlers share: batch id, transfer log,
// targets, the database preference and its check, the staging connection
// and the statement loop. Each handler composes these steps in its own
// order; the destructor is every way out of a call: it closes the
// connection (when the handler has not), then the log, and releases the
// targets.
//
// A transfer_call belongs to one handler call on one thread.
#ifndef DUDIV_TRANSFER_TRANSFER_FRAME_H_
#define DUDIV_TRANSFER_TRANSFER_FRAME_H_

#include <cstdint>
#include <initializer_list>
#include <string>

#include "registration/itk.h"
#include "registration/names.h"
#include "registration/transfer_observer.h"
#include "staging/column_mapping.h"
#include "staging/erp_db.h"
#include "transfer/append_log.h"
#include "transfer/itk_support.h"
#include "transfer/staging_row.h"

namespace dudiv {

inline constexpr char kMasterFormRelation[] = "IMAN_master_form";

class transfer_call {
 public:
  // Takes the batch id, then opens the transfer log. `handler` is the
  // registered name, for the host's observer.
  transfer_call(tag_t task, const char* handler);
  ~transfer_call();
  transfer_call(const transfer_call&) = delete;
  transfer_call& operator=(const transfer_call&) = delete;

  std::int32_t batch_id() const { return batch_id_; }
  append_log& log() { return log_; }

  // The root task's targets, asked once.
  const tag_list& targets();
  // Gives the list back with MEM_free at the end of the call's work; the
  // destructor does it otherwise.
  void release_targets();

  // DuDivDbInfo needs its five positions. Without them the console gets
  // "数据库配置错误" (no line break) and the call must end with 1.
  static bool db_info_complete(const pref_values& db_info);
  static void report_db_config_error();
  // db_info_complete, and the report when it is not.
  static bool db_info_usable(const pref_values& db_info);

  // A mapping whose column names are not all plain identifiers
  // (staging::is_plain_identifier) is refused whole: per such value one
  // console line and one log line that name the preference and the value's
  // position, and the call must end with 1 before it connects. True when
  // every name may stand in a statement.
  bool columns_usable(
      const char* preference,
      std::initializer_list<const staging::mapping_list*> lists);
  static staging::erp_db_source db_source(const pref_values& db_info);

  // erp_db_connect with the user id and password of DuDivDbInfo. A value
  // the driver cannot take safely is a configuration error: one console
  // line names its position and the driver, and nothing is connected.
  int connect(const pref_values& db_info);

  // The item master and routing transfers' way in, after db_info_usable:
  // "db_string=<connection string>\n", the connection, "success connect to
  // db\n" and the master form relation. False when the call must end with
  // 1.
  bool open_staging(const pref_values& db_info);
  // Runs one statement of a row of `table` and tells the host's observer;
  // 0 or 1 as erp_db_execute.
  int execute(const char* table, const std::string& sql);
  // After a failed execute: "sql error reason:<SQLSTATE> <message>\n".
  std::string error_reason_line() const;
  void close_connection();  // erp_db_close; its result does not matter

  // IMAN_master_form, looked up on first use.
  tag_t master_form_relation();

  // One row of `table` through the statement loop: "insert sql:%s
  // start\n", then "insert sql success\n", or "insert sql error\n" and the
  // reason line. A held-back row is not sent; it logs "insert sql skipped:
  // no ERP code for %s=%s, revision %s\n" instead.
  void run_row(const char* table, const std::string& column_part,
               const staging_row& row);

 private:
  std::int32_t batch_id_;
  tag_t task_;
  const char* handler_;
  duDiv_transfer_observer_t observer_;
  append_log log_;
  bool targets_read_ = false;
  tag_list targets_;
  staging::erp_db_connection connection_;
  bool connected_ = false;
  bool relation_known_ = false;
  tag_t relation_ = NULLTAG;
  std::string value_list_;  // reused for every row of the call
};

}  // namespace dudiv

#endif  // DUDIV_TRANSFER_TRANSFER_FRAME_H_
