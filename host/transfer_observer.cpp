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
  using dudiv::host::ServerAccess;
  try {
    dudiv::host::HandlerRun* run = ServerAccess::state().current_run;
    if (run == nullptr || event == nullptr) return;
    if (event->kind == duDiv_statement_ran) {
      run->statements.push_back({text(event->table), event->batch_id,
                                 text(event->statement), event->failed != 0,
                                 text(event->sqlstate), text(event->reason)});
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
