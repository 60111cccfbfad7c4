// Reading back the staging rows a transfer handler wrote, so that a run
// shows them beside the handler's result.
#ifndef DUDIV_TOOLS_DUDIV_STAGING_ROWS_H_
#define DUDIV_TOOLS_DUDIV_STAGING_ROWS_H_

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "report.h"

namespace dudiv::tool {

// The fixture's DuDivDbInfo, as GBK: what the handlers connect with.
// Held only to connect; never shown.
struct staging_source {
  bool configured = false;
  std::string data_source;  // value 0
  std::string user_id;      // value 2
  std::string password;     // value 3
  std::string catalog;      // value 4
};

// Reads the fixture's preferences.DuDivDbInfo (the fixture has been
// accepted by the loader already).
staging_source staging_source_of(const std::string& fixture_path);

// Whether `handler` (GBK) writes staging rows.
bool is_transfer_handler(const std::string& handler);

// One insert the transfer log shows: its table and batch id.
struct logged_insert {
  std::string table;
  std::string batch_id;
};

// The inserts of a call's transfer log text ("insert sql:<statement>"
// lines, which end in " start" or, from the routing transfer, in a blank),
// in order, each (table, batch id) once.
std::vector<logged_insert> logged_inserts(const std::string& log_gbk);

// Rows of one (table, batch id) already shown by earlier calls of the same
// run: calls within one second share a batch id, and each call shows only
// the rows that came after those.
using shown_rows = std::map<std::pair<std::string, std::string>, std::size_t>;

// The rows of the batch ids that `log_gbk` (what one call appended to the
// transfer log) shows, read from the staging database, less those in
// *shown, which is then updated.
rows_report read_back_rows(const std::string& log_gbk,
                           const staging_source& source, shown_rows* shown);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_STAGING_ROWS_H_
