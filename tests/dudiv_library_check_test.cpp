// `dudiv inspect FILE`: the built library and dudiv-capture refused as
// stand-in builds, files made to the byte accepted or refused for each part
// of the check (libraries and programs), broken files refused with their
// reason, --glibc, --json, and names from a file escaped before they reach
// the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dudiv_version.h"
#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/library_images.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;
using strings = std::vector<std::string>;

// Runs the dudiv process with its inspect command and compares text, JSON and exit status with
// exact expectations. Some tests inspect the library and program of this build. Others start from
// an image_layout that passes, change one part, turn it into ELF or PE bytes, overwrite header
// fields where needed and write the result to a temporary folder. The text is taken apart by
// reasons_in and last_line, so the expected strings fix both the wording and the order of the
// reasons. Status 0 means the file was accepted, 1 that it was refused, 2 that an argument was
// bad.
const std::string kStandInImportTail =
    ", the stand-in server's library, which no server has: build the library "
    "against the server's SDK (-DDUDIV_ITK=sdk)";
const std::string kStandInBuild =
    "a stand-in build, for dudiv only: build the library against the "
    "server's SDK (-DDUDIV_ITK=sdk)";
// Expected once for each runtime DLL, so a file that imports six of them gets six reasons.
const std::string kRuntimeTail =
    ", a C++ runtime DLL that no server has beside it: duDiv.dll must carry "
    "its runtime (link it statically)";

// The text after each "refused   " at the start of a line.
strings reasons_in(const std::string& out) {
  // The reasons keep the order in which they were printed, and the tests compare that order too.
  // The line "verdict   refused (2 reasons)" is not taken for a reason, because the prefix must
  // stand at the start of the line.
  strings reasons;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    // Text without a final line break still gives its last line: end becomes the size, and the
    // step to end + 1 then ends the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // The label and its padding are 10 characters: "refused" is 7, then 3 spaces.
    if (line.rfind("refused   ", 0) == 0) reasons.push_back(line.substr(10));
    at = end + 1;
  }
  return reasons;
}

// Returns the last line with its line break, so that a comparison also proves the output ends in
// one. Output that is empty or breaks off gives a text that matches no verdict.
std::string last_line(const std::string& out) {
  if (out.empty() || out.back() != '\n') return "(no line end)";
  // The search starts before the final line break, which would otherwise be found itself and leave
  // nothing to return.
  const std::size_t start = out.find_last_of('\n', out.size() - 2);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

// Takes both kinds of separator. A path without one is returned whole, because npos + 1 is 0.
std::string file_name(const std::string& path) {
  return path.substr(path.find_last_of("/\\") + 1);
}

TEST(Inspect, RefusesTheStandInBuildNamingItsImport) {
  temp_dir dir;
  const outcome o = run_dudiv({"inspect", library_file()}, dir.path());
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "");
  // rfind with position 0 looks only at the start of the text, so this checks that the output
  // begins with the path as it was given.
  EXPECT_EQ(o.out.rfind("library   " + library_file() + "\n", 0), 0u) << o.out;
  // The leading line break ties the match to the start of a line. DUDIV_VERSION is a string
  // literal that the compiler joins to its neighbours.
  EXPECT_NE(o.out.find("\nversion   duDiv " DUDIV_VERSION
                       ", stand-in build (for dudiv only, never for the "
                       "server)\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\nexports   CUST_init_module, "
                       "USERSERVICE_custom_register_methods, "
                       "duDiv_register_callbacks\n"),
            std::string::npos)
      << o.out;
  // The reason for the import comes before the one for the marker. GlibcOfTheServer relies on the
  // marker's reason being last.
  EXPECT_EQ(
      reasons_in(o.out),
      (strings{"imports " + file_name(host_library_file()) + kStandInImportTail,
               kStandInBuild}));
  EXPECT_EQ(last_line(o.out), "verdict   refused (2 reasons)\n");
}

TEST(Inspect, JsonDocument) {
  temp_dir dir;
  // The text run supplies the expected reasons for the JSON run at the end, so the two forms
  // cannot drift apart.
  const outcome text = run_dudiv({"inspect", library_file()}, dir.path());
  const outcome o =
      run_dudiv({"inspect", library_file(), "--json"}, dir.path());
  EXPECT_EQ(o.status, 1) << o.err;
  const json doc = json::parse(o.out);
  // In the order the document has them.
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(o.out);
  // The plain json type sorts its keys by name. Only the ordered_json parse can show the order in
  // which the document was written.
  strings keys;
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (strings{"library", "format", "machine", "shared", "program",
                           "version", "kind", "exports", "imports", "needs",
                           "server_glibc", "deployable", "reasons"}));
  EXPECT_EQ(doc["library"], library_file());
  // The test runs on Linux and Windows builds alike: the format found here decides below whether a
  // glibc version must be present.
  const bool elf = doc["format"] == "ELF64";
  EXPECT_TRUE(elf || doc["format"] == "PE32+") << doc["format"];
  EXPECT_EQ(doc["machine"], "x86-64");
  EXPECT_EQ(doc["shared"], true);
  EXPECT_EQ(doc["program"], false);
  EXPECT_EQ(doc["version"], DUDIV_VERSION);
  EXPECT_EQ(doc["kind"], "stand-in");
  EXPECT_EQ(doc["exports"],
            json({"CUST_init_module", "USERSERVICE_custom_register_methods",
                  "duDiv_register_callbacks"}));
  const strings imports = doc["imports"].get<strings>();
  EXPECT_NE(
      std::find(imports.begin(), imports.end(), file_name(host_library_file())),
      imports.end());
  strings need_keys;
  for (const auto& item : ordered["needs"].items())
    need_keys.push_back(item.key());
  EXPECT_EQ(need_keys, (strings{"GLIBC", "GLIBCXX", "CXXABI"}));
  EXPECT_EQ(doc["needs"]["GLIBC"].is_string(), elf);
  // Without --glibc there is no server version to compare with, so the key is still present but
  // null.
  EXPECT_EQ(doc["server_glibc"], nullptr);
  EXPECT_EQ(doc["deployable"], false);
  EXPECT_EQ(doc["reasons"], json(reasons_in(text.out)));
}

TEST(Inspect, GlibcOfTheServer) {
  temp_dir dir;
  // A run without --glibc gives the baseline: the reasons that every later run must repeat, and
  // the newest glibc version this build needs, which depends on the machine that built it.
  const json doc = json::parse(
      run_dudiv({"inspect", library_file(), "--json"}, dir.path()).out);
  const json newest = doc["needs"]["GLIBC"];
  struct glibc_case {
    std::string server;
    bool refused;
  } cases[] = {{"2.0", true}, {"2.2.5", true}, {"999.0", false}};
  for (const glibc_case& c : cases) {
    SCOPED_TRACE(c.server);
    const outcome o = run_dudiv(
        {"inspect", library_file(), "--glibc", c.server, "--json"}, dir.path());
    EXPECT_EQ(o.status, 1) << o.err;
    const json got = json::parse(o.out);
    EXPECT_EQ(got["server_glibc"], c.server);
    strings expected = doc["reasons"].get<strings>();
    // A Windows DLL needs no glibc: --glibc changes nothing.
    if (c.refused && newest.is_string()) {
      expected.insert(expected.end() - 1,
                      "needs GLIBC_" + newest.get<std::string>() +
                          ", newer than the server's glibc " + c.server);
    }
    EXPECT_EQ(got["reasons"].get<strings>(), expected);
  }
  if (newest.is_string()) {
    // The very version it needs is enough.
    const outcome same = run_dudiv(
        {"inspect", library_file(), "--glibc", newest.get<std::string>()},
        dir.path());
    // Equal versions are no ground for refusal, so the reasons are those of the baseline. Only a
    // strictly newer need adds one.
    EXPECT_EQ(reasons_in(same.out), doc["reasons"].get<strings>());
    EXPECT_NE(same.out.find("\nglibc     GLIBC_" + newest.get<std::string>() +
                            " at newest (the server's glibc: " +
                            newest.get<std::string>() + ")\n"),
              std::string::npos)
        << same.out;
  }
}

TEST(Inspect, RefusedGlibcValues) {
  temp_dir dir;
  // value is what goes on the command line, shown what the message must print for it. They differ
  // only where control characters have to be escaped: the byte 0x1b becomes \x1B and a line break
  // becomes \n.
  struct value_case {
    std::string value;
    std::string shown;
  } cases[] = {{"2", "2"},
               {"two.28", "two.28"},
               {"2..28", "2..28"},
               {"", ""},
               {"2.28\x1b[2J\nrefused", "2.28\\x1B[2J\\nrefused"}};
  for (const value_case& c : cases) {
    SCOPED_TRACE(c.shown);
    const outcome o =
        run_dudiv({"inspect", library_file(), "--glibc", c.value}, dir.path());
    // A bad argument gives status 2 and an empty standard output, so a script can tell it from a
    // refused file, which gives 1 and a full report.
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "dudiv: --glibc " + c.shown +
                         ": must be a glibc version such as 2.28\n");
  }
}

TEST(Inspect, BrokenFilesAreRefusedWithTheirReason) {
  temp_dir dir;
  const std::string empty = dir.file("empty.so");
  write_file(empty, "");
  const std::string noise = dir.file("noise.dll");
  std::string bytes;
  // A fixed formula rather than random bytes, so each run sees the same file. It starts with 13
  // and 151, which is neither the "MZ" of a PE file nor the 0x7f of an ELF file.
  for (int k = 0; k < 4096; ++k)
    bytes += static_cast<char>((k * 7919 + 13) % 251);
  write_file(noise, bytes);
  image offsets = elf_image({});
  // The largest signed 64-bit value. Adding a table's size to it in a signed type would overflow,
  // so the bounds check must reject the offset without relying on such a sum.
  offsets.set("e_shoff", 0x7fffffffffffffffull, 8);
  const std::string bad_offsets = dir.file("offsets.so");
  write_file(bad_offsets, offsets.bytes);
  const std::string cut = dir.file("cut.so");
  // Sixteen bytes keep the signature at the start, so the file is recognised by its kind and then
  // found too short for its header. With the signature gone it would be refused as neither ELF nor
  // PE.
  write_file(cut, read_file(library_file()).substr(0, 16));
  // reason is only the beginning of the expected text. That lets the cut file match whatever
  // follows "shorter than a".
  struct broken_case {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir.file("missing.so"), "no such file"},
      {dir.path(), "a folder, not a file"},
      {empty, "an empty file"},
      {noise, "neither an ELF nor a PE file"},
      {bad_offsets,
       "cut short: its section headers lie past the end of the file"},
      {cut, "cut short: shorter than a"},
  };
  for (const broken_case& c : cases) {
    SCOPED_TRACE(c.path);
    const outcome o = run_dudiv({"inspect", c.path}, dir.path());
    EXPECT_EQ(o.status, 1) << o.err;
    const strings reasons = reasons_in(o.out);
    // This has to be an ASSERT: the lines below read reasons[0], which does not exist if nothing
    // was refused.
    ASSERT_EQ(reasons.size(), 1u) << o.out;
    EXPECT_EQ(reasons[0].rfind(c.reason, 0), 0u) << reasons[0];
    // A file that cannot be read gives these three lines and no others: nothing about format,
    // exports or imports is printed from a partial read.
    EXPECT_EQ(o.out, "library   " + c.path + "\nrefused   " + reasons[0] +
                         "\nverdict   refused (1 reason)\n");
    const json doc =
        json::parse(run_dudiv({"inspect", c.path, "--json"}, dir.path()).out);
    // Null even where the signature was recognised, as in the cut file: the format is reported
    // only for a file that was read to the end of the check.
    EXPECT_EQ(doc["format"], nullptr);
    EXPECT_EQ(doc["exports"], json::array());
    EXPECT_EQ(doc["deployable"], false);
    EXPECT_EQ(doc["reasons"], json({reasons[0]}));
  }
}

// Selects the image builder, the layout's library names and the name of the file written.
enum class format { elf, pe };

// The layout the other tests start from. It must pass unchanged, or a changed case would show
// reasons that its change did not cause.
image_layout server_build(format f) {
  image_layout layout;
  // The order matters to the cases that pick an entry point by index: the first is
  // CUST_init_module and the third, index 2, is duDiv_register_callbacks.
  layout.exports = entry_point_exports();
  if (f == format::elf) {
    layout.imports = {"libtcserver.so", "libodbc.so.2", "libstdc++.so.6",
                      "libc.so.6"};
    // The glibc versions are deliberately out of order. The newest is 2.17, while taking the last
    // one, or comparing them as text, would give 2.3, since "3" sorts after "1".
    layout.versions = {{"libstdc++.so.6", "GLIBCXX_3.4.19"},
                       {"libstdc++.so.6", "CXXABI_1.3.5"},
                       {"libc.so.6", "GLIBC_2.2.5"},
                       {"libc.so.6", "GLIBC_2.17"},
                       {"libc.so.6", "GLIBC_2.3"}};
  } else {
    // msvcrt.dll is part of Windows and must be accepted, although its name is close to
    // msvcr120.dll, which is refused as a runtime DLL.
    layout.imports = {"libtcserver.dll", "ODBC32.dll", "KERNEL32.dll",
                      "msvcrt.dll"};
  }
  layout.data = version_marker(DUDIV_VERSION, "server");
  return layout;
}

// Files made to the byte, each a server build with one part changed; the
// reasons it is refused for, none when it may be deployed.
TEST(Inspect, EachPartOfTheCheck) {
  temp_dir dir;
  // change alters the layout before the image is built, edit overwrites header fields in the
  // finished bytes. A nullptr gives an empty std::function, which the loop skips. An empty list of
  // reasons means the file must be accepted. Among the edits, e_type 1 is a relocatable object,
  // and characteristics 0x0020 has neither the DLL flag 0x2000 nor the executable flag 0x0002.
  struct part_case {
    std::string what;
    format f;
    std::function<void(image_layout*)> change;
    std::function<void(image*)> edit;
    strings args;
    strings reasons;
  } cases[] = {
      {"elf server build", format::elf, nullptr, nullptr, {}, {}},
      {"pe server build", format::pe, nullptr, nullptr, {}, {}},
      {"glibc as new as the server's",
       format::elf,
       nullptr,
       nullptr,
       {"--glibc", "2.17"},
       {}},
      {"glibc newer than the server's",
       format::elf,
       nullptr,
       nullptr,
       {"--glibc", "2.12"},
       {"needs GLIBC_2.17, newer than the server's glibc 2.12"}},
      {"what the linker adds",
       format::elf,
       [](image_layout* s) {
         // These names are tolerated in an ELF file only. The next case exports _init from a PE
         // file and is refused for it.
         for (const char* name : {"_init", "_fini", "_edata", "__bss_start"})
           s->exports.push_back({name});
       },
       nullptr,
       {},
       {}},
      {"what only an ELF linker adds",
       format::pe,
       [](image_layout* s) { s->exports.push_back({"_init"}); },
       nullptr,
       {},
       {"exports more than the three entry points: _init"}},
      {"more exports",
       format::elf,
       [](image_layout* s) {
         // Extra functions and extra data share one reason, listed in the order of the file. The
         // hidden symbol is missing from that list because it is not exported.
         s->exports.push_back({"helper"});
         s->exports.push_back({"table", symbol_kind::data});
         s->exports.push_back({"hidden_one", symbol_kind::hidden});
       },
       nullptr,
       {},
       {"exports more than the three entry points: helper, table"}},
      {"an entry point missing",
       format::elf,
       [](image_layout* s) { s->exports.erase(s->exports.begin()); },
       nullptr,
       {},
       {"does not export the function CUST_init_module, which the server "
        "calls"}},
      {"an entry point as data",
       format::pe,
       [](image_layout* s) { s->exports[2].kind = symbol_kind::data; },
       nullptr,
       {},
       {"does not export the function duDiv_register_callbacks, which the "
        "server calls"}},
      {"an entry point forwarded",
       format::pe,
       [](image_layout* s) { s->exports[0].kind = symbol_kind::forwarded; },
       nullptr,
       {},
       {"does not export the function CUST_init_module, which the server "
        "calls"}},
      {"the stand-in imported",
       format::pe,
       [](image_layout* s) { s->imports.push_back("LIBDUDIV_HOST.DLL"); },
       nullptr,
       {},
       {"imports LIBDUDIV_HOST.DLL" + kStandInImportTail}},
      {"runtime DLLs",
       format::pe,
       [](image_layout* s) {
         // Put before the server's libraries, which must raise no reason of their own. The
         // expected reasons follow the order of the imports.
         s->imports.insert(
             s->imports.begin(),
             {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "MSVCP140.dll",
              "VCRUNTIME140_1.dll", "msvcr120.dll"});
         // Imports that are loaded late count like the others, and their reasons come after those
         // of the ordinary imports.
         s->delay_imports = {"libwinpthread-1.dll"};
       },
       nullptr,
       {},
       {"imports libstdc++-6.dll" + kRuntimeTail,
        "imports libgcc_s_seh-1.dll" + kRuntimeTail,
        "imports MSVCP140.dll" + kRuntimeTail,
        "imports VCRUNTIME140_1.dll" + kRuntimeTail,
        "imports msvcr120.dll" + kRuntimeTail,
        "imports libwinpthread-1.dll" + kRuntimeTail}},
      {"the C++ runtime on Linux is the system's",
       format::elf,
       [](image_layout* s) { s->imports.push_back("libgcc_s.so.1"); },
       nullptr,
       {},
       {}},
      {"a stand-in build",
       format::elf,
       [](image_layout* s) { s->data = version_marker("0.1.0", "stand-in"); },
       nullptr,
       {},
       {kStandInBuild}},
      {"no marker",
       format::pe,
       [](image_layout* s) { s->data = "@(#)duDiv 1.0 bogus"; },
       nullptr,
       {},
       {"carries no duDiv version: not a duDiv library, or one built before "
        "versions were marked"}},
      {"an object file",
       format::elf,
       nullptr,
       [](image* i) { i->set("e_type", 1, 2); },
       {},
       {"neither a shared library nor a program (an object file or the "
        "like)"}},
      {"a PE neither a DLL nor an executable image",
       format::pe,
       nullptr,
       [](image* i) { i->set("characteristics", 0x0020, 2); },
       {},
       {"neither a shared library nor a program (an object file or the "
        "like)"}},
      {"another machine",
       format::pe,
       nullptr,
       [](image* i) { i->set("machine", 0xaa64, 2); },
       {},
       {"built for AArch64: the server runs x86-64 code"}},
  };
  for (const part_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds a fresh layout, so no change carries over into the next.
    image_layout layout = server_build(c.f);
    if (c.change) c.change(&layout);
    // The change has to be made before this step and the edit after it: the bytes no longer follow
    // the layout once they are built.
    image file = c.f == format::elf ? elf_image(layout) : pe_image(layout);
    if (c.edit) c.edit(&file);
    const std::string path =
        dir.file(c.f == format::elf ? "libduDiv.so" : "duDiv.dll");
    write_file(path, file.bytes);
    strings args = {"inspect", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const outcome o = run_dudiv(args, dir.path());
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(reasons_in(o.out), c.reasons) << o.out;
    // The status follows from the reasons alone: any reason at all gives 1.
    EXPECT_EQ(o.status, c.reasons.empty() ? 0 : 1);
    EXPECT_EQ(last_line(o.out),
              c.reasons.empty()
                  ? "verdict   may be deployed\n"
                  : "verdict   refused (" + std::to_string(c.reasons.size()) +
                        (c.reasons.size() == 1 ? " reason)\n" : " reasons)\n"));
  }
}

// ---- programs: dudiv-capture runs on the server too -------------------------

const std::string kProgramStandInTail =
    ", the stand-in server's library, which no server has: build the program "
    "against the server's SDK (-DDUDIV_ITK=sdk)";
// Programs get a wording of their own, since the advice names the program and not duDiv.dll.
const std::string kProgramRuntimeTail =
    ", a C++ runtime DLL that no server has beside it: the program must carry "
    "its runtime (link it statically)";

// Beside the library on Windows, in bin/ beside lib/ elsewhere.
std::string capture_program_file() {
  // Derived from the library's path, which must therefore contain a folder. Outside Windows,
  // /b/lib/libduDiv.so gives the folder /b/lib, then /b, and so /b/bin/dudiv-capture.
  const std::string library = library_file();
  const std::string folder = library.substr(0, library.find_last_of("/\\"));
#if defined(_WIN32)
  return folder + "/dudiv-capture.exe";
#else
  return folder.substr(0, folder.find_last_of('/')) + "/bin/dudiv-capture";
#endif
}

// The program as this tree builds it: against the stand-in.
TEST(Inspect, RefusesTheStandInBuildOfDudivCapture) {
  temp_dir dir;
  const std::string program = capture_program_file();
  const outcome o = run_dudiv({"inspect", program}, dir.path());
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out.rfind("program   " + program + "\n", 0), 0u) << o.out;
  EXPECT_NE(o.out.find(", x86-64, program\n"), std::string::npos) << o.out;
  // One reason here against two for the library: the program is refused for its import alone, as
  // it carries no marker that would add the second.
  EXPECT_EQ(reasons_in(o.out),
            (strings{"imports " + file_name(host_library_file()) +
                     kProgramStandInTail}));
  EXPECT_EQ(last_line(o.out), "verdict   refused (1 reason)\n");
  const json doc =
      json::parse(run_dudiv({"inspect", program, "--json"}, dir.path()).out);
  EXPECT_EQ(doc["program"], true);
  EXPECT_EQ(doc["shared"], false);
  EXPECT_EQ(doc["deployable"], false);
}

// A server build of a program: the server's libraries, no entry points,
// no marker.
image_layout server_program(format f) {
  // Imports and symbol versions are kept from the library's layout, so a program too needs
  // GLIBC_2.17 and is held to the same server version.
  image_layout layout = server_build(f);
  // Neither name is an entry point. A program is not checked for the three entry points, nor for
  // exporting more than them.
  layout.exports = {{"main"}, {"_IO_stdin_used", symbol_kind::data}};
  layout.data.clear();
  return layout;
}

// Writes the lowest byte first, as x86-64 files store numbers: 56 in a width of 2 becomes 0x38
// 0x00. It overwrites and never grows the string, so at + width must lie within it, and width must
// not exceed 8, the size of the value.
void put_le(std::string* bytes, std::size_t at, std::uint64_t value,
            int width) {
  for (int k = 0; k < width; ++k)
    (*bytes)[at + static_cast<std::size_t>(k)] =
        static_cast<char>((value >> (8 * k)) & 0xff);
}

// A position-independent executable: ET_DYN, and a program header naming
// an interpreter (PT_INTERP) at the end of the file.
void make_pie(image* file) {
  // Must be read before the append: the old size is the offset at which the new header starts.
  const std::size_t at = file->bytes.size();
  // 56 bytes is the size of one 64-bit ELF program header. All fields but the type stay zero, so
  // the mere presence of the entry marks the file as a program, not the interpreter's name.
  file->bytes.append(56, '\0');
  put_le(&file->bytes, at, 3, 4);  // PT_INTERP
  // These three fields of the ELF header lead a reader to the entry: e_phoff at 0x20, e_phentsize
  // at 0x36 and e_phnum at 0x38. The file type is left as elf_image wrote it.
  put_le(&file->bytes, 0x20, at, 8);
  put_le(&file->bytes, 0x36, 56, 2);
  put_le(&file->bytes, 0x38, 1, 2);
}

TEST(Inspect, EachPartOfTheCheckOfAProgram) {
  temp_dir dir;
  // The same two steps as for libraries, but here edit also turns the image into a program: e_type
  // 2 is a fixed-address executable, make_pie gives the position-independent kind, and
  // characteristics 0x0022 has the executable flag 0x0002 without the DLL flag.
  struct program_case {
    std::string what;
    format f;
    std::function<void(image_layout*)> change;
    std::function<void(image*)> edit;
    strings args;
    strings reasons;
  } cases[] = {
      {"elf executable",
       format::elf,
       nullptr,
       [](image* i) { i->set("e_type", 2, 2); },
       {},
       {}},
      {"elf position-independent executable",
       format::elf,
       nullptr,
       make_pie,
       {},
       {}},
      {"pe executable",
       format::pe,
       nullptr,
       [](image* i) { i->set("characteristics", 0x0022, 2); },
       {},
       {}},
      {"any exports",
       format::elf,
       [](image_layout* s) { s->exports.push_back({"helper"}); },
       make_pie,
       {},
       {}},
      {"the stand-in imported",
       format::elf,
       [](image_layout* s) { s->imports.push_back("libdudiv_host.so"); },
       make_pie,
       {},
       {"imports libdudiv_host.so" + kProgramStandInTail}},
      {"runtime DLLs",
       format::pe,
       [](image_layout* s) {
         s->imports.push_back("libstdc++-6.dll");
         s->delay_imports = {"libwinpthread-1.dll"};
       },
       [](image* i) { i->set("characteristics", 0x0022, 2); },
       {},
       {"imports libstdc++-6.dll" + kProgramRuntimeTail,
        "imports libwinpthread-1.dll" + kProgramRuntimeTail}},
      {"glibc newer than the server's",
       format::elf,
       nullptr,
       make_pie,
       {"--glibc", "2.12"},
       {"needs GLIBC_2.17, newer than the server's glibc 2.12"}},
      {"a stand-in marker",
       format::elf,
       [](image_layout* s) { s->data = version_marker("0.1.0", "stand-in"); },
       make_pie,
       {},
       {"a stand-in build, for trying it only: build the program against the "
        "server's SDK (-DDUDIV_ITK=sdk)"}},
      {"another machine",
       format::elf,
       nullptr,
       [](image* i) {
         // A case has room for one edit, so this one makes the program first and then changes the
         // machine. Without make_pie the file would be reported as a library.
         make_pie(i);
         i->set("e_machine", 183, 2);
       },
       {},
       {"built for AArch64: the server runs x86-64 code"}},
  };
  for (const program_case& c : cases) {
    SCOPED_TRACE(c.what);
    image_layout layout = server_program(c.f);
    if (c.change) c.change(&layout);
    image file = c.f == format::elf ? elf_image(layout) : pe_image(layout);
    if (c.edit) c.edit(&file);
    // A library's name: what the file is, its header says.
    const std::string path =
        dir.file(c.f == format::elf ? "libduDiv.so" : "duDiv.dll");
    write_file(path, file.bytes);
    strings args = {"inspect", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const outcome o = run_dudiv(args, dir.path());
    EXPECT_EQ(o.err, "");
    // The first label shows how the file was classified, so this fails if a program is taken for a
    // library, even when the reasons happen to agree.
    EXPECT_EQ(o.out.rfind("program   " + path + "\n", 0), 0u) << o.out;
    // Only a marker the program carries is shown.
    EXPECT_EQ(o.out.find("\nversion ") != std::string::npos,
              !layout.data.empty())
        << o.out;
    EXPECT_EQ(reasons_in(o.out), c.reasons) << o.out;
    EXPECT_EQ(o.status, c.reasons.empty() ? 0 : 1);
    EXPECT_EQ(last_line(o.out),
              c.reasons.empty()
                  ? "verdict   may be deployed\n"
                  : "verdict   refused (" + std::to_string(c.reasons.size()) +
                        (c.reasons.size() == 1 ? " reason)\n" : " reasons)\n"));
  }
}

TEST(Inspect, BrokenProgramHeadersAreRefused) {
  temp_dir dir;
  image file = elf_image(server_program(format::elf));
  make_pie(&file);
  // Has to follow make_pie, which sets this count to 1. Now 32767 headers of 56 bytes are claimed,
  // 1834952 bytes, while the file ends after the first.
  put_le(&file.bytes, 0x38, 0x7fff, 2);
  const std::string path = dir.file("dudiv-capture");
  write_file(path, file.bytes);
  const outcome o = run_dudiv({"inspect", path}, dir.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(reasons_in(o.out),
            (strings{"cut short: its program headers lie past the end of the "
                     "file"}));
}

TEST(Inspect, ShowsWhatALinuxBuildNeedsOfTheServer) {
  temp_dir dir;
  const std::string path = dir.file("libduDiv.so");
  write_file(path, elf_image(server_build(format::elf)).bytes);
  // Any glibc from 2.17 on would be accepted here. 2.28 differs from the needed version, so the
  // report must show both in the right places.
  const outcome o = run_dudiv({"inspect", path, "--glibc", "2.28"}, dir.path());
  EXPECT_EQ(o.status, 0) << o.err;
  // The whole text is compared, so a new line, a changed label or a different order in the report
  // has to be entered here as well.
  EXPECT_EQ(o.out,
            "library   " + path +
                "\n"
                "format    ELF64, x86-64, shared library\n"
                "version   duDiv " DUDIV_VERSION
                ", server build\n"
                "exports   CUST_init_module, "
                "USERSERVICE_custom_register_methods, "
                "duDiv_register_callbacks\n"
                "imports   libtcserver.so, libodbc.so.2, libstdc++.so.6, "
                "libc.so.6\n"
                "glibc     GLIBC_2.17 at newest (the server's glibc: 2.28)\n"
                "glibcxx   GLIBCXX_3.4.19 at newest: the server's "
                "libstdc++.so.6 must have it\n"
                "cxxabi    CXXABI_1.3.5 at newest: the server's "
                "libstdc++.so.6 must have it\n"
                "verdict   may be deployed\n");
  const json doc = json::parse(
      run_dudiv({"inspect", path, "--glibc", "2.28", "--json"}, dir.path())
          .out);
  // Braces holding pairs that begin with a string make a JSON object, not an array. The versions
  // stand without the GLIBC_ prefix that the text form prints.
  EXPECT_EQ(
      doc["needs"],
      json({{"GLIBC", "2.17"}, {"GLIBCXX", "3.4.19"}, {"CXXABI", "1.3.5"}}));
  EXPECT_EQ(doc["server_glibc"], "2.28");
  EXPECT_EQ(doc["kind"], "server");
  EXPECT_EQ(doc["deployable"], true);
  EXPECT_EQ(doc["reasons"], json::array());
}

// A name in a file is the file's to choose: one with a line break and an
// escape sequence reaches the terminal escaped, and cannot add a line.
TEST(Inspect, NamesFromTheFileAreEscaped) {
  temp_dir dir;
  image_layout layout = server_build(format::elf);
  // Printed raw, the part after the line break would look like a verdict of its own, and the
  // escape sequence would clear the screen above it.
  const std::string evil = "evil\nverdict   may be deployed\x1b[2J";
  layout.exports.push_back({evil});
  // An unknown library is no reason for refusal, so this name shows up only in the imports line.
  // That proves the escaping there, apart from the reasons.
  layout.imports.push_back("lib\rx.so");
  const std::string path = dir.file("libduDiv.so");
  write_file(path, elf_image(layout).bytes);
  const outcome o = run_dudiv({"inspect", path}, dir.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(o.out.find('\r'), std::string::npos);
  const std::string escaped = "evil\\nverdict   may be deployed\\x1B[2J";
  // A raw line break would cut the reason off after "evil", since reasons_in works line by line.
  EXPECT_EQ(reasons_in(o.out),
            strings{"exports more than the three entry points: " + escaped});
  EXPECT_NE(o.out.find(", libc.so.6, lib\\rx.so\n"), std::string::npos)
      << o.out;
  EXPECT_EQ(last_line(o.out), "verdict   refused (1 reason)\n");
  const json doc =
      json::parse(run_dudiv({"inspect", path, "--json"}, dir.path()).out);
  // The parsed JSON gives back the name unaltered. JSON has its own escaping for control
  // characters, so the terminal form must not be applied on top of it.
  EXPECT_EQ(doc["reasons"],
            json({"exports more than the three entry points: " + evil}));
}

}  // namespace
}  // namespace dudiv::testing
