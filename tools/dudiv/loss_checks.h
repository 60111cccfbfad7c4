// What `dudiv check` finds in a loaded fixture's data that the workflow's
// transfers would lose without a word: mapped properties that no object
// they read has, linked items that are not found or lack the property,
// master-form values without an ERP code, routing lists of unequal length,
// targets the BOM transfer passes over, and values longer than their
// staging column.
//
// The fixture is read by the transfers among the workflow's handlers
// themselves: their read phases (the item master rows, the BOM walk, the
// routing reads, src/transfer) run on the stand-in with this file's
// read_listener and no database, and the checks look at what they read
// and make. Only `dudiv check` calls this, on its own thread, after the
// fixture is loaded.
#ifndef DUDIV_TOOLS_DUDIV_LOSS_CHECKS_H_
#define DUDIV_TOOLS_DUDIV_LOSS_CHECKS_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "staging/odbc.h"
#include "staging/odbc_driver.h"
#include "staging_tables.h"

namespace dudiv::tool {

// One value a transfer would send, measured as each database counts.
struct sent_value {
  std::size_t bytes = 0;        // in the server's character set
  std::size_t characters = 0;   // Unicode characters
  std::size_t utf16_units = 0;  // what NVARCHAR counts
  std::size_t row = 0;          // its row's label in loss_report::row_labels
};

struct loss_report {
  // One line each, "<preference or handler>: <value>: <what is lost>",
  // UTF-8, safe for a terminal.
  std::vector<std::string> lines;
  // The values the transfers would send: by table (server text), then by
  // column in ascii_lower form.
  std::map<std::string, std::map<std::string, std::vector<sent_value>>> sent;
  // The object each row is told by (server text): a revision's
  // object_string, or its fixture key when it has none.
  std::vector<std::string> row_labels;
};

// One finding as `dudiv check` prints it: "<first>: <value>: <what>", the
// value (server text) in UTF-8 and safe for a terminal.
std::string finding(const std::string& first, const std::string& value_server,
                    const std::string& what);

// Reads the loaded fixture as the workflow's transfers would. The
// fixture's object keys (`object_keys`, UTF-8) are where an item id that
// matches in another case is looked for.
loss_report read_as_the_transfers(const std::vector<std::string>& object_keys);

// The values of `entry`'s column that are longer than `column` holds,
// where the database bounds it (SQL Server's and PostgreSQL's character
// columns of a declared length; SQLite keeps any length): one line, or
// none.
std::vector<std::string> length_findings(const loss_report& report,
                                         const staging_table& table,
                                         const mapping_entry& entry,
                                         const staging::odbc_column& column,
                                         staging::driver_kind kind);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_LOSS_CHECKS_H_
