// The stand-in server's C++ interface, for the tests and the `dudiv` command.
//
// The stand-in defines every ITK service of src/itk/itk.h over one
// in-memory model per process (the `server` below). A fixture (UTF-8 JSON, see
// docs/fixture-format.md) describes that model; its texts are converted on
// load to the server's character set (GBK, or UTF-8 when
// DUDIV_SERVER_CHARSET says so), as the real server holds them.
//
// The library (libduDiv) never includes this header: it reaches the stand-in
// only through the ITK calls, as it reaches a real server at a site.
//
// Threading: the stand-in serves one thread at a time, like a server thread
// running a handler. Nothing here is thread-safe.
#ifndef DUDIV_HOST_STAND_IN_H_
#define DUDIV_HOST_STAND_IN_H_

#include <cstddef>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "itk/itk.h"

#if defined(_WIN32) && defined(DUDIV_HOST_BUILD)
#define DUDIV_HOST_API __declspec(dllexport)
#elif defined(_WIN32)
#define DUDIV_HOST_API __declspec(dllimport)
#else
#define DUDIV_HOST_API __attribute__((visibility("default")))
#endif

namespace dudiv::host {

// A refused fixture. what() is one line naming the file and the JSON path of
// the fault, e.g. "bad.json: $.objects.frame-A.item: no object 'frame'".
class DUDIV_HOST_API fixture_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class handler_kind { action, rule };

struct DUDIV_HOST_API exit_registration {
  std::string library;  // as passed, server text
  std::string exit_name;
  CUSTOM_EXIT_ftn_t function = nullptr;
};

struct DUDIV_HOST_API handler_registration {
  handler_kind kind = handler_kind::action;
  std::string name;         // server text, as registered
  std::string description;  // server text
  EPM_action_handler_t action = nullptr;
  EPM_rule_handler_t rule = nullptr;
};

// One mail envelope of the outbox.
struct DUDIV_HOST_API mail_envelope {
  std::string subject;  // server text, as created
  std::string text;     // server text
  // User ids (server text), in the order added.
  std::vector<std::string> receivers;
  std::vector<std::string> contents;  // fixture keys of `contents` (UTF-8)
  bool sent = false;
};

// What a handler call left behind: stand-in blocks not yet passed to
// MEM_free, and BOM windows not closed.
struct DUDIV_HOST_API leak_counts {
  std::size_t memory = 0;
  std::size_t bom_windows = 0;
};

// The statements a transfer sent to one staging table under one batch id,
// as its observer events told.
struct DUDIV_HOST_API statement_count {
  std::string table;  // server text, as the library holds it
  int batch_id = 0;
  std::size_t sent = 0;
  std::size_t failed = 0;
};

// A statement the database refused. Only refused ones are kept whole, so
// that a call of 100,000 rows holds no copy of its statements.
struct DUDIV_HOST_API failed_statement {
  std::string table;
  int batch_id = 0;
  std::size_t index = 0;  // among all statements of the call, from 0
  std::string sql;
  std::string sqlstate;
  std::string reason;  // the driver's message, one line
};

// A row a transfer held back: a master-form value without ERP code.
struct DUDIV_HOST_API held_back_row {
  std::string table;
  int batch_id = 0;
  std::string revision;  // object_string
  std::string property;
  std::string value;
};

// One statement a transfer sent, as its observer event told it, for a
// listener of run_handler. Every text is server text and lives only for the
// listener's call; a listener that shows the rows keeps its own copy, so
// that the stand-in holds none of a call's rows.
struct DUDIV_HOST_API sent_statement {
  std::size_t sent = 0;  // statements of the call so far, this one included
  const char* table = "";
  int batch_id = 0;
  bool failed = false;  // the database refused it
  // The row as sent: the statement's column names and the values it
  // quotes, in order (a row short of values has fewer values).
  std::size_t column_count = 0;
  const char* const* columns = nullptr;
  std::size_t value_count = 0;
  const char* const* values = nullptr;
};

struct DUDIV_HOST_API handler_run {
  std::string handler;  // server text name
  handler_kind kind = handler_kind::action;
  int result = 0;       // action handlers: the returned int
  int decision = 0;     // rule handlers: the returned decision
  std::string console;  // everything written to standard output, server text
  std::vector<mail_envelope> mails;  // envelopes created during the call
  // What a transfer reported of its rows: per table and batch id in the
  // order of their first statement, the refused statements and the rows
  // held back in the order they occurred.
  std::vector<statement_count> statements;
  std::vector<failed_statement> failed_statements;
  std::vector<held_back_row> held_back;
  // Why the transfer's staging connection did not open, as it reported it
  // (server text); both empty when it opened or was never tried.
  std::string connection_sqlstate;
  std::string connection_reason;
  bool connection_failed = false;
  leak_counts leaks;
};

struct DUDIV_HOST_API injected_fault {
  std::string call;      // ITK function name
  std::string object;    // fixture key; empty: any object
  std::string property;  // property name; empty: any property
  std::string name;      // registration/preference/item-id name; empty: any
  int status = 0;
};

class DUDIV_HOST_API server {
 public:
  // The process's one stand-in server.
  static server& get();

  // Replaces the model with the fixture's. Registrations made before stay
  // (a server keeps its handlers while data changes); accounting, outbox,
  // faults and console records start anew. Throws fixture_error.
  void load_fixture_file(const std::string& path);
  void load_fixture_text(const std::string& json, const std::string& name);

  // Forgets everything, registrations included.
  void reset();

  // Site preference values (server text), replacing any earlier values of
  // `name`.
  void set_preference(const std::string& name,
                      const std::vector<std::string>& values);
  void add_fault(const injected_fault& fault);

  // ---- registration ----------------------------------------------------
  const std::vector<exit_registration>& exits() const;
  const std::vector<handler_registration>& handlers() const;
  // Runs every exit registered under `exit_name`, in order, with a va_list
  // of no arguments. Returns the last exit's status, or -1 when none.
  int run_exit(const std::string& exit_name, int* decision);

  // ---- workflow ----------------------------------------------------------
  // The task a handler is given: the root task, or the sub-task when the
  // fixture's workflow.task is "sub".
  tag_t task() const;
  tag_t root_task() const;
  // The fixture's workflow.handlers, as server text names.
  std::vector<std::string> workflow_handlers() const;
  // Runs the registered handler `name` (server text) for task(), capturing
  // standard output, the mails it creates and its leaks. Throws
  // std::out_of_range when no handler has that name. `on_statement`, when
  // set, hears on the handler's thread of each statement a transfer reports,
  // after the run's own record of it (a progress display, the rows a
  // report shows); what it throws is dropped.
  handler_run run_handler(
      const std::string& name,
      const std::function<void(const sent_statement&)>& on_statement = {});

  // ---- lookups: object keys are the fixture's own, as written (UTF-8) ----
  tag_t tag_of(const std::string& key) const;  // NULLTAG when unknown
  std::string key_of(tag_t tag) const;         // "" when not a fixture object
  std::string user_id_of(tag_t user) const;    // "" when not a user

  // ---- accounting
  // ------------------------------------------------------------
  std::size_t outstanding_blocks() const;
  std::size_t open_bom_windows() const;
  // MEM_free calls with a pointer the stand-in never handed out (or already
  // released): each is a fault in the caller.
  std::size_t bad_frees() const;
  // Number of calls of one ITK function since the fixture was loaded.
  std::size_t calls(const std::string& itk_function) const;
  // Texts written through TC_printf since the fixture was loaded, server text.
  const std::vector<std::string>& tc_printf_texts() const;
  std::vector<mail_envelope> outbox() const;

 private:
  server();
  struct state;
  state* state_;
  friend struct server_access;
};

// Runs `fn` with standard output (file descriptor 1 and stdout) captured, and
// returns what it wrote. Nests safely; used for console text of handlers and
// registration.
DUDIV_HOST_API std::string capture_stdout(const std::function<void()>& fn);

}  // namespace dudiv::host

#endif  // DUDIV_HOST_STAND_IN_H_
