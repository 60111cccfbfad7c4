// `dudiv --version`: the tool's version and that of the library it would
// load, read from the library's file; the marker and, on Windows, the
// version resource that carry it.
#include <gtest/gtest.h>

#include <string>

#include "dudiv_version.h"
#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/test_platform.h"

namespace dudiv::testing {
namespace {

// Held as a std::string so that the expected texts below can be joined with +. They all follow the
// macro, so a new version number needs no edit in this file.
const std::string kVersion = DUDIV_VERSION;
const std::string kStandIn =
    "duDiv " + kVersion +
    ", stand-in build (for dudiv only, never for the server)\n";

// The size check comes first because the subtraction would wrap round for a text shorter than
// `end`, and compare() would then throw std::out_of_range.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Version, NamesTheToolAndTheLibraryBesideIt) {
  temp_dir dir;
  const outcome run = run_dudiv({"--version"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(run.out.rfind("dudiv " + kVersion + "\nlibrary ", 0), 0u)
      << run.out;
  // Only the file name and what follows are compared, since the directory before it depends on
  // where the build put the library.
  EXPECT_TRUE(ends_with(run.out, "duDiv.dll: " + kStandIn) ||
              ends_with(run.out, "libduDiv.so: " + kStandIn))
      << run.out;
}

TEST(Version, ReadsTheFileChosenWithoutLoadingIt) {
  temp_dir dir;
  const std::string text = dir.file("notes.txt");
  write_file(text, "not a library\n");
  // A file that holds the marker's prefix and no valid marker.
  const std::string odd = dir.file("odd.so");
  // The first prefix ends in a NUL but has no acceptable text; the second runs to the end of the
  // file with no NUL. The '\0' is added as a char because a literal would be cut off there.
  write_file(odd, std::string("x@(#)duDiv 1.2 bogus") + '\0' + "@(#)duDiv " +
                      "run-on");
  // Loading it would fail: it is no library. Only its bytes are read.
  const std::string copied = dir.file("marked.so");
  write_file(copied, std::string("junk") + '\0' + "@(#)duDiv 7.8.9 server" +
                         '\0' + "more");
  // Never written, so the path names no file.
  const std::string missing = dir.file("no-such.so");
  const std::string none =
      ": no duDiv version in it (not a duDiv library, or one built before "
      "versions were marked)\n";
  // `env` goes to run_dudiv with the arguments. The case with the missing file sets both choices:
  // --library wins, and there is no falling back to DUDIV_LIBRARY.
  struct chosen_case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string line;  // the library line: the file as it was chosen
  } cases[] = {
      {{"--version", "--library", text}, {}, text + none},
      {{"--version", "--library", odd}, {}, odd + none},
      {{"--version", "--library", copied},
       {},
       copied + ": duDiv 7.8.9, server build\n"},
      {{"--version"},
       {{"DUDIV_LIBRARY", copied}},
       copied + ": duDiv 7.8.9, server build\n"},
      {{"--version", "--library", missing},
       {{"DUDIV_LIBRARY", copied}},
       missing + ": no such file\n"},
      {{"--version", "--library", library_file()},
       {},
       library_file() + ": " + kStandIn},
  };
  for (const chosen_case& c : cases) {
    const outcome run = run_dudiv(c.args, dir.path(), c.env);
    // Status 0 holds for unmarked and missing files too: they are answers in the output, not
    // failures of the command.
    EXPECT_EQ(run.status, 0) << c.line << run.err;
    EXPECT_EQ(run.out, "dudiv " + kVersion + "\nlibrary " + c.line);
  }
}

TEST(Version, SubcommandStillRequiredWithoutVersion) {
  temp_dir dir;
  const outcome bare = run_dudiv({}, dir.path());
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.err, "dudiv: A subcommand is required (see dudiv --help)\n");
  // The library named here is a real one, so the refusal can only come from the missing --version.
  const outcome library_alone =
      run_dudiv({"--library", library_file()}, dir.path());
  EXPECT_EQ(library_alone.status, 2);
  EXPECT_NE(library_alone.err.find("--library before a subcommand goes with "
                                   "--version"),
            std::string::npos)
      << library_alone.err;
}

TEST(Version, LibraryCarriesItsMarker) {
  const std::string bytes = read_file(library_file());
  EXPECT_NE(
      bytes.find(std::string("@(#)duDiv ") + kVersion + " stand-in" + '\0'),
      std::string::npos);
}

// Windows' Explorer and GetFileVersionInfoW read the version resource;
// Linux files have none.
TEST(Version, WindowsFilesCarryTheVersionResource) {
  for (const std::string& file : {library_file(), dudiv_binary()}) {
    const version_resource resource = read_version_resource(file);
    // The suffix decides what is expected: files with neither ending must give an empty version,
    // and the other checks are skipped for them.
    if (!ends_with(file, ".dll") && !ends_with(file, ".exe")) {
      EXPECT_EQ(resource.file_version, "") << file;
      continue;
    }
    EXPECT_EQ(resource.file_version, kVersion) << file;
    EXPECT_EQ(resource.product_version, kVersion) << file;
    EXPECT_EQ(resource.fixed_version, kVersion + ".0") << file;
    // Takes either kind of slash. With none, npos + 1 wraps to 0 and the whole string is the name.
    const std::size_t slash = file.find_last_of("/\\");
    EXPECT_EQ(resource.original_filename, file.substr(slash + 1)) << file;
  }
}

}  // namespace
}  // namespace dudiv::testing
