// What `dudiv run` found out, in the form both outputs (text and JSON)
// render. Every text here is UTF-8, converted from the server's GBK when
// collected, except where a field says otherwise.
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

// Rows of one staging table, read back after a transfer handler ran.
struct table_rows {
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt: NULL
};

// The rows a transfer handler wrote: those of the batch id its transfer log
// lines show. `note` says why nothing could be read, when so.
struct rows_report {
  std::size_t inserts = 0;  // statements the log shows, and how many failed
  std::size_t failed_inserts = 0;
  std::size_t skipped_inserts = 0;  // rows held back, never sent
  std::vector<std::string> batch_ids;
  std::vector<table_rows> tables;
  std::string note;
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
  std::string transfer_log_gbk;     // what the call appended, as written (GBK)
  std::optional<rows_report> rows;  // transfer handlers only
};

struct report {
  registration_report registration;
  std::vector<run_report> runs;
  std::string transfer_log;  // paths
  std::string mail_log;
};

// For a person: sections for registration, each handler and the logs.
std::string render_text(const report& r);
// One document with the keys registration, runs, transfer_log, mail_log,
// in that order.
nlohmann::ordered_json render_json(const report& r);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_REPORT_H_
