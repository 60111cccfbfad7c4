// What a transfer handler call did to the staging database, as `dudiv run`
// shows it: the statements and held-back rows the call reported to the
// stand-in, and the rows it stored, read back from the database.
//
// Nothing here reads a log: a value in a row can hold any text, and a log
// may be shared, deleted or cut short, so what a call did comes from the
// call itself. The only SQL sent names a table from names.h and a batch id
// that is a number.
#ifndef DUDIV_TOOLS_DUDIV_STAGING_ROWS_H_
#define DUDIV_TOOLS_DUDIV_STAGING_ROWS_H_

#include <string>

#include "report.h"
#include "stand_in.h"

namespace dudiv::tool {

// DuDivDbInfo as the handlers read it (server text): what they connect with.
// Held only to connect; never shown.
struct staging_source {
  bool configured = false;  // the five values are there
  std::string data_source;  // value 0
  std::string user_id;      // value 2
  std::string password;     // value 3
  std::string catalog;      // value 4
};

// Reads DuDivDbInfo from the loaded fixture, as a handler does.
staging_source staging_source_of_preferences();

// The statements, failures, held-back rows and stored rows of one run of a
// transfer handler. The stored rows of a (table, batch id) are the last N
// rows of that batch id in the table, N being the statements of this call
// that the database took: calls of one second share a batch id.
rows_report transfer_rows(const host::handler_run& run,
                          const staging_source& source);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_STAGING_ROWS_H_
