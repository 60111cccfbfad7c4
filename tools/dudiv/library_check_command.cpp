// `dudiv inspect FILE`: whether a built duDiv.dll or libduDiv.so, or a
// program built beside it (dudiv-capture), may be copied to a server, read
// from the file alone (it is never loaded, so a broken or hostile file runs
// nothing). Whether it is a library or a program, the file's header says.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "fixture_input.h"
#include "library_version.h"
#include "names/names.h"
#include "platform/library_file.h"

namespace dudiv::tool {
namespace {

using nlohmann::ordered_json;

// judge_exports uses this list both ways: each name here must be exported as a function, and an
// export that is not here is refused, apart from the linker's symbols in an ELF file.
const char* const kEntryPoints[] = {names::kRegisterCallbacksEntry,
                                    names::kInitModuleEntry,
                                    names::kUserServiceEntry};

// What every ELF linker may put into a shared object's dynamic symbols
// (older binutils and crti.o): nobody calls them, so they are no exports
// of ours.
const char* const kLinkerSymbols[] = {
    "_init",         "_fini",        "__bss_start", "_edata",
    "_end",          "__end__",      "_bss_end__",  "__bss_end__",
    "__bss_start__", "__data_start", "data_start",  "_IO_stdin_used"};

// The stand-in server's library, as each toolchain names it.
const char* const kStandInFiles[] = {"libdudiv_host.so", "libdudiv_host.dll",
                                     "dudiv_host.dll"};

// Beginnings of the names of C++ runtime DLLs (GCC's, LLVM's and
// Microsoft's), in lower case. duDiv.dll carries its runtime; a server has
// none of these beside it.
const char* const kRuntimeDlls[] = {"libstdc++", "libgcc_s",  "libwinpthread",
                                    "libc++",    "libunwind", "msvcp",
                                    "vcruntime", "concrt",    "vccorlib"};

// Version prefixes in a Linux library's needs: glibc's, then the C++
// runtime's, which are reported and not judged.
constexpr char kGlibc[] = "GLIBC";
// kGlibc has to stay first: examine_library fills `needs` in this order and compares needs.front()
// with the server's glibc.
const char* const kNeededPrefixes[] = {kGlibc, "GLIBCXX", "CXXABI"};

// Names shown in one line of text at most; the rest are counted.
constexpr std::size_t kShownNames = 20;

struct library_check_options {
  std::string library;
  std::string glibc;  // the server's
  // Tells an empty --glibc value from no option at all: execute refuses the first and skips the
  // comparison for the second.
  bool glibc_given = false;
  bool json = false;
};

struct library_findings {
  platform::library_contents contents;
  library_version version;
  // The newest version needed with each prefix (GLIBC, GLIBCXX, CXXABI):
  // its number, "" when none.
  std::vector<std::pair<std::string, std::string>> needs;
  // The verdict itself: the text's last line, "deployable" in the JSON and the exit status all
  // come from whether this is empty.
  std::vector<std::string> reasons;
};

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Both kinds of slash end a folder whatever the host is, since a Windows file may be inspected on
// Linux and the other way round. A name without a slash comes back whole.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// "2.34" as its numbers; empty when it is no dotted number.
std::vector<unsigned long> version_numbers(const std::string& text) {
  std::vector<unsigned long> numbers;
  std::size_t at = 0;
  // The bound is <= so that a trailing dot is seen: "2." gives the part "2" and then an empty part
  // at the end of the text, which makes the whole text no version. An empty text fails the same
  // way.
  while (at <= text.size()) {
    std::size_t end = text.find('.', at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    // Nine digits at most: any version number of glibc fits.
    if (part.empty() || part.size() > 9 ||
        part.find_first_not_of("0123456789") != std::string::npos)
      return {};
    // std::stoul cannot throw here: the part is one to nine digits, and 999999999 fits even a
    // 32-bit unsigned long.
    numbers.push_back(std::stoul(part));
    at = end + 1;
  }
  return numbers;
}

// Compares number by number, with a missing number as 0: 2.9 is older than 2.10, while 2.28 and
// 2.28.0 are equal and neither is older.
bool older(const std::vector<unsigned long>& a,
           const std::vector<unsigned long>& b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned long x = k < a.size() ? a[k] : 0;
    const unsigned long y = k < b.size() ? b[k] : 0;
    if (x != y) return x < y;
  }
  return false;
}

// The newest version "<prefix>_<number>" the library needs; "" when none.
std::string newest_needed(const platform::library_contents& contents,
                          const std::string& prefix) {
  std::string newest;
  std::vector<unsigned long> newest_numbers;
  for (const platform::needed_version& v : contents.versions) {
    // The underscore belongs to the test: without it the prefix GLIBC would also take GLIBCXX_3.4.
    if (!starts_with(v.version, prefix + "_")) continue;
    const std::string number = v.version.substr(prefix.size() + 1);
    const std::vector<unsigned long> numbers = version_numbers(number);
    if (numbers.empty()) continue;  // GLIBC_PRIVATE and the like
    // The numbers are compared and not the texts, since as text "2.4" sorts after "2.34". The text
    // is kept beside them for the report.
    if (newest.empty() || older(newest_numbers, numbers)) {
      newest = number;
      newest_numbers = numbers;
    }
  }
  return newest;
}

// "a, b, c and 4 more"
std::string listed(const std::vector<std::string>& names, std::size_t most) {
  if (names.empty()) return "(none)";
  std::string text;
  const std::size_t shown_count = std::min(names.size(), most);
  for (std::size_t k = 0; k < shown_count; ++k)
    text += (k == 0 ? "" : ", ") + names[k];
  if (names.size() > shown_count)
    text += " and " + std::to_string(names.size() - shown_count) + " more";
  return text;
}

// Extra names are sought among all exports, but the entry points among the exported functions
// alone. An entry point's name exported as data is therefore no extra export and still counts as
// missing.
void judge_exports(const platform::library_contents& contents,
                   std::vector<std::string>* reasons) {
  std::vector<std::string> others;
  for (const std::string& name : contents.exports) {
    const bool ours =
        std::find(std::begin(kEntryPoints), std::end(kEntryPoints), name) !=
        std::end(kEntryPoints);
    // The linker's names are excused in an ELF file only; a DLL that exports "_init" has an export
    // too many.
    const bool linker =
        contents.format == platform::library_format::elf64 &&
        std::find(std::begin(kLinkerSymbols), std::end(kLinkerSymbols), name) !=
            std::end(kLinkerSymbols);
    if (!ours && !linker) others.push_back(name);
  }
  for (const char* entry : kEntryPoints) {
    if (std::find(contents.functions.begin(), contents.functions.end(),
                  entry) == contents.functions.end())
      reasons->push_back(std::string("does not export the function ") + entry +
                         ", which the server calls");
  }
  if (!others.empty())
    reasons->push_back("exports more than the three entry points: " +
                       listed(others, 5));
}

// A program is judged by the rules of a library's imports: it runs on the
// server too, beside the server's libraries alone.
void judge_imports(const platform::library_contents& contents,
                   std::vector<std::string>* reasons) {
  const bool windows = contents.format == platform::library_format::pe32_plus;
  const char* const built = contents.program ? "the program" : "the library";
  for (const std::string& name : contents.imports) {
    // Folder and case are dropped before comparing, as the lists hold bare lower-case names:
    // "LIBDUDIV_HOST.DLL" is still recognised. The reason quotes the name as the file spells it.
    const std::string file = lower(base_name(name));
    for (const char* stand_in : kStandInFiles) {
      if (file == stand_in)
        reasons->push_back("imports " + name +
                           ", the stand-in server's library, which no server "
                           "has: build " +
                           built +
                           " against the server's SDK (-DDUDIV_ITK=sdk)");
    }
    // The runtime rule is for Windows files. For an ELF file the C++ runtime shows in the GLIBCXX
    // and CXXABI needs, which are listed without a verdict.
    if (!windows) continue;
    // Beginnings are compared because the names go on with a version, as in msvcp140.dll or
    // libstdc++-6.dll. For the msvcr case the sixth character decides: '1' in msvcr120.dll makes
    // it a runtime, 't' in msvcrt.dll does not.
    bool runtime = false;
    for (const char* start : kRuntimeDlls) runtime |= starts_with(file, start);
    // msvcr<version>.dll is a Visual C++ runtime; msvcrt.dll is Windows'.
    runtime |= file.size() > 5 && starts_with(file, "msvcr") &&
               file[5] >= '0' && file[5] <= '9';
    if (runtime)
      reasons->push_back("imports " + name +
                         ", a C++ runtime DLL that no server has beside it: " +
                         (contents.program ? "the program" : "duDiv.dll") +
                         " must carry its runtime (link it statically)");
  }
}

// Gathers every reason instead of stopping at the first, so one run shows all there is to mend.
// Only a file that cannot be read as a library or program ends it early.
library_findings examine_library(const library_check_options& options) {
  library_findings found;
  found.contents = platform::read_library_file(options.library);
  const platform::library_contents& contents = found.contents;
  // With an error the other fields of `contents` say nothing about the file, so this stays the one
  // reason and neither version nor needs are looked for.
  if (!contents.error.empty()) {
    found.reasons.push_back(contents.error);
    return found;
  }
  found.version = read_library_version(options.library);
  // For a PE file `needs` stays empty. That leaves the glibc comparison below without effect and
  // the text without lines for the needs.
  if (contents.format == platform::library_format::elf64) {
    for (const char* prefix : kNeededPrefixes)
      found.needs.emplace_back(prefix, newest_needed(contents, prefix));
  }

  if (!contents.shared && !contents.program)
    found.reasons.push_back(
        "neither a shared library nor a program (an object file or the like)");
  if (!contents.x86_64)
    found.reasons.push_back("built for " + contents.machine +
                            ": the server runs x86-64 code");
  // A program exports what it likes: the server never loads it.
  if (!contents.program) judge_exports(contents, &found.reasons);
  judge_imports(contents, &found.reasons);
  // With --glibc 2.28, a newest need of 2.34 is refused, while 2.28 or 2.17 passes. A file that
  // needs no numbered GLIBC version passes too, as its number is empty.
  if (!options.glibc.empty() && !found.needs.empty()) {
    const std::string& needed = found.needs.front().second;
    if (!needed.empty() &&
        older(version_numbers(options.glibc), version_numbers(needed)))
      found.reasons.push_back(std::string("needs ") + kGlibc + "_" + needed +
                              ", newer than the server's glibc " +
                              options.glibc);
  }
  // The marker is judged by what the file is: a library must carry one of kind "server", a program
  // is refused only for a marker of another kind. A failed read of the marker refuses both.
  if (!found.version.error.empty()) {
    found.reasons.push_back(found.version.error);
  } else if (contents.program) {
    // A program need carry no marker: its import of the stand-in tells a
    // stand-in build.
    if (found.version.marked && found.version.kind != "server")
      found.reasons.push_back(
          "a stand-in build, for trying it only: build the program against "
          "the server's SDK (-DDUDIV_ITK=sdk)");
  } else if (!found.version.marked) {
    found.reasons.push_back(
        "carries no duDiv version: not a duDiv library, or one built before "
        "versions were marked");
  } else if (found.version.kind != "server") {
    found.reasons.push_back(
        "a stand-in build, for dudiv only: build the library against the "
        "server's SDK (-DDUDIV_ITK=sdk)");
  }
  return found;
}

void line(std::string* out, const char* field, const std::string& value) {
  // Pads the field to ten columns but keeps at least one blank: "library" gets three, and a field
  // of ten or more letters gets one.
  std::string name = field;
  name.resize(std::max<std::size_t>(name.size() + 1, 10), ' ');
  *out += name + shown(value) + "\n";
}

std::string render_text(const library_check_options& options,
                        const library_findings& found) {
  const platform::library_contents& contents = found.contents;
  std::string out;
  line(&out, contents.program ? "program" : "library", options.library);
  // When the file could not be read, the text shrinks to its path, the refusal and the verdict.
  if (contents.error.empty()) {
    line(&out, "format",
         std::string(platform::format_name(contents.format)) + ", " +
             contents.machine + ", " +
             (contents.shared    ? "shared library"
              : contents.program ? "program"
                                 : "neither a shared library nor a program"));
    // An unmarked program gets no version line, because describe would call the missing marker a
    // sign of a foreign or old library, and a program need not have one.
    if (!contents.program || found.version.marked ||
        !found.version.error.empty())
      line(&out, "version", describe(found.version));
    line(&out, "exports", listed(contents.exports, kShownNames));
    line(&out, "imports", listed(contents.imports, kShownNames));
    for (const auto& [prefix, number] : found.needs) {
      const bool glibc = prefix == kGlibc;
      std::string text = number.empty() ? "none of its versions needed"
                                        : prefix + "_" + number + " at newest";
      // The server's version is appended even when the library needs no GLIBC version, so the line
      // shows what was compared.
      if (glibc && !options.glibc.empty())
        text += " (the server's glibc: " + options.glibc + ")";
      if (!glibc && !number.empty())
        text += ": the server's libstdc++.so.6 must have it";
      line(&out, lower(prefix).c_str(), text);
    }
  }
  for (const std::string& reason : found.reasons) line(&out, "refused", reason);
  line(&out, "verdict",
       found.reasons.empty()
           ? "may be deployed"
           : "refused (" + plural(found.reasons.size(), "reason") + ")");
  return out;
}

ordered_json text_or_null(const std::string& text) {
  return text.empty() ? ordered_json(nullptr) : ordered_json(text);
}

// Each document has the same keys in the same order, whatever the file was: a value that is
// unknown or does not apply is null. A reader of the JSON need not test whether a key is there.
ordered_json render_json(const library_check_options& options,
                         const library_findings& found) {
  const platform::library_contents& contents = found.contents;
  // Shared and program are plain booleans, so without this test an unreadable file would be
  // reported as false for both instead of null.
  const bool read = contents.error.empty();
  ordered_json doc;
  doc["library"] = options.library;
  doc["format"] = read ? text_or_null(platform::format_name(contents.format))
                       : ordered_json(nullptr);
  doc["machine"] =
      read ? text_or_null(contents.machine) : ordered_json(nullptr);
  doc["shared"] = read ? ordered_json(contents.shared) : ordered_json(nullptr);
  doc["program"] =
      read ? ordered_json(contents.program) : ordered_json(nullptr);
  const bool marked = read && found.version.marked;
  doc["version"] =
      marked ? text_or_null(found.version.version) : ordered_json(nullptr);
  doc["kind"] =
      marked ? text_or_null(found.version.kind) : ordered_json(nullptr);
  doc["exports"] = contents.exports;
  doc["imports"] = contents.imports;
  ordered_json needs = ordered_json::object();
  // The prefixes are set to null first so that a PE file, which has no needs, still shows all
  // three keys.
  for (const char* prefix : kNeededPrefixes) needs[prefix] = nullptr;
  for (const auto& [prefix, number] : found.needs)
    needs[prefix] = text_or_null(number);
  doc["needs"] = needs;
  doc["server_glibc"] = text_or_null(options.glibc);
  doc["deployable"] = found.reasons.empty();
  doc["reasons"] = found.reasons;
  return doc;
}

int execute(const library_check_options& options) {
  // Demands at least two numbers, so "2", "2.x" and an empty value are refused. This comes before
  // the file is read: a mistyped option is a refused command line, not a verdict on the library.
  if (options.glibc_given && version_numbers(options.glibc).size() < 2)
    throw refused("--glibc " + shown(options.glibc) +
                  ": must be a glibc version such as 2.28");
  const library_findings found = examine_library(options);
  // Names taken from the file, or its path, may hold bytes that are no UTF-8. The `replace`
  // handler puts a replacement character there, where the default one would throw in the middle of
  // the report.
  if (options.json) {
    const std::string doc =
        render_json(options, found)
            .dump(2, ' ', false, ordered_json::error_handler_t::replace);
    print(doc);
    print("\n");
  } else {
    print(render_text(options, found));
  }
  std::fflush(stdout);
  // A refused library is a regular result: the report goes to standard output as usual and only
  // the exit status tells it apart.
  return found.reasons.empty() ? kExitOk : kExitFailed;
}

}  // namespace

// The parser writes into `options` after this function has returned. Both lambdas hold the
// shared_ptr, which keeps the struct alive until the command has run.
command add_library_check_command(CLI::App& dudiv) {
  auto options = std::make_shared<library_check_options>();
  CLI::App* inspect = dudiv.add_subcommand(
      "inspect",
      "say whether a built library or program may be copied to a server, from "
      "the file alone");
  inspect
      ->add_option("FILE", options->library,
                   "the duDiv.dll or libduDiv.so, or the dudiv-capture "
                   "program, to read (it is not loaded)")
      ->required();
  inspect
      ->add_option("--glibc", options->glibc,
                   "the server's glibc version (ldd --version): refuse a "
                   "library that needs a newer one")
      ->type_name("X.Y")
      ->each([options](const std::string&) { options->glibc_given = true; });
  inspect->add_flag("--json", options->json,
                    "print one JSON document instead of text");
  return {
      inspect, [options] { return execute(*options); },
      "Usage: dudiv inspect FILE [--glibc X.Y] [--json]\n"
      "\n"
      "Reads the library or program file, without loading it, and shows its\n"
      "format and machine, its duDiv version and kind, what it exports and\n"
      "imports, and on Linux the newest GLIBC, GLIBCXX and CXXABI versions it\n"
      "needs. Then one \"refused\" line per reason it must not reach a "
      "server:\n"
      "  no 64-bit ELF or PE32+ shared library or program, or a broken one\n"
      "  built for another machine than x86-64\n"
      "  a library: duDiv_register_callbacks, CUST_init_module or\n"
      "  USERSERVICE_custom_register_methods not exported as a function, or "
      "any\n  other export\n"
      "  an import of the stand-in server (libdudiv_host.so, "
      "libdudiv_host.dll)\n"
      "  a Windows file that imports a C++ runtime DLL (libstdc++-6.dll,\n"
      "  libgcc_s_seh-1.dll, libwinpthread-1.dll, msvcp*.dll, "
      "vcruntime*.dll, ...)\n"
      "  with --glibc X.Y, a GLIBC version needed newer than X.Y\n"
      "  a library without a duDiv version marker, or a stand-in build\n"
      "The GLIBCXX and CXXABI versions are not judged: compare them with the\n"
      "server's libstdc++.so.6. The last line is the verdict. --json prints "
      "the\nsame as one JSON document (docs/commands.md).\n"
      "\n"
      "Exit status: 0 when it may be deployed; 1 when refused; 2 for a "
      "refused\ncommand line."};
}

}  // namespace dudiv::tool
