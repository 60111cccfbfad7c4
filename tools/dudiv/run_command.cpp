// `dudiv run FIXTURE`: loads the fixture into the stand-in server, loads
// libduDiv as the server does, registers it, runs the handlers and shows
// what each did.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "command.h"
#include "fixture_input.h"
#include "library.h"
#include "names/names.h"
#include "out_dir.h"
#include "platform/platform.h"
#include "report.h"
#include "staging_rows.h"
#include "stand_in.h"
#include "text/server_text.h"

namespace fs = std::filesystem;

namespace dudiv::tool {
namespace {

constexpr char kInitExit[] = "USER_gs_shell_init_module";

struct run_options {
  std::string fixture;
  std::vector<std::string> handlers;  // UTF-8
  std::string out;
  std::string library;
  std::string charset;
  bool json = false;
};

const char* kind_name(host::handler_kind kind) {
  return kind == host::handler_kind::kRule ? "rule" : "action";
}

registration_report register_library(host::server& server,
                                     const loaded_library& library) {
  registration_report r;
  r.library = library.file;
  int entry = 0;
  int result = -1;
  int decision = 0;
  std::string console = host::capture_stdout([&] {
    entry = library.register_callbacks();
    result = server.run_exit(kInitExit, &decision);
  });
  r.entry_result = entry;
  r.result = result;
  r.decision = decision;
  r.console = utf8(console);
  for (const host::handler_registration& h : server.handlers()) {
    r.handlers.push_back(
        {utf8(h.name), kind_name(h.kind), utf8(h.description)});
  }
  return r;
}

// The names to run (server text): --handler's, else the fixture's workflow.
// Every one must be registered before any runs.
std::vector<std::string> handlers_to_run(const host::server& server,
                                         const run_options& options) {
  std::vector<std::string> names;
  if (options.handlers.empty()) {
    names = server.workflow_handlers();
  } else {
    for (const std::string& name : options.handlers) {
      std::string server_name;
      if (!text::utf8_to_server(name, &server_name)) {
        throw failed("no handler is registered as '" + shown(name) + "' (no " +
                     text::charset_name(text::server_charset()) + " form)");
      }
      names.push_back(server_name);
    }
  }
  for (const std::string& name : names) {
    bool known = false;
    for (const host::handler_registration& h : server.handlers()) {
      known = known || h.name == name;
    }
    if (known) continue;
    std::string registered;
    for (const host::handler_registration& h : server.handlers()) {
      registered += registered.empty() ? "" : ", ";
      registered += utf8(h.name);
    }
    throw failed(
        "no handler is registered as '" + utf8(name) +
        "'; registered: " + (registered.empty() ? "none" : registered));
  }
  return names;
}

void set_env(const char* name, const std::string& value) {
  if (!platform::set_environment(name, value)) {
    throw failed(std::string("cannot set ") + name);
  }
}

run_report run_one(host::server& server, const std::string& name,
                   const staging_source& staging) {
  std::size_t bad_frees_before = server.bad_frees();
  host::handler_run run = server.run_handler(name);

  run_report r;
  r.handler = utf8(run.handler);
  r.kind = kind_name(run.kind);
  r.result = run.result;
  r.decision = run.decision;
  r.console = utf8(run.console);
  for (const host::mail_envelope& mail : run.mails) {
    mail_report m;
    m.subject = utf8(mail.subject);
    m.text = utf8(mail.text);
    for (const std::string& id : mail.receivers)
      m.receivers.push_back(utf8(id));
    m.contents = mail.contents;
    m.sent = mail.sent;
    r.mails.push_back(std::move(m));
  }
  r.leaked_memory = run.leaks.memory;
  r.open_bom_windows = run.leaks.bom_windows;
  r.bad_frees = server.bad_frees() - bad_frees_before;
  if (names::is_transfer_handler(run.handler)) {
    r.rows = transfer_rows(run, staging);
  }
  return r;
}

int execute(const run_options& options) {
  apply_server_charset(options.charset);
  host::server& server = host::server::get();
  load_fixture(server, options.fixture);
  const staging_source staging = staging_source_of_preferences();
  loaded_library library = load_library(options.library);

  report r;
  r.registration = register_library(server, library);
  const std::vector<std::string> handler_names =
      handlers_to_run(server, options);

  std::string out = prepare_out_dir(options.out);
  r.transfer_log = (fs::u8path(out) / names::kTransferLogFile).u8string();
  r.mail_log = (fs::u8path(out) / names::kMailLogFile).u8string();
  set_env(names::kTransferLogVariable, r.transfer_log);
  set_env(names::kMailLogVariable, r.mail_log);

  for (const std::string& name : handler_names) {
    r.runs.push_back(run_one(server, name, staging));
  }

  if (options.json) {
    std::string doc = render_json(r).dump(
        2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fputs(doc.c_str(), stdout);
    std::fputc('\n', stdout);
  } else {
    std::fputs(render_text(r).c_str(), stdout);
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

command add_run_command(CLI::App& dudiv) {
  auto options = std::make_shared<run_options>();
  CLI::App* run = dudiv.add_subcommand(
      "run", "run the handlers of a fixture through the stand-in server");
  run->add_option("FIXTURE", options->fixture,
                  "the fixture: a UTF-8 JSON file describing users, "
                  "preferences, objects and the workflow")
      ->required();
  run->add_option("--handler", options->handlers,
                  "a registered handler name to run (UTF-8); repeat for "
                  "several, in order. Default: the fixture's "
                  "workflow.handlers")
      ->type_name("NAME")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  run->add_option("--out", options->out,
                  "folder for the transfer log (testlog.log) and the mail log "
                  "(sendMail.log), created when missing. Default: a new "
                  "folder ./dudiv-out-YYYYmmdd-HHMMSS")
      ->type_name("DIR");
  run->add_flag("--json", options->json,
                "print one JSON document instead of text");
  run->add_option("--library", options->library,
                  "the library file to load instead of searching for "
                  "libduDiv.so the way the server does (also DUDIV_LIBRARY)")
      ->type_name("PATH");
  add_server_charset_option(run, &options->charset);
  return {run, [options] { return execute(*options); },
          "Usage: dudiv run FIXTURE [--handler NAME]... [--out DIR] [--json] "
          "[--library PATH]\n"
          "                 [--server-charset GBK|UTF-8]\n"
          "\n"
          "Loads FIXTURE into the stand-in server, loads libduDiv.so by its "
          "name the way\nthe server does, calls duDiv_register_callbacks, "
          "runs the module-initialisation\nexit and then each handler by its "
          "registered name. Shows, in UTF-8, the\nregistration console lines "
          "and handler table, then per handler its result or\ndecision, "
          "console text, staging rows, mails and leaks (memory blocks not\n"
          "freed, BOM windows not closed), and where the logs are.\n"
          "\n"
          "Exit status: 0 when every handler ran, whatever it returned; 2 "
          "for a\nrefused command line or fixture; 1 for anything else."};
}

}  // namespace dudiv::tool
