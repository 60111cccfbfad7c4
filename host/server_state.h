// The process's one stand-in state, and the frame every ITK service runs in.
//
// Only host/ files include this. The ITK services reach the state through
// serve(); the server methods (server.cpp) through their state_ member.
#ifndef DUDIV_HOST_SERVER_STATE_H_
#define DUDIV_HOST_SERVER_STATE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounting.h"
#include "itk_calls.h"
#include "model.h"
#include "stand_in.h"
#include "status.h"

namespace dudiv::host {

struct server::state {
  // Kept while fixtures change, as a server keeps its handlers.
  std::vector<exit_registration> exits;
  std::vector<handler_registration> handlers;
  // Replaced whole by each fixture.
  std::unique_ptr<model_store> model = std::make_unique<model_store>();
  accounting_book accounting;
  std::vector<std::string> tc_printf_texts;
  // The run in progress, which the transfers' observer events fill; null
  // between runs.
  handler_run* current_run = nullptr;
  // Its listener for each statement sent; null when none.
  const std::function<void(const sent_statement&)>* on_statement = nullptr;
};

struct server_access {
  using state_type = server::state;
  static state_type& state() { return *server::get().state_; }
};
using server_state = server_access::state_type;

// Runs the body of one ITK service: counts the call and turns anything
// thrown (out of memory) into a status, since nothing may cross into the
// caller's C code. The body takes the state and the model.
template <typename Body>
int serve(itk_call call, Body&& body) noexcept {
  try {
    server_state& state = server_access::state();
    state.accounting.count(call);
    return body(state, *state.model);
  } catch (...) {
    return stand_in_status::kInternal;
  }
}

}  // namespace dudiv::host

#endif  // DUDIV_HOST_SERVER_STATE_H_
