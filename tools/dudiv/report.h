// What `dudiv run` found out, in the form both outputs (text and JSON)
// render. Every text here is UTF-8, converted from the server's character set
// when collected, except where a field says otherwise.
#ifndef DUDIV_TOOLS_DUDIV_REPORT_H_
#define DUDIV_TOOLS_DUDIV_REPORT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dudiv::tool {

struct registered_handler {
  std::string name;
  std::string kind;  // "action" or "rule"
  std::string description;
};

struct registration_report {
  std::string library;   // the file that was loaded
  int entry_result = 0;  // duDiv_register_callbacks
  int result = 0;        // the module-initialisation exit
  int decision = 0;      // the decision value that exit left
  std::string console;
  std::vector<registered_handler> handlers;
};

struct mail_report {
  std::string subject;
  std::string text;
  std::vector<std::string> receivers;
  std::vector<std::string> contents;  // fixture keys
  bool sent = false;
};

// Rows of one staging table that a transfer call sent and the database
// took, in insert order, as the statements carried them: their column names
// and values, not what the table made of them.
struct table_rows {
  std::string table;
  std::vector<std::string> columns;
  // Each row's values in column order; a row short of values has fewer.
  std::vector<std::vector<std::string>> rows;
};

// A statement the database refused, and why.
struct failed_insert {
  std::string table;
  std::string statement;
  std::string sqlstate;
  std::string reason;
};

// A row the call held back: a master-form value without ERP code.
struct held_back_row {
  std::string table;
  std::string revision;  // object_string
  std::string property;
  std::string value;  // the display text
};

// What a transfer call did to the staging database. `note` says why rows
// the database took are missing from `tables`, when some are.
struct rows_report {
  std::size_t inserts = 0;  // statements sent
  std::vector<failed_insert> failed;
  std::vector<held_back_row> held_back;
  std::vector<int> batch_ids;
  std::vector<table_rows> tables;
  std::string note;
  // The call's staging connection did not open: the driver's SQLSTATE and
  // message, as the call reported them.
  bool connection_failed = false;
  std::string connection_sqlstate;
  std::string connection_reason;
};

struct run_report {
  std::string handler;
  std::string kind;  // "action" or "rule"
  int result = 0;    // action handlers
  int decision = 0;  // rule handlers
  std::string console;
  std::vector<mail_report> mails;
  std::size_t leaked_memory = 0;
  std::size_t open_bom_windows = 0;
  std::size_t bad_frees = 0;
  std::optional<rows_report> rows;  // transfer handlers only
  // What the call appended to the transfer log and the mail log, as UTF-8;
  // read only for --save and --expect.
  std::string transfer_log_part;
  std::string mail_log_part;
};

// --staging: the private staging database, and what the command found in
// it before the handlers ran. Not part of a saved run: the first run makes
// the tables a second one finds.
struct staging_report {
  std::string file;
  std::vector<std::string> made;         // tables, in the order made
  std::vector<std::string> differences;  // escaped lines
};

struct report {
  registration_report registration;
  // The logs' folder, when the run made it because no --out was given.
  std::string made_out;
  std::optional<staging_report> staging;
  std::vector<run_report> runs;
  std::string transfer_log;  // paths
  std::string mail_log;
  std::string call_log;
};

// A rule's decision as both outputs for a person show it: "2 (go on)",
// "0 (stop)", "1 (undecided)", else the number.
std::string decision_text(int decision);

// For a person: sections for registration, each handler and the logs.
std::string render_text(const report& r);
// One document with the keys registration, runs, transfer_log, mail_log,
// in that order.
nlohmann::ordered_json render_json(const report& r);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_REPORT_H_
