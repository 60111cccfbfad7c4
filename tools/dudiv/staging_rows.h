// What a transfer handler call did to the staging database, as `dudiv run`
// shows it: the statements and held-back rows the call reported to the
// stand-in, and the rows it sent that the database took, kept as the call
// sent them.
//
// Nothing here reads a log or the staging tables: a value in a row can hold
// any text, a log may be shared, deleted or cut short, and a table holds
// other calls' rows under the same batch id (the batch id is the second) in
// whatever order its key keeps them. What a call did comes from the call
// itself, through the stand-in's statement listener.
#ifndef DUDIV_TOOLS_DUDIV_STAGING_ROWS_H_
#define DUDIV_TOOLS_DUDIV_STAGING_ROWS_H_

#include <string>
#include <vector>

#include "report.h"
#include "stand_in.h"

namespace dudiv::tool {

// Keeps the rows of one handler call from its statements, in the order
// they were sent. statement() is the listener's work, on the handler's
// thread; it never throws.
class sent_rows {
 public:
  void statement(const host::sent_statement& sent) noexcept;

  // The call's report: counts, refused statements and held-back rows from
  // the stand-in's record of the run, and the rows kept here, which it
  // takes.
  rows_report report(const host::handler_run& run);

 private:
  // The block of `sent`'s table and column list, made when new.
  table_rows& block_of(const host::sent_statement& sent);

  std::vector<table_rows> tables_;  // per table and column list
  // Each block's table and columns as server text, to find it without
  // converting every row's.
  struct block_key {
    std::string table;
    std::vector<std::string> columns;
  };
  std::vector<block_key> keys_;
  std::size_t last_ = 0;  // the block of the last row
  std::string note_;
};

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_STAGING_ROWS_H_
