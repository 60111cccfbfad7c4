// The stand-in's observer of the transfers (registration/transfer_observer.h):
// what each statement did and which rows were held back, kept with the
// handler run in progress.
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
      if (const auto* listener = server_access::state().on_statement)
        (*listener)(index + 1);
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
