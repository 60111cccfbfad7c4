// `dudiv run FIXTURE`: loads the fixture into the stand-in server, loads
// libduDiv as the server does, registers it, runs the handlers and shows
// what each did.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
#include "private_staging.h"
#include "progress.h"
#include "report.h"
#include "saved_run.h"
#include "staging_rows.h"
#include "stand_in.h"
#include "text/server_text.h"

namespace fs = std::filesystem;

namespace dudiv::tool {
namespace {

// register_library passes this name to run_exit only after register_callbacks has run, because the
// entry point is what registers the exit under it.
constexpr char kInitExit[] = "USER_gs_shell_init_module";

// The command-line parser fills this and execute reads it once parsing is done. An empty string or
// an empty handler list means the option was not given, so each default is chosen where the value
// is used.
struct run_options {
  std::string fixture;
  std::vector<std::string> handlers;  // UTF-8
  std::string out;
  std::string library;
  std::string charset;
  std::string save;     // --save DIR
  std::string expect;   // --expect DIR
  std::string staging;  // --staging sqlite:FILE
  bool json = false;
  bool strict = false;
};

// --strict: whether a transfer lost a row, by a refused insert or a row
// held back.
bool lost_rows(const report& r) {
  // Only transfer handlers have rows set, so the optional must be tested before it is read; other
  // handlers never count as losing a row.
  for (const run_report& run : r.runs)
    if (run.rows && (!run.rows->failed.empty() || !run.rows->held_back.empty()))
      return true;
  return false;
}

// Everything that is not a rule reads as "action". The saved files compare this text with "rule"
// to choose between writing the decision and writing the result, so the two words must stay in
// step with run_text.
const char* kind_name(host::handler_kind kind) {
  return kind == host::handler_kind::rule ? "rule" : "action";
}

// Runs the library's entry point and then its initialisation exit, with the console text of both
// caught together. A status other than 0 is recorded for the report and does not throw here.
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
  // Read after the initialisation exit, since that exit is what fills the handler table. Names and
  // descriptions are server text and are converted to UTF-8 for the report.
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
    // A workflow without handlers gives an empty list; execute then runs nothing and still reports
    // the registration.
    names = server.workflow_handlers();
  } else {
    // The options are UTF-8 while the registered names are server text, so each name is converted
    // before it is compared. Order and repeats are kept: giving the same name twice runs that
    // handler twice.
    for (const std::string& name : options.handlers) {
      std::string server_name;
      if (!text::utf8_to_server(name, &server_name)) {
        throw failed("no handler is registered as '" + shown(name) + "' (no " +
                     text::charset_name(text::server_charset()) + " form)");
      }
      names.push_back(server_name);
    }
  }
  // The first unknown name ends the command, and its message lists the registered names so that a
  // misspelling is easy to spot.
  for (const std::string& name : names) {
    bool known = false;
    for (const host::handler_registration& h : server.handlers()) {
      known = known || h.name == name;
    }
    if (known) continue;
    std::string registered;
    for (const host::handler_registration& h : server.handlers()) {
      registered += registered.empty() ? "" : ", ";
      registered += shown_server(h.name);
    }
    throw failed(
        "no handler is registered as '" + shown_server(name) +
        "'; registered: " + (registered.empty() ? "none" : registered));
  }
  return names;
}

void set_env(const char* name, const std::string& value) {
  if (!platform::set_environment(name, value)) {
    throw failed(std::string("cannot set ") + name);
  }
}

// Runs one handler and turns what the server recorded into report form, converting server text to
// UTF-8 on the way. The name must already have passed handlers_to_run.
run_report run_one(host::server& server, const std::string& name,
                   progress_line& progress) {
  // The server's count runs on across handlers, so the report needs the difference: 2 before and 5
  // after means this call made 3 bad frees.
  std::size_t bad_frees_before = server.bad_frees();
  // The rows shown are the ones the call itself sent, kept here as it
  // sends them.
  sent_rows rows;
  // The callback sees each statement as it is sent: the progress line gets the running count and
  // rows keeps the statement. Both are captured by reference, so they must outlive the call.
  host::handler_run run = server.run_handler(
      name, [&progress, &rows](const host::sent_statement& sent) {
        progress.statements_sent(sent.sent);
        rows.statement(sent);
      });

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
  // The optional stays unset for other handlers, which is how the saved files know to leave out
  // the rows section and how lost_rows knows to skip the run.
  if (names::is_transfer_handler(run.handler)) {
    r.rows = rows.report(run);
  }
  return r;
}

// The size of a log now (0 when missing), and what was appended since.
std::uintmax_t file_size_now(const std::string& path) {
  // The error_code form does not throw, so a log that no handler has written yet simply counts as
  // 0 bytes, and appended_since then returns all of it.
  std::error_code error;
  const std::uintmax_t size = fs::file_size(fs::u8path(path), error);
  return error ? 0 : size;
}

std::string appended_since(const std::string& path, std::uintmax_t size) {
  // Binary mode keeps the offset in plain bytes, the same unit file_size_now measures, with no
  // line-end translation to shift it.
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) return "";
  in.seekg(static_cast<std::streamoff>(size));
  std::string text;
  char buffer[65536];
  // The last read usually falls short and fails, yet still holds bytes, hence the gcount test. For
  // 150000 new bytes the reads give 65536, 65536 and 18928; the next one gives 0 and ends the
  // loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  return text;
}

// The handler's name as file names and the progress line show it.
std::string ascii_name(const host::server& server, const std::string& name) {
  // The description matters only when the name has characters outside ASCII letters, digits, '_',
  // '-' and '.': file_name_part then uses the description, turning its other bytes into '_'.
  for (const host::handler_registration& h : server.handlers()) {
    if (h.name == name) return file_name_part(utf8(name), utf8(h.description));
  }
  return file_name_part(utf8(name), "");
}

// A folder as the report shows it (native separators), and its generic
// form when that differs (Windows), both standing for `placeholder`.
void add_folder(run_placeholders* placeholders, const fs::path& folder,
                const char* placeholder) {
  // The parent of a bare file name is empty, and an empty folder has nothing to replace.
  if (folder.empty()) return;
  // The saved text went through shown(), so the folder must be escaped the same way or it would
  // not be found there.
  const std::string native = shown(folder.lexically_normal().u8string());
  placeholders->folders.emplace_back(native, placeholder);
  const std::string generic =
      shown(folder.lexically_normal().generic_u8string());
  if (generic != native)
    placeholders->folders.emplace_back(generic, placeholder);
}

// What stands for the folders and tags of this run in its saved files.
run_placeholders placeholders_of(const host::server& server, const report& r) {
  // Replacement takes the longest folder first and keeps this order among equal lengths. If the
  // output folder is also the current one, "<out>" therefore wins over "<cwd>", so the more
  // specific folders must be added first.
  run_placeholders p;
  std::error_code error;
  add_folder(&p, fs::u8path(r.transfer_log).parent_path(), "<out>");
  if (r.staging) add_folder(&p, fs::u8path(r.staging->file), "<staging>");
  add_folder(&p, fs::u8path(r.registration.library).parent_path(),
             "<library-dir>");
  // A current or temporary folder that cannot be determined just gets no placeholder; it does not
  // fail the run.
  const fs::path cwd = fs::current_path(error);
  if (!error) add_folder(&p, cwd, "<cwd>");
  const fs::path temp = fs::temp_directory_path(error);
  if (!error) add_folder(&p, temp, "<tmp>");
  // Tags are numbers the stand-in hands out in fixture order: a user by
  // its id, a fixture object by its key, anything else by first appearance.
  auto others = std::make_shared<std::map<unsigned long long, std::string>>();
  p.tag = [&server, others](unsigned long long tag) {
    // A number beyond 32 bits is not narrowed to tag_t, where it might turn into another tag; it
    // goes straight to the numbered placeholders.
    if (tag <= 0xFFFFFFFFull) {
      const tag_t t = static_cast<tag_t>(tag);
      const std::string user = server.user_id_of(t);
      if (!user.empty()) return "<user " + shown(utf8(user)) + ">";
      const std::string key = server.key_of(t);
      if (!key.empty()) return "<object " + shown(key) + ">";
    }
    const std::string next = "<tag-" + std::to_string(others->size() + 1) + ">";
    // emplace leaves an existing entry alone, so a tag seen before keeps its first placeholder and
    // the new text is dropped. Unknown tags 7, 9, 7 become <tag-1>, <tag-2>, <tag-1>.
    return others->emplace(tag, next).first->second;
  };
  return p;
}

// --expect: the run against the saved one. Exit 0 when alike, 1 when not.
int print_comparison(const run_options& options, const report& r,
                     const run_placeholders& placeholders) {
  const std::vector<file_difference> differences =
      compare_saved_run(options.expect, render_saved_run(r, placeholders));
  if (options.json) {
    // Starts as an explicit array so that a matching run prints "files": [] and not null.
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const file_difference& d : differences)
      files.push_back({{"file", d.file}, {"diff", d.diff}});
    nlohmann::ordered_json doc;
    doc["matches"] = differences.empty();
    doc["files"] = std::move(files);
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw and lose the whole document.
    std::string text = doc.dump(
        2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    print(text);
    print("\n");
  } else if (differences.empty()) {
    print("matches " + shown(options.expect) + "\n");
  } else {
    // Each diff already ends in a line break, so the diffs can be printed one after another.
    for (const file_difference& d : differences) print(d.diff);
  }
  std::fflush(stdout);
  return differences.empty() ? kExitOk : kExitFailed;
}

// The order of steps matters: refusals come first, then the fixture, staging, library and
// registration, then the output folder, and only then the handlers. Output comes last, so an
// exception on the way leaves standard output without a partial report.
int execute(const run_options& options) {
  // Refused before anything runs or any folder is made.
  if (!options.save.empty()) check_run_folder("--save", options.save, false);
  if (!options.expect.empty())
    check_run_folder("--expect", options.expect, true);
  // The output folder may not lie inside the saved run's folder, or the new logs would land among
  // the approved files.
  if (!options.save.empty())
    check_out_folder(options.out, "--save", options.save);
  if (!options.expect.empty())
    check_out_folder(options.out, "--expect", options.expect);
  // The log parts are needed only to render saved files, so a plain run does not read the logs
  // back.
  const bool keep_logs = !options.save.empty() || !options.expect.empty();
  // Must come before any name or text is converted, since handlers_to_run and the report both
  // depend on the server charset.
  apply_server_charset(options.charset);
  const std::string staging_file = staging_file_of(options.staging);
  host::server& server = host::server::get();
  load_fixture(server, options.fixture);
  std::unique_ptr<private_staging> staging;
  if (!staging_file.empty()) {
    // Needs the fixture loaded first, because the staging tables are worked out from the mapping
    // preferences. Without --staging the pointer stays null and the report has no staging part.
    staging = std::make_unique<private_staging>(
        server, staging_file, staging_tables(read_mapping_preferences()));
  }
  loaded_library library = load_library(options.library);

  report r;
  if (staging) {
    r.staging = staging_report{staging->file(), staging->made(),
                               staging->differences()};
  }
  r.registration = register_library(server, library);
  // Must follow the registration, whose handlers it checks against, and come before the output
  // folder is prepared, so that a mistyped name leaves no new folder behind.
  const std::vector<std::string> handler_names =
      handlers_to_run(server, options);

  std::string out = prepare_out_dir(options.out);
  // Set only when the user named no folder, so the report can tell a folder made here from one
  // that was asked for.
  if (options.out.empty()) r.made_out = out;
  r.transfer_log = (fs::u8path(out) / names::kTransferLogFile).u8string();
  r.mail_log = (fs::u8path(out) / names::kMailLogFile).u8string();
  // The variables must be set before the first handler runs. They hold the same paths that are
  // read back below, so the path and the variable must change together.
  set_env(names::kTransferLogVariable, r.transfer_log);
  set_env(names::kMailLogVariable, r.mail_log);
  r.call_log = (fs::u8path(out) / names::kCallLogFile).u8string();
  set_env(names::kCallLogVariable, r.call_log);

  progress_line progress(platform::standard_error_is_terminal());
  for (std::size_t k = 0; k < handler_names.size(); ++k) {
    const std::string& name = handler_names[k];
    progress.handler_started(k + 1, handler_names.size(),
                             ascii_name(server, name),
                             names::is_transfer_handler(name));
    // All handlers share the logs, so the sizes are taken just before each call. If the log has
    // 1200 bytes and the call appends 300, only those 300 become this run's part.
    const std::uintmax_t transfer_log_size = file_size_now(r.transfer_log);
    const std::uintmax_t mail_log_size = file_size_now(r.mail_log);
    r.runs.push_back(run_one(server, name, progress));
    if (keep_logs) {
      r.runs.back().transfer_log_part =
          utf8(appended_since(r.transfer_log, transfer_log_size));
      r.runs.back().mail_log_part =
          utf8(appended_since(r.mail_log, mail_log_size));
    }
  }
  progress.finish();

  // Decided before the output but returned after it: --strict changes the exit status, not what is
  // shown.
  const int ran = options.strict && lost_rows(r) ? kExitStrict : kExitOk;
  if (!options.expect.empty()) {
    const int compared =
        print_comparison(options, r, placeholders_of(server, r));
    // A difference takes precedence over lost rows: a differing run exits 1 even with --strict,
    // and a matching run that lost a row exits 3.
    return compared == kExitOk ? ran : compared;
  }
  std::optional<save_outcome> saved;
  std::vector<saved_file> files;
  if (!options.save.empty()) {
    files = render_saved_run(r, placeholders_of(server, r));
    // Saving comes before printing, so a save that fails throws before any report is shown. The
    // outcome stays unset without --save, and both output forms test it.
    saved = save_run(options.save, files);
  }

  if (options.json) {
    nlohmann::ordered_json doc = render_json(r);
    if (saved) {
      std::vector<std::string> written;
      for (const saved_file& file : files) written.push_back(file.name);
      doc["saved"] = {{"folder", saved->folder},
                      {"files", written},
                      {"removed", saved->removed}};
    }
    std::string text = doc.dump(
        2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    print(text);
    print("\n");
  } else {
    std::string text = render_text(r);
    if (saved) {
      // Counts every file of the run, including those left untouched because they had not changed,
      // but not the manifest. One handler gives 4: the registration, the run and two logs.
      text += "\nSaved\n  folder: " + shown(saved->folder) +
              "\n  files: " + std::to_string(files.size()) + "\n";
      if (!saved->removed.empty()) {
        std::string removed;
        for (const std::string& name : saved->removed)
          removed += (removed.empty() ? "" : ", ") + shown(name);
        text += "  removed: " + removed + "\n";
      }
    }
    print(text);
  }
  std::fflush(stdout);
  return ran;
}

}  // namespace

command add_run_command(CLI::App& dudiv) {
  // The parser keeps references into this object and fills it after this function has returned.
  // The shared pointer held by the returned function keeps it alive until execute has run.
  auto options = std::make_shared<run_options>();
  CLI::App* run = dudiv.add_subcommand(
      "run", "run the handlers of a fixture through the stand-in server");
  run->add_option("FIXTURE", options->fixture,
                  "the fixture: a UTF-8 JSON file describing users, "
                  "preferences, objects and the workflow")
      ->required();
  // Each --handler takes exactly one value, so a FIXTURE written after it is not swallowed as
  // another name; TakeAll gathers the repeats in the order given.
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
  run->add_flag("--strict", options->strict,
                "exit 3 when a transfer's insert failed or a row was held "
                "back (after the report; --expect: when the run matches)");
  CLI::Option* save =
      run->add_option("--save", options->save,
                      "keep the run's results as files in DIR (created when "
                      "missing), with placeholders for batch ids, tags and "
                      "folders")
          ->type_name("DIR");
  CLI::Option* expect =
      run->add_option("--expect", options->expect,
                      "compare the run with the one saved in DIR: exit 0 "
                      "when alike, 1 and a diff per differing file when not")
          ->type_name("DIR");
  // The parser refuses the two together, which is why execute can return from the --expect branch
  // without looking at --save.
  save->excludes(expect);
  run->add_option("--library", options->library,
                  "the library file to load instead of searching for "
                  "libduDiv.so the way the server does (also DUDIV_LIBRARY)")
      ->type_name("PATH");
  add_server_charset_option(run, &options->charset);
  add_staging_option(run, &options->staging);
  return {run, [options] { return execute(*options); },
          "Usage: dudiv run FIXTURE [--handler NAME]... [--out DIR] [--json] "
          "[--strict]\n"
          "                 [--library PATH] [--server-charset GBK|UTF-8] "
          "[--staging sqlite:FILE]\n"
          "                 [--save DIR | --expect DIR]\n"
          "\n"
          "Loads FIXTURE into the stand-in server, loads libduDiv.so by its "
          "name the way\nthe server does, calls duDiv_register_callbacks, "
          "runs the module-initialisation\nexit and then each handler by its "
          "registered name. Shows, in UTF-8, the\nregistration console lines "
          "and handler table, then per handler its result or\ndecision, "
          "console text, staging rows, mails and leaks (memory blocks not\n"
          "freed, BOM windows not closed), and where the logs are.\n"
          "\n"
          "The registration line \"duDiv_register_callbacks: 0; "
          "USER_gs_shell_init_module: 0,\ndecision 2\" is what a good "
          "start gives: the entry point's status (0: it\nregistered its "
          "exits), the module-initialisation exit's status (0: every\n"
          "handler registered) and the exit decision it left (2: the server "
          "goes on\nwith the next module's exit, as it must).\n"
          "\n"
          "--save DIR keeps the same as files in DIR, one per handler run, "
          "with both logs\nin UTF-8; --expect DIR runs again and shows a "
          "unified diff per file that\ndiffers from the saved ones. On a "
          "terminal, a run of more than two seconds\nshows on standard "
          "error which handler runs and the statements sent so far.\n"
          "\n"
          "Exit status: 0 when every handler ran, whatever it returned "
          "(--expect: and\nthe run matches DIR); 1 when --expect finds a "
          "difference, and for anything\nelse; 2 for a refused command line "
          "or fixture; 3 with --strict when an insert\nfailed or a row was "
          "held back."};
}

}  // namespace dudiv::tool
