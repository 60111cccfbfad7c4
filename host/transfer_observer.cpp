// The stand-in's observer of the transfers (registration/transfer_observer.h):
// what each statement did and which rows were held back, kept with the
// handler run in progress, and each statement passed on to the run's
// listener, rows and all.
#include "registration/transfer_observer.h"

#include "server_state.h"

namespace {

std::string text(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

extern "C" DUDIV_HOST_API void duDiv_observe_transfer(
    const duDiv_transfer_event_t* event) {
  using dudiv::host::server_access;
  try {
    dudiv::host::handler_run* run = server_access::state().current_run;
    if (run == nullptr || event == nullptr) return;
    if (event->kind == duDiv_statement_ran) {
      const char* table = event->table != nullptr ? event->table : "";
      std::size_t index = 0;
      dudiv::host::statement_count* count = nullptr;
      for (dudiv::host::statement_count& c : run->statements) {
        index += c.sent;
        if (c.table == table && c.batch_id == event->batch_id) count = &c;
      }
      if (count == nullptr) {
        run->statements.push_back({table, event->batch_id, 0, 0});
        count = &run->statements.back();
      }
      ++count->sent;
      if (event->failed != 0) {
        ++count->failed;
        run->failed_statements.push_back(
            {table, event->batch_id, index, text(event->statement),
             text(event->sqlstate), text(event->reason)});
      }
      // Last, so that the record above is kept whatever the listener does.
      if (const auto* listener = server_access::state().on_statement) {
        dudiv::host::sent_statement sent;
        sent.sent = index + 1;
        sent.table = table;
        sent.batch_id = event->batch_id;
        sent.failed = event->failed != 0;
        if (event->columns != nullptr && event->column_count > 0) {
          sent.column_count = static_cast<std::size_t>(event->column_count);
          sent.columns = event->columns;
        }
        if (event->values != nullptr && event->value_count > 0) {
          sent.value_count = static_cast<std::size_t>(event->value_count);
          sent.values = event->values;
        }
        (*listener)(sent);
      }
    } else if (event->kind == duDiv_connection_failed) {
      run->connection_failed = true;
      run->connection_sqlstate = text(event->sqlstate);
      run->connection_reason = text(event->reason);
    } else if (event->kind == duDiv_row_held_back) {
      run->held_back.push_back({text(event->table), event->batch_id,
                                text(event->revision), text(event->property),
                                text(event->value)});
    }
  } catch (...) {
    // Nothing may cross into the library; a lost record only shows as a
    // shorter report.
  }
}
