// The process's one stand-in state, and the frame every ITK service runs in.
//
// Only host/ files include this. The ITK services reach the state through
// serve(); the Server methods (server.cpp) through their state_ member.
#ifndef DUDIV_HOST_SERVER_STATE_H_
#define DUDIV_HOST_SERVER_STATE_H_

#include <memory>
#include <string>
#include <vector>

#include "accounting.h"
#include "itk_calls.h"
#include "model.h"
#include "stand_in.h"
#include "status.h"

namespace dudiv::host {

struct Server::State {
  // Kept while fixtures change, as a server keeps its handlers.
  std::vector<ExitRegistration> exits;
  std::vector<HandlerRegistration> handlers;
  // Replaced whole by each fixture.
  std::unique_ptr<Model> model = std::make_unique<Model>();
  Accounting accounting;
  std::vector<std::string> tc_printf_texts;
  // The run in progress, which the transfers' observer events fill; null
  // between runs.
  HandlerRun* current_run = nullptr;
};

struct ServerAccess {
  using State = Server::State;
  static State& state() { return *Server::get().state_; }
};
using ServerState = ServerAccess::State;

// Runs the body of one ITK service: counts the call and turns anything
// thrown (out of memory) into a status, since nothing may cross into the
// caller's C code. The body takes the state and the model.
template <typename Body>
int serve(Call call, Body&& body) noexcept {
  try {
    ServerState& state = ServerAccess::state();
    state.accounting.count(call);
    return body(state, *state.model);
  } catch (...) {
    return status::kInternal;
  }
}

}  // namespace dudiv::host

#endif  // DUDIV_HOST_SERVER_STATE_H_
