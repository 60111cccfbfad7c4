// The frame the three transfer handlers share: batch id, transfer log,
// targets, the database preference and its check, the staging connection
// and the sending of rows. Each handler reads the same way: its
// preferences, open(), its rows, send_row() per row, finish().
//
// Where the three handlers' logs differ (their first and last lines, where
// the connection line stands, the lines around a statement), the frame
// reads the handler's transfer_dialect. The destructor is the one place that
// releases what a call holds: the connection, the log (with the last line,
// after finish(), in the dialect's order) and the targets.
//
// DuDivStatementsPerRoundTrip above 1, where the connection can give each
// statement of a batch its own outcome (staging/erp_db.h): send_row()
// keeps the statements and sends them together when that many are
// waiting, when any other line is about to reach the log (the log's gate),
// and before the marker row. Each statement's lines and outcome reach the
// log then, in the order and form of one statement per round trip.
//
// After the last row: the DuDivBatchTable marker row (finish()). At the
// end of every call: under DuDivOnFailure console or stop, one console line
// for a call that did not send every row; with DUDIV_CALL_LOG, the call's
// record.
//
// A transfer_call belongs to one handler call on one thread.
#ifndef DUDIV_TRANSFER_TRANSFER_FRAME_H_
#define DUDIV_TRANSFER_TRANSFER_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "itk/itk.h"
#include "itk/itk_support.h"
#include "log/append_log.h"
#include "mapping/column_mapping.h"
#include "mapping/site_policy.h"
#include "mapping/staging_row.h"
#include "registration/transfer_observer.h"
#include "staging/erp_db.h"
#include "transfer/erp_code.h"

namespace dudiv::transfer {

// The outcome lines of a statement, as the dialects write them. A driver's
// message never holds them (a site's scripts count them).
inline constexpr char kStatementSuccess[] = "insert sql success\n";
inline constexpr char kStatementError[] = "insert sql error\n";
inline constexpr char kRoutingSuccess[] = "insert success\n";
inline constexpr char kRoutingError[] = "insert error\n";

// How one transfer handler's log reads.
struct transfer_dialect {
  const char* handler;  // the registered name, for the host's observer
  const char* head;     // the call's first log line; nullptr for none
  // True: only the fixed head of the connection string is logged, before
  // DuDivDbInfo is checked. False: the whole connection string, after.
  bool connection_head_before_check;
  bool statement_length;       // "length:<bytes>\n" before each statement
  const char* statement_tail;  // after "insert sql:<statement>"
  const char* success;
  const char* error;
  const char* end;  // the call's last log line
  // True: the last line and the log's close come before the connection's.
  bool log_closes_first;
};

// One mapping preference whose column names a statement will hold.
struct column_check {
  const char* preference;
  mapping::list_order lists;
};

class transfer_call {
 public:
  // Takes the batch id, then opens the transfer log and writes the
  // dialect's head.
  transfer_call(tag_t task, const transfer_dialect& dialect);
  ~transfer_call();
  transfer_call(const transfer_call&) = delete;
  transfer_call& operator=(const transfer_call&) = delete;

  std::int32_t batch_id() const { return batch_id_; }
  log::append_log& log() { return log_; }

  // The root task's targets, asked once.
  const itk::tag_list& targets();

  // The way in: DuDivOnFailure and DuDivBatchTable (a value neither names
  // gets a console line), the connection line where the dialect has it, the
  // DuDivDbInfo check ("数据库配置错误" on the console when it lacks a
  // position), the column names of every check (each refused name gets a
  // console and a log line naming the preference and the value's
  // position), the connection and "success connect to db\n". False when
  // the call must end with 1; nothing is connected then.
  bool open(const itk::pref_values& db_info,
            std::initializer_list<column_check> checks);

  // DuDivErpCodes: the call's code tables. Each value that is no
  // "property:display=code" is left out with one log line: "DuDivErpCodes
  // value <k> left out (<why>): <value>\n". Unset: the built-in tables, and
  // nothing logged.
  erp_codes read_erp_codes();

  // IMAN_master_form, looked up on first use.
  tag_t master_form_relation();

  // One row of `table` as the dialect logs it: the statement line, then
  // its outcome with the next event (the error line followed by "sql error
  // reason:<SQLSTATE> <message>\n"). A held-back row is not sent; it logs
  // "insert sql skipped: no ERP code for %s=%s, revision %s\n" instead.
  void send_row(const char* table, const std::string& column_part,
                const mapping::staging_row& row);

  // The call's work is done: the marker row, when DuDivBatchTable names a
  // table; the destructor writes the dialect's last line. Gives the
  // handler's result: 1 under DuDivOnFailure stop when a row was refused
  // or held back, else 0.
  int finish();

  // DuDivDbInfo needs its five positions (0, 2, 3 and 4 are read).
  static bool db_info_complete(const itk::pref_values& db_info);

 private:
  bool columns_usable(const column_check& check);
  static staging::erp_db_source db_source(const itk::pref_values& db_info);
  int connect(const itk::pref_values& db_info);
  int execute(const char* table, const std::string& sql,
              const std::string& column_part, const mapping::staging_row& row);
  // A statement's outcome counted, recorded and told to the observer.
  void record_outcome(const char* table, const std::string& sql,
                      const std::string& column_part,
                      std::vector<std::string> row_values, bool failed,
                      const staging::erp_db_error& error);
  void write_statement_lines(const std::string& sql);
  void defer_outcome(bool failed, const staging::erp_db_error& error);
  // The statements waiting for their round trip, sent; nothing waiting:
  // nothing done.
  void send_group();
  // The observer's column names of a column part, split once per call.
  struct observed_columns {
    std::string column_part;
    std::vector<std::string> names;
    std::vector<const char*> texts;
  };
  const observed_columns& columns_of(const std::string& column_part);
  static std::string error_reason_line(const staging::erp_db_error& error);
  void close_connection();  // erp_db_close; its result does not matter
  void read_site_policy();
  void read_round_trip_preference();
  void write_marker();
  bool fell_short() const;
  void report_failure() const;
  void write_call_record() const;
  void count_table(const char* table);

  // How the call ended, for the call record.
  enum class ending {
    running,
    no_db_info,
    columns_refused,
    no_connection,
    done
  };
  struct failed_insert {
    std::string table, sqlstate, reason;
  };
  struct held_row {
    std::string revision, property, value;
  };

  const transfer_dialect& dialect_;
  std::int32_t batch_id_;
  tag_t task_;
  duDiv_transfer_observer_t observer_;
  log::append_log log_;
  bool targets_read_ = false;
  itk::tag_list targets_;
  staging::erp_db_connection connection_;
  bool connected_ = false;
  bool relation_known_ = false;
  tag_t relation_ = NULLTAG;
  bool finished_ = false;
  std::string value_list_;  // reused for every row of the call
  std::vector<observed_columns> observed_columns_;

  // DuDivStatementsPerRoundTrip, and what the connection allows of it.
  std::size_t per_round_trip_ = 1;
  std::size_t round_trip_limit_ = 1;
  struct waiting_statement {
    const char* table;
    std::string column_part;          // for the observer alone
    std::vector<std::string> values;  // for the observer alone
  };
  std::vector<waiting_statement> waiting_;
  std::vector<std::string> waiting_sql_;

  std::int64_t started_ms_;
  mapping::failure_policy policy_ = mapping::failure_policy::log;
  std::string batch_table_;  // empty: no marker row
  ending ending_ = ending::running;
  int result_ = 1;
  long inserts_ = 0;
  long failed_ = 0;
  long held_back_ = 0;
  std::vector<std::string> tables_;      // in the order first written
  std::vector<failed_insert> failures_;  // the first 100
  std::vector<held_row> held_rows_;      // the first 100
  std::string driver_name_, driver_version_;
  std::string marker_outcome_;  // "", "stored", "refused"
};

}  // namespace dudiv::transfer

#endif  // DUDIV_TRANSFER_TRANSFER_FRAME_H_
