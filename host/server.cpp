// The C++ interface of `server`: loading fixtures, running exits and handlers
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

server::server() : state_(new state) {}

server& server::get() {
  // Never destroyed: handlers may still call in while the process ends.
  static server* instance = new server;
  return *instance;
}

void server::load_fixture_file(const std::string& path) {
  // The path is UTF-8; on Windows the stream opens it by its wide name.
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) {
    throw fixture_error(path +
                        ": $: cannot read the file: " + std::strerror(errno));
  }
  // Read into one string of the file's size: a large fixture is not held
  // twice while its model is built.
  std::string text;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    in.read(&text[0], size);
    text.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    std::ostringstream rest;
    rest << in.rdbuf();
    text = rest.str();
  }
  load_fixture_text(text, path);
}

void server::load_fixture_text(const std::string& json,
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
  std::unique_ptr<model_store> model = load_fixture(json, name);
  state_->model = std::move(model);
  state_->accounting.restart();
  state_->tc_printf_texts.clear();
}

void server::reset() {
  state_->exits.clear();
  state_->handlers.clear();
  state_->model = std::make_unique<model_store>();
  state_->accounting.restart();
  state_->tc_printf_texts.clear();
}

void server::set_preference(const std::string& name,
                            const std::vector<std::string>& values) {
  state_->model->preferences[name] = values;
}

void server::add_fault(const injected_fault& fault) {
  state_->model->add_fault(fault);
}

const std::vector<exit_registration>& server::exits() const {
  return state_->exits;
}

const std::vector<handler_registration>& server::handlers() const {
  return state_->handlers;
}

int server::run_exit(const std::string& exit_name, int* decision) {
  // A copy: an exit may register further exits.
  std::vector<exit_registration> exits = state_->exits;
  int status = -1;
  int ignored = 0;
  for (const exit_registration& exit : exits) {
    if (exit.exit_name != exit_name || exit.function == nullptr) continue;
    status =
        call_exit(exit.function, decision != nullptr ? decision : &ignored);
  }
  return status;
}

tag_t server::task() const {
  const model_store& model = *state_->model;
  return model.run_on_sub_task ? model.sub_task : model.root_task;
}

tag_t server::root_task() const { return state_->model->root_task; }

std::vector<std::string> server::workflow_handlers() const {
  return state_->model->workflow_handlers;
}

handler_run server::run_handler(
    const std::string& name,
    const std::function<void(const sent_statement&)>& on_statement) {
  const handler_registration* found = nullptr;
  for (const handler_registration& handler : state_->handlers) {
    if (handler.name == name) {
      found = &handler;
      break;
    }
  }
  if (found == nullptr) {
    throw std::out_of_range("no handler is registered as '" + name + "'");
  }
  handler_registration handler = *found;

  handler_run run;
  run.handler = name;
  run.kind = handler.kind;
  model_store& model = *state_->model;
  std::size_t mails_before = model.envelopes.size();
  std::size_t blocks_before = state_->accounting.outstanding();
  std::size_t windows_before = model.open_windows;
  tag_t task_tag = task();
  struct current_run_guard {
    server_state* state;
    ~current_run_guard() {
      state->current_run = nullptr;
      state->on_statement = nullptr;
    }
  } guard{state_};
  state_->current_run = &run;
  if (on_statement) state_->on_statement = &on_statement;
  run.console = capture_stdout([&] {
    if (handler.kind == handler_kind::action && handler.action != nullptr) {
      EPM_action_message_t message{};
      message.task = task_tag;
      run.result = handler.action(message);
    } else if (handler.kind == handler_kind::rule && handler.rule != nullptr) {
      EPM_rule_message_t message{};
      message.task = task_tag;
      run.decision = handler.rule(message);
    }
  });
  const model_store& after = *state_->model;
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

tag_t server::tag_of(const std::string& key) const {
  return state_->model->object_by_key(key);
}

std::string server::key_of(tag_t tag) const {
  return state_->model->key_of(tag);
}

std::string server::user_id_of(tag_t user) const {
  const user_record* record = state_->model->user(user);
  return record != nullptr ? record->id : std::string();
}

std::size_t server::outstanding_blocks() const {
  return state_->accounting.outstanding();
}

std::size_t server::open_bom_windows() const {
  return state_->model->open_windows;
}

std::size_t server::bad_frees() const { return state_->accounting.bad_frees(); }

std::size_t server::calls(const std::string& itk_function) const {
  itk_call call;
  if (!find_call(itk_function, &call)) return 0;
  return state_->accounting.calls(call);
}

const std::vector<std::string>& server::tc_printf_texts() const {
  return state_->tc_printf_texts;
}

std::vector<mail_envelope> server::outbox() const {
  return state_->model->envelopes;
}

}  // namespace dudiv::host
