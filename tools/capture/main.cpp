// dudiv-capture: logs in to the server as its own utilities do, finds the
// targets and references named on the command line, captures what duDiv's
// handlers would read of them (capture.h) and writes it as a fixture. See
// docs/capture.md.
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/command_line.h"
#include "capture/login.h"
#include "capture/output_file.h"
#include "capture/program_error.h"
#include "capture/session.h"
#include "dudiv_version.h"
#include "itk/itk.h"
#include "platform/platform.h"
#include "text/server_text.h"

namespace dudiv::capture {
namespace {

// The server's character set, from DUDIV_SERVER_CHARSET as the library and
// `dudiv` take it; set for the stand-in too, which reads the variable.
void apply_server_charset() {
  const std::optional<std::string> value =
      platform::environment(text::kCharsetVariable);
  const std::optional<text::charset> set = text::charset_named(
      value ? std::optional<std::string_view>(*value) : std::nullopt);
  if (!set) {
    throw refused(std::string(text::kCharsetVariable) + "=" + shown(*value) +
                  ": must be GBK or UTF-8");
  }
  text::set_server_charset(*set);
  platform::set_environment(text::kCharsetVariable, text::charset_name(*set));
}

// A UTF-8 text of the command line as server text. Throws refused naming
// `what` (and the text unless `secret`).
std::string server_text(const std::string& utf8, const std::string& what,
                        bool secret = false) {
  std::string out;
  if (text::utf8_to_server(utf8, &out)) return out;
  wipe(&out);
  const std::string named = secret ? what : what + " " + in_quotes(utf8);
  const std::size_t at = text::first_without_form(utf8);
  if (at == 0) throw refused(named + ": not valid UTF-8");
  throw refused(named + ": character " + std::to_string(at) +
                " has no form in the server's character set (" +
                text::charset_name(text::server_charset()) + ")");
}

std::string status_text(const char* call, int status) {
  return std::string(call) + " failed: " + server_error(status);
}

tag_t find_target(const item_revision& id) {
  const std::string named =
      "--item " + in_quotes(id.item_id + "/" + id.revision_id);
  const std::string item = server_text(id.item_id, "--item");
  const std::string revision = server_text(id.revision_id, "--item");
  tag_t found = NULLTAG;
  const int status = ITEM_find_rev(item.c_str(), revision.c_str(), &found);
  if (status != ITK_ok)
    throw failed(named + ": " + status_text("ITEM_find_rev", status));
  if (found == NULLTAG) throw failed(named + ": no such item revision");
  return found;
}

// An item revision when `name` names one as ID/REV, else the dataset of
// that name.
tag_t find_reference(const std::string& name) {
  const std::string named = "--reference " + in_quotes(name);
  std::string why;
  if (const std::optional<item_revision> id = split_item_revision(name)) {
    const std::string item = server_text(id->item_id, "--reference");
    const std::string revision = server_text(id->revision_id, "--reference");
    tag_t found = NULLTAG;
    const int status = ITEM_find_rev(item.c_str(), revision.c_str(), &found);
    if (status == ITK_ok && found != NULLTAG) return found;
    if (status != ITK_ok) why = "; " + status_text("ITEM_find_rev", status);
  }
  const std::string dataset = server_text(name, "--reference");
  tag_t found = NULLTAG;
  const int status = AE_find_dataset(dataset.c_str(), &found);
  if (status == ITK_ok && found != NULLTAG) return found;
  if (status != ITK_ok) why += "; " + status_text("AE_find_dataset", status);
  throw failed(named + ": no such item revision or dataset" + why);
}

// The -p= values of the process's own arguments overwritten, so that the
// process list shows them no longer (where the system reads them from the
// process's memory, as Linux does).
void wipe_password_arguments(int argc, char** argv,
                             std::vector<std::string>* arguments) {
  for (int k = 1; k < argc; ++k) {
    if (argv[k] != nullptr && std::string(argv[k]).rfind("-p=", 0) == 0)
      wipe(argv[k] + 3);
  }
  for (std::string& argument : *arguments) {
    if (argument.rfind("-p=", 0) == 0) wipe(&argument);
  }
}

std::string plural(std::size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

int run(int argc, char** argv) {
  std::vector<std::string> arguments = platform::utf8_arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  command_line options;
  try {
    options = parse_command_line(arguments, this_build);
  } catch (...) {
    wipe_password_arguments(argc, argv, &arguments);
    throw;
  }
  wipe_password_arguments(argc, argv, &arguments);
  if (options.help) {
    print(usage(this_build));
    return kExitOk;
  }
  if (options.version) {
    print(std::string("dudiv-capture " DUDIV_VERSION " (") +
          (this_build == build::stand_in ? "stand-in build" : "server build") +
          ")\n");
    return kExitOk;
  }

  credentials login;
  try {
    apply_server_charset();
    check_output(options.output);
    login.user = server_text(options.user, "-u=");
    login.group = server_text(options.group, "-g=");
    if (options.password) {
      login.password = server_text(*options.password, "-p=", true);
    } else {
      std::string password = read_password_file(options.password_file);
      try {
        login.password =
            server_text(password, "-pf=" + shown(options.password_file), true);
      } catch (...) {
        wipe(&password);
        throw;
      }
      wipe(&password);
    }
    if (options.password) wipe(&*options.password);
  } catch (...) {
    if (options.password) wipe(&*options.password);
    wipe(&login.password);
    throw;
  }

  result captured;
  {
    session server(options.stand_in, &login);
    request what;
    for (const item_revision& id : options.items)
      what.targets.push_back(find_target(id));
    for (const std::string& name : options.references)
      what.references.push_back(find_reference(name));
    for (const std::string& name : options.handlers)
      what.handlers.push_back(server_text(name, "--handler"));
    // A line while a large structure is read, on a terminal only; wiped
    // with blanks, which every console takes.
    const std::string progress =
        platform::standard_error_is_terminal()
            ? "dudiv-capture: capturing " +
                  plural(what.targets.size(), "target") + " and " +
                  plural(what.references.size(), "reference") + "..."
            : std::string();
    if (!progress.empty()) print_error(progress);
    captured = capture::run(what);
    if (!progress.empty())
      print_error("\r" + std::string(progress.size(), ' ') + "\r");
  }
  if (captured.fixture.empty())
    throw failed("the capture gave no fixture; " + shown(options.output) +
                 " was not written");
  write_output(options.output, captured.fixture);

  std::string report = "written " + shown(options.output) + ": " +
                       plural(captured.objects, "object") + ", " +
                       plural(captured.bom_lines, "BOM line") + ", " +
                       plural(captured.faults, "fault") + "\n";
  for (const std::string& line : captured.report) report += line + "\n";
  print(report);
  return kExitOk;
}

// The line of a capture that stopped. It throws nothing: main() has no one
// left to catch it.
int stopped(const char* what, int status) noexcept {
  try {
    print_error(std::string("dudiv-capture: ") + what + "\n");
  } catch (...) {
    std::fprintf(stderr, "dudiv-capture: %s\n", what);
  }
  return status;
}

}  // namespace
}  // namespace dudiv::capture

int main(int argc, char** argv) {
  using namespace dudiv::capture;
  try {
    dudiv::platform::binary_standard_output();
    return run(argc, argv);
  } catch (const refused& e) {
    return stopped(e.what(), kExitRefused);
  } catch (const failed& e) {
    return stopped(e.what(), kExitFailed);
  } catch (const std::bad_alloc&) {
    return stopped("out of memory", kExitFailed);
  } catch (const std::exception& e) {
    std::string what = "unexpected failure";
    try {
      what = shown(e.what());
    } catch (...) {
    }
    return stopped(what.c_str(), kExitFailed);
  } catch (...) {
    return stopped("unexpected failure", kExitFailed);
  }
}
