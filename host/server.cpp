// The Server's C++ interface: loading fixtures, running exits and handlers
// the way the workflow engine does, and reading back what they left.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "fixture_loader.h"
#include "platform/platform.h"
#include "server_state.h"
#include "text/server_text.h"

namespace dudiv::host {
namespace {

// An exit gets the server's argument list; the stand-in passes none.
int call_exit(CUSTOM_EXIT_ftn_t exit, int* decision, ...) {
  va_list args;
  va_start(args, decision);
  int status = exit(decision, args);
  va_end(args);
  return status;
}

}  // namespace

Server::Server() : state_(new State) {}

Server& Server::get() {
  // Never destroyed: handlers may still call in while the process ends.
  static Server* server = new Server;
  return *server;
}

void Server::load_fixture_file(const std::string& path) {
  // The path is UTF-8; on Windows the stream opens it by its wide name.
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) {
    throw FixtureError(path +
                       ": $: cannot read the file: " + std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  load_fixture_text(text.str(), path);
}

void Server::load_fixture_text(const std::string& json,
                               const std::string& name) {
  // The stand-in runs in the character set a server of the site would:
  // DUDIV_SERVER_CHARSET, as the library reads it (a value the library
  // refuses leaves both in GBK).
  const std::optional<std::string> set =
      platform::environment(text::kCharsetVariable);
  text::set_server_charset(
      text::charset_named(set ? std::optional<std::string_view>(*set)
                              : std::nullopt)
          .value_or(text::charset::gbk));
  // Built aside and swapped in whole, so a refused fixture leaves the model
  // that was there.
  std::unique_ptr<Model> model = load_fixture(json, name);
  state_->model = std::move(model);
  state_->accounting.restart();
  state_->tc_printf_texts.clear();
}

void Server::reset() {
  state_->exits.clear();
  state_->handlers.clear();
  state_->model = std::make_unique<Model>();
  state_->accounting.restart();
  state_->tc_printf_texts.clear();
}

void Server::set_preference(const std::string& name,
                            const std::vector<std::string>& values) {
  state_->model->preferences[name] = values;
}

void Server::add_fault(const Fault& fault) { state_->model->add_fault(fault); }

const std::vector<ExitRegistration>& Server::exits() const {
  return state_->exits;
}

const std::vector<HandlerRegistration>& Server::handlers() const {
  return state_->handlers;
}

int Server::run_exit(const std::string& exit_name, int* decision) {
  // A copy: an exit may register further exits.
  std::vector<ExitRegistration> exits = state_->exits;
  int status = -1;
  int ignored = 0;
  for (const ExitRegistration& exit : exits) {
    if (exit.exit_name != exit_name || exit.function == nullptr) continue;
    status =
        call_exit(exit.function, decision != nullptr ? decision : &ignored);
  }
  return status;
}

tag_t Server::task() const {
  const Model& model = *state_->model;
  return model.run_on_sub_task ? model.sub_task : model.root_task;
}

tag_t Server::root_task() const { return state_->model->root_task; }

std::vector<std::string> Server::workflow_handlers() const {
  return state_->model->workflow_handlers;
}

HandlerRun Server::run_handler(const std::string& name) {
  const HandlerRegistration* found = nullptr;
  for (const HandlerRegistration& handler : state_->handlers) {
    if (handler.name == name) {
      found = &handler;
      break;
    }
  }
  if (found == nullptr) {
    throw std::out_of_range("no handler is registered as '" + name + "'");
  }
  HandlerRegistration handler = *found;

  HandlerRun run;
  run.handler = name;
  run.kind = handler.kind;
  Model& model = *state_->model;
  std::size_t mails_before = model.envelopes.size();
  std::size_t blocks_before = state_->accounting.outstanding();
  std::size_t windows_before = model.open_windows;
  tag_t task_tag = task();
  struct current_run_guard {
    State* state;
    ~current_run_guard() { state->current_run = nullptr; }
  } guard{state_};
  state_->current_run = &run;
  run.console = capture_stdout([&] {
    if (handler.kind == HandlerKind::kAction && handler.action != nullptr) {
      EPM_action_message_t message{};
      message.task = task_tag;
      run.result = handler.action(message);
    } else if (handler.kind == HandlerKind::kRule && handler.rule != nullptr) {
      EPM_rule_message_t message{};
      message.task = task_tag;
      run.decision = handler.rule(message);
    }
  });
  const Model& after = *state_->model;
  if (&after == &model) {
    run.mails.assign(
        after.envelopes.begin() + static_cast<std::ptrdiff_t>(mails_before),
        after.envelopes.end());
    std::size_t blocks = state_->accounting.outstanding();
    run.leaks.memory = blocks > blocks_before ? blocks - blocks_before : 0;
    run.leaks.bom_windows = after.open_windows > windows_before
                                ? after.open_windows - windows_before
                                : 0;
  }
  return run;
}

tag_t Server::tag_of(const std::string& key) const {
  const Model& model = *state_->model;
  auto found = model.object_by_key.find(key);
  return found != model.object_by_key.end() ? found->second : NULLTAG;
}

std::string Server::key_of(tag_t tag) const {
  return state_->model->key_of(tag);
}

std::string Server::user_id_of(tag_t user) const {
  const UserRecord* record = state_->model->user(user);
  return record != nullptr ? record->id : std::string();
}

std::size_t Server::outstanding_blocks() const {
  return state_->accounting.outstanding();
}

std::size_t Server::open_bom_windows() const {
  return state_->model->open_windows;
}

std::size_t Server::bad_frees() const { return state_->accounting.bad_frees(); }

std::size_t Server::calls(const std::string& itk_function) const {
  Call call;
  if (!find_call(itk_function, &call)) return 0;
  return state_->accounting.calls(call);
}

const std::vector<std::string>& Server::tc_printf_texts() const {
  return state_->tc_printf_texts;
}

std::vector<Mail> Server::outbox() const { return state_->model->envelopes; }

}  // namespace dudiv::host
