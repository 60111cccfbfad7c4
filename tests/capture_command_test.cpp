// dudiv-capture as an administrator runs it: its command line parsed in
// process, then the built program (the stand-in build) as a child process
// capturing the example plant, refusing what it must, and leaving no trace
// of the password anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "capture/command_line.h"
#include "capture/output_file.h"
#include "capture/program_error.h"
#include "dudiv_version.h"
#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/staging_env.h"
#include "support/test_platform.h"

namespace dudiv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The path into the build tree of the program under test; only the file's ending differs by
// platform. CaptureCommand::run() starts it as a child process, so what these tests see is its
// exit status, its two streams and the files it leaves.
std::string capture_binary() {
#ifdef _WIN32
  return binary_dir() + "/bin/dudiv-capture.exe";
#else
  return binary_dir() + "/bin/dudiv-capture";
#endif
}

// The macro is a string literal set by the build. It is wrapped in std::string first because two
// character pointers cannot be joined with +.
std::string plant_file() {
  return std::string(DUDIV_SOURCE_DIR) + "/examples/plant.json";
}

// The plant's workflow: its targets and references as the command line
// names them.
const std::vector<std::string> kPlantTargets = {
    "--item", "BK-100/A", "--item", "GY-200/A", "--item", "GC-2024-017/A"};
// The u8 literals become std::string elements only while they have type const char, as in C++17.
// From C++20 on they are char8_t and these lists no longer compile.
const std::vector<std::string> kPlantReferences = {
    "--reference", u8"BK-100 总装图", "--reference",
    u8"ECN-2024-017 车架焊接更改通知"};

// A password no other text of a run holds by chance.
std::string unique_password() {
  // The process id keeps apart test processes running side by side, the two draws keep apart the
  // tests of one process. Process 412 drawing 7 and 9 gives "Pw-412-79". The value must be
  // unlikely to occur by accident, since expect_no_password() takes any occurrence for a leak.
  std::random_device random;
  return "Pw-" + std::to_string(process_id()) + "-" + std::to_string(random()) +
         std::to_string(random());
}

// Counts line ends, not pieces of text: "a\nb" gives 1 and a message without a final line end
// gives 0. A test that expects 1 therefore also asks that the message ends its line.
std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// ---- the command line, in process ------------------------------------------

TEST(CaptureCommandLine, LastSlashSplitsItemFromRevision) {
  // The item and revision columns are read for valid rows only, so the refused rows leave them
  // empty. "A/B/C" tells the last slash from the first: splitting at the first would give item "A"
  // and revision "B/C". The refused rows have no slash or an empty part on at least one side of
  // it.
  const struct {
    const char* text;
    bool valid;
    const char* item;
    const char* revision;
  } cases[] = {
      {"BK-100/A", true, "BK-100", "A"},
      {"A/B/C", true, "A/B", "C"},
      {u8"车架/01", true, u8"车架", "01"},
      {"BK-100", false, "", ""},
      {"/A", false, "", ""},
      {"BK-100/", false, "", ""},
      {"/", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto split = capture::split_item_revision(c.text);
    // Fatal on a mismatch, because the lines below dereference the optional, which is undefined
    // when it is empty. Once this has passed, c.valid alone tells whether there is a value.
    ASSERT_EQ(split.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(split->item_id, c.item);
    EXPECT_EQ(split->revision_id, c.revision);
  }
}

// Mixes the two spellings of long options, "--item X/1" and "--item=X/1", and repeats those that
// may occur more than once. Their values must come back in the order given. The value "P/2" shows
// that a reference with a slash stays one text and is not split like an item.
TEST(CaptureCommandLine, TakesEveryOptionInOrder) {
  const capture::command_line cl = capture::parse_command_line(
      {"-u=lina", "-pf=pw.txt", "-g=dba", "--item", "A/B/C", "--item=X/1",
       "--reference", "drawing", "--reference=P/2", "--handler",
       "zr_bom_send_erp", "--handler", u8"对象拥有所有权", "--output",
       "out.json", "--stand-in", "plant.json"},
      capture::build::stand_in);
  EXPECT_EQ(cl.user, "lina");
  // Parsing stores the name given with -pf= and leaves the password itself unset; reading the file
  // is the separate step read_password_file().
  EXPECT_FALSE(cl.password.has_value());
  EXPECT_EQ(cl.password_file, "pw.txt");
  EXPECT_EQ(cl.group, "dba");
  // Fatal, since the elements are indexed next and a shorter vector would be read past its end.
  ASSERT_EQ(cl.items.size(), 2u);
  EXPECT_EQ(cl.items[0].item_id, "A/B");
  EXPECT_EQ(cl.items[0].revision_id, "C");
  EXPECT_EQ(cl.items[1].item_id, "X");
  EXPECT_EQ(cl.references, (std::vector<std::string>{"drawing", "P/2"}));
  EXPECT_EQ(cl.handlers,
            (std::vector<std::string>{"zr_bom_send_erp", u8"对象拥有所有权"}));
  EXPECT_EQ(cl.output, "out.json");
  EXPECT_EQ(cl.stand_in, "plant.json");

  // -p= may be empty: the server decides.
  const capture::command_line empty = capture::parse_command_line(
      {"-u=lina", "-p=", "--item", "A/B", "--output", "o", "--stand-in", "f"},
      capture::build::stand_in);
  // An empty password that was given must stay distinct from none given, so the optional has to
  // hold a value before its text is compared.
  ASSERT_TRUE(empty.password.has_value());
  EXPECT_EQ(*empty.password, "");
}

TEST(CaptureCommandLine, ServerBuildRefusesStandIn) {
  const std::vector<std::string> line = {"-u=lina", "-pf=pw",   "--item",
                                         "A/B",     "--output", "o"};
  EXPECT_NO_THROW(capture::parse_command_line(line, capture::build::server));
  EXPECT_THROW(capture::parse_command_line(line, capture::build::stand_in),
               capture::refused);
  std::vector<std::string> with = line;
  with.insert(with.end(), {"--stand-in", "plant.json"});
  // A try block instead of EXPECT_THROW, because the message is examined too. FAIL() returns from
  // the test, so it is reached only if nothing was thrown; an exception of another type is not
  // caught here and fails the test as well.
  try {
    capture::parse_command_line(with, capture::build::server);
    FAIL() << "--stand-in taken by the server build";
  } catch (const capture::refused& e) {
    EXPECT_NE(std::string(e.what()).find("--stand-in"), std::string::npos);
  }
}

TEST(CaptureCommandLine, PasswordFileFirstLineOnly) {
  temp_dir dir;
  // In the byte order mark row the escape \xBF ends at the "s", which is no hex digit. A password
  // starting with a digit or a letter from a to f would be drawn into the escape, and the literal
  // would have to be split there.
  const struct {
    const char* what;
    std::string bytes;
    const char* password;  // nullptr: refused
  } cases[] = {
      {"LF", "s3cret\nsecond line\n", "s3cret"},
      {"CRLF", "s3cret\r\nsecond\r\n", "s3cret"},
      {"no line end", "s3cret", "s3cret"},
      {"byte order mark", "\xEF\xBB\xBFs3cret\r\n", "s3cret"},
      {"blanks kept", " s3 cret \n", " s3 cret "},
      {"empty first line", "\nsecond-line-secret\n", nullptr},
      {"empty file", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes the same name anew, so the refusals below can all be checked for "pw.txt".
    const std::string file = dir.file("pw.txt");
    write_file(file, c.bytes);
    if (c.password != nullptr) {
      EXPECT_EQ(capture::read_password_file(file), c.password);
      continue;
    }
    try {
      capture::read_password_file(file);
      FAIL() << "taken";
    } catch (const capture::refused& e) {
      // The refusal has to name the file but must not quote its contents. The row with the empty
      // first line puts a recognisable text on the second line to show this; for the empty file
      // the second check holds trivially.
      EXPECT_NE(std::string(e.what()).find("pw.txt"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find("second-line-secret"),
                std::string::npos);
    }
  }
  // A file that does not exist and a folder given as the file are both reported as
  // capture::refused, not as some other error of the file system.
  EXPECT_THROW(capture::read_password_file(dir.file("missing.txt")),
               capture::refused);
  EXPECT_THROW(capture::read_password_file(dir.path()), capture::refused);
}

// The names in a folder.
std::set<std::string> names_in(const std::string& dir) {
  // A directory iterator gives its entries in no defined order; the set sorts them, so callers can
  // compare with a literal set. u8path and u8string keep the names in UTF-8 on Windows too, where
  // a plain narrow path would go through the system's code page.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::u8path(dir)))
    names.insert(entry.path().filename().u8string());
  return names;
}

TEST(CaptureOutputFile, ReplacesTheFileWholeAndLeavesNothingBeside) {
  temp_dir dir;
  const std::string output = dir.file(u8"车架.json");
  capture::write_output(output, "{\"first\": 1}\n");
  EXPECT_EQ(read_file(output), "{\"first\": 1}\n");
  // The second text is shorter on purpose of the check: 3 bytes over 13. Writing over the old
  // bytes without cutting the file would leave 10 of them behind, and the comparison below would
  // show it.
  capture::write_output(output, "{}\n");
  EXPECT_EQ(read_file(output), "{}\n");
  // Compares the whole folder, so a temporary file left beside the output counts as a failure even
  // though the output itself is right.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{u8"车架.json"}));
}

TEST(CaptureOutputFile, RefusesALinkOrAFolderAndFailsWithoutItsFolder) {
  temp_dir dir;
  fs::create_directory(fs::u8path(dir.file("folder")));
  // Two kinds of error are kept apart here: an output path that is a folder is capture::refused,
  // while a folder that does not exist is capture::failed, found only on the attempt to write.
  EXPECT_THROW(capture::write_output(dir.file("folder"), "{}\n"),
               capture::refused);
  try {
    capture::write_output(dir.file("missing/out.json"), "{}\n");
    FAIL() << "written";
  } catch (const capture::failed& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
  }
  const std::string target = dir.file("target.json");
  write_file(target, "kept\n");
  std::error_code error;
  // The overload with an error code does not throw where links cannot be created, for instance on
  // Windows without the privilege. The link checks are then left out and the rest of the test
  // still counts.
  fs::create_symlink(fs::u8path(target), fs::u8path(dir.file("link.json")),
                     error);
  if (!error) {
    EXPECT_THROW(capture::write_output(dir.file("link.json"), "{}\n"),
                 capture::refused);
    // An unchanged target shows that the text was not written through the link before the refusal.
    EXPECT_EQ(read_file(target), "kept\n");
  }
  // "folder" and "target.json" make 2 names, the link a third if it could be created. Anything
  // more would be a leftover of the refused or failed writes, such as a newly made "missing"
  // folder.
  EXPECT_EQ(names_in(dir.path()).size(), error ? 2u : 3u);
}

// ---- the program ----------------------------------------------------------

class CaptureCommand : public ::testing::Test {
 protected:
  // Runs before each test, so every test has a password of its own. The file ends its line with CR
  // LF, which the program must strip; otherwise it would work with a password that differs from
  // password_.
  void SetUp() override {
    password_ = unique_password();
    write_file(password_file(), password_ + "\r\n");
  }

  // The program in the run's folder; DUDIV_SERVER_CHARSET reaches it only
  // through `env`.
  outcome run(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}) const {
    child_outcome child = run_child(capture_binary(), args, run_dir_.path(),
                                    {"DUDIV_SERVER_CHARSET"}, env);
    return {child.status, std::move(child.out), std::move(child.err)};
  }

  // A command line that captures the whole plant into `output`.
  std::vector<std::string> plant_line(const std::string& output,
                                      const std::string& user = "zhangwei") {
    // The plant's path must stay the last argument: the test that captures from a plant of its own
    // replaces it through back().
    std::vector<std::string> args = {"-u=" + user, "-pf=" + password_file()};
    args.insert(args.end(), kPlantTargets.begin(), kPlantTargets.end());
    args.insert(args.end(), kPlantReferences.begin(), kPlantReferences.end());
    args.insert(args.end(), {"--output", output, "--stand-in", plant_file()});
    return args;
  }

  // The password file lies outside the run's folder, which must hold no
  // trace of it.
  std::string password_file() const { return secrets_.file("password.txt"); }

  // Every file under the run's folder, by path.
  std::map<std::string, std::string> run_files() const {
    // Reads the files in full, at any depth. The keys are whole paths, so files of the same name
    // in different folders stay apart.
    std::map<std::string, std::string> files;
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::u8path(run_dir_.path()))) {
      // This test follows links, so a link to a file is listed with the contents of its target.
      // Folders are passed over.
      if (entry.is_regular_file())
        files[entry.path().u8string()] = read_file(entry.path().u8string());
    }
    return files;
  }

  // Searches both streams and the contents of every file that run_files() finds; file names are
  // not searched. The checks are not fatal, so one run reports all places that hold the password.
  // For a file only the path is printed.
  void expect_no_password(const outcome& o) const {
    EXPECT_EQ(o.out.find(password_), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find(password_), std::string::npos) << o.err;
    for (const auto& [path, text] : run_files())
      EXPECT_EQ(text.find(password_), std::string::npos) << path;
  }

  temp_dir secrets_;
  temp_dir run_dir_;
  std::string password_;
};

TEST_F(CaptureCommand, RefusedCommandLines) {
  const std::string out = run_dir_.file("out.json");
  const std::string pf = "-pf=" + password_file();
  fs::create_directory(fs::u8path(run_dir_.file("a-folder")));
  const std::vector<std::string> rest = {"--item", "BK-100/A",   "--output",
                                         out,      "--stand-in", plant_file()};
  auto line = [&](std::vector<std::string> head) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  // `named` is a text the one-line refusal must contain. Where an argument carries the password,
  // it is the part that may be shown: for "-pw=" followed by the password it is "-pw=", and for
  // "-p" run together with it "-p...". expect_no_password() then checks that the rest was left
  // out.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string named;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"nothing", {}, "-u=USER is required", {}},
      {"no user", line({pf}), "-u=", {}},
      {"no password", line({"-u=zhangwei"}), "-pf=FILE", {}},
      {"-u without =", line({"-u", "zhangwei", pf}), "-u=VALUE", {}},
      {"unknown option",
       line({"-u=zhangwei", pf, "--verbose"}),
       "--verbose",
       {}},
      {"unknown option holding a password",
       line({"-u=zhangwei", pf, "-pw=" + password_}),
       "-pw=",
       {}},
      {"-p run together with its value",
       line({"-u=zhangwei", "-p" + password_}),
       "-p...",
       {}},
      {"a password split from -p=",
       line({"-u=zhangwei", "-p=", password_}),
       "after -p=",
       {}},
      {"-p= and -pf= together",
       line({"-u=zhangwei", "-p=" + password_, pf}),
       "-p= and -pf= together",
       {}},
      {"the user twice",
       line({"-u=zhangwei", "-u=lina", pf}),
       "-u= given twice",
       {}},
      {"no slash in --item",
       {"-u=zhangwei", pf, "--item", "BK-100", "--output", out, "--stand-in",
        plant_file()},
       "'BK-100'",
       {}},
      {"no revision in --item",
       {"-u=zhangwei", pf, "--item=BK-100/", "--output", out, "--stand-in",
        plant_file()},
       "'BK-100/'",
       {}},
      {"no item in --item",
       {"-u=zhangwei", pf, "--item", "/A", "--output", out, "--stand-in",
        plant_file()},
       "'/A'",
       {}},
      {"no --item",
       {"-u=zhangwei", pf, "--output", out, "--stand-in", plant_file()},
       "--item",
       {}},
      {"--item without its value",
       {"-u=zhangwei", pf, "--output", out, "--stand-in", plant_file(),
        "--item"},
       "--item needs a value",
       {}},
      {"no --output",
       {"-u=zhangwei", pf, "--item", "BK-100/A", "--stand-in", plant_file()},
       "--output",
       {}},
      {"--output twice",
       line({"-u=zhangwei", pf, "--output", out}),
       "--output given twice",
       {}},
      {"--output a folder",
       {"-u=zhangwei", pf, "--item", "BK-100/A", "--output",
        run_dir_.file("a-folder"), "--stand-in", plant_file()},
       "a-folder",
       {}},
      {"no --stand-in",
       {"-u=zhangwei", pf, "--item", "BK-100/A", "--output", out},
       "--stand-in",
       {}},
      {"--stand-in missing",
       {"-u=zhangwei", pf, "--item", "BK-100/A", "--output", out, "--stand-in",
        run_dir_.file("no-such-plant.json")},
       "no-such-plant.json",
       {}},
      {"unknown handler",
       line({"-u=zhangwei", pf, "--handler", "zr_send_all"}),
       "'zr_send_all'",
       {}},
      {"a stray argument", line({"-u=zhangwei", pf, "plant"}), "'plant'", {}},
      {"missing password file",
       line({"-u=zhangwei", "-pf=" + secrets_.file("nothing.txt")}),
       "nothing.txt",
       {}},
      {"unknown character set",
       line({"-u=zhangwei", pf}),
       "DUDIV_SERVER_CHARSET",
       {{"DUDIV_SERVER_CHARSET", "latin1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const outcome o = run(c.args, c.env);
    // Status 2 stands for a refused command line; a well-formed one whose capture fails ends with
    // 1, as FailedCaptureWritesNoFixture expects.
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(lines(o.err), 1u) << o.err;
    // rfind with position 0 can match only at the start, so it gives 0 for a message with this
    // prefix and npos for any other.
    EXPECT_EQ(o.err.rfind("dudiv-capture: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    expect_no_password(o);
    // All cases share this path, and no case may create it. A file left by one would make the
    // following ones fail too.
    EXPECT_FALSE(fs::exists(fs::u8path(out)));
  }
  // The refusal of an unknown handler lists the names it takes.
  const outcome o = run(line({"-u=zhangwei", pf, "--handler", "x"}));
  EXPECT_NE(o.err.find("zr_routing_send_erp"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(u8"引用带更改通知单"), std::string::npos) << o.err;
}

TEST_F(CaptureCommand, HelpAndVersion) {
  const outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-pf=FILE"), std::string::npos);
  EXPECT_NE(help.out.find("--stand-in"), std::string::npos);
  // --version is answered although the line lacks the password, item and output that a capture
  // needs, so it must be handled before those are demanded.
  const outcome version = run({"-u=x", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "dudiv-capture " + std::string(DUDIV_VERSION) +
                             " (stand-in build)\n");
}

// The plant captured in both of the server's character sets: the fixture
// loads and `dudiv check` finds in it what it finds in the plant, it holds
// no credential, and the password is nowhere. The plant's staging database
// is a SQLite one of the test's own, reached through its data source, with
// the plant's staging user and password kept: the driver ignores them.
TEST_F(CaptureCommand, CapturesThePlantWithoutTraceOfThePassword) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  temp_dir staging;
  json plant = json::parse(read_file(plant_file()));
  db_info info = sqlite_db_info(staging.file("staging.db"));
  // Entries 2 and 3 are the user and the password. They are filled in so that the fixture has
  // something to lose: the capture must empty both, which would prove nothing if they were empty
  // already.
  info[2] = "erp";
  info[3] = "Demo-Only-7f3k";
  plant["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
  // The plant and its database lie outside the run's folder. Inside it, they would be found by
  // run_files() and break the check that only fixtures are there, and the staging password with
  // them.
  const std::string served = staging.file("plant.json");
  write_file(served, plant.dump());
  {
    const outcome ddl = run_dudiv(
        {"staging-ddl", served, "--dialect", "sqlite"}, run_dir_.path());
    ASSERT_EQ(ddl.status, 0) << ddl.err;
    // The connection lives in this block only, so it is closed before the programs below open the
    // same database.
    staging_db db(sqlite_db_info(staging.file("staging.db")));
    std::size_t begin = 0;
    // Cuts the output into statements at each ";\n". For "A;\nB;\n" the first end is 1 and gives
    // "A"; begin moves to 3, the next end is 4 and gives "B". begin has to be moved before the
    // next search, or the same end would be found again. Text after the last ";\n" is not run.
    for (std::size_t end = ddl.out.find(";\n"); end != std::string::npos;
         begin = end + 2, end = ddl.out.find(";\n", begin))
      ASSERT_TRUE(db.exec(ddl.out.substr(begin, end - begin)));
  }

  for (const char* charset : {"GBK", "UTF-8"}) {
    SCOPED_TRACE(charset);
    // The same setting goes to the capture and to both checks, so that a difference between the
    // checks cannot come from the character set.
    const std::map<std::string, std::string> env = {
        {"DUDIV_SERVER_CHARSET", charset}};
    // One file per character set, both starting with "plant-". In the second round the first
    // fixture is still in the folder, which the check of the names below allows for.
    const std::string output =
        run_dir_.file(std::string("plant-") + charset + ".json");
    std::vector<std::string> line = plant_line(output);
    line.back() = served;
    const outcome o = run(line, env);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("written " + output + ": ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find(" objects, "), std::string::npos) << o.out;
    expect_no_password(o);

    const std::string text = read_file(output);
    const json fixture = json::parse(text);
    const json& db_info = fixture.at("preferences").at("DuDivDbInfo");
    // Fatal, because the entries are read by index from a constant array, where an index past the
    // end is not caught. Emptied entries must keep their places, so the size stays 5.
    ASSERT_EQ(db_info.size(), 5u);
    EXPECT_EQ(db_info[2], "");
    EXPECT_EQ(db_info[3], "");
    // Searches the raw text as well, so the staging password may not turn up under any other key
    // either.
    EXPECT_EQ(text.find("Demo-Only-7f3k"), std::string::npos);
    // Nothing but the fixtures: no temporary file left beside them.
    for (const auto& [path, ignored] : run_files()) {
      EXPECT_EQ(fs::u8path(path).filename().u8string().rfind("plant-", 0), 0u)
          << path;
    }

    const outcome original = run_dudiv({"check", served}, run_dir_.path(), env);
    const outcome captured = run_dudiv({"check", output}, run_dir_.path(), env);
    // The plant has nothing to find.
    EXPECT_EQ(original.status, 0) << original.out << original.err;
    EXPECT_EQ(captured.status, original.status) << captured.err;
    // Compared byte for byte, though the two runs are given different paths. This holds only while
    // the output of `check` does not depend on the path of its file.
    EXPECT_EQ(captured.out, original.out);
  }
}

// A capture that fails writes nothing: the earlier file at --output stays
// as it was, and no other file appears.
TEST_F(CaptureCommand, FailedCaptureWritesNoFixture) {
  const std::string output = run_dir_.file("plant.json");
  // Each line is well formed; what is wrong shows only against the plant. The unknown item follows
  // one that exists, so a capture that has already found an object must still write nothing.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {"unknown user", plant_line(output, "nobody"), "'nobody'"},
      {"unknown item",
       {"-u=zhangwei", "-pf=" + password_file(), "--item", "BK-100/A", "--item",
        "BK-999/A", "--output", output, "--stand-in", plant_file()},
       "'BK-999/A'"},
      {"unknown reference",
       {"-u=zhangwei", "-pf=" + password_file(), "--item", "BK-100/A",
        "--reference", "no such drawing", "--output", output, "--stand-in",
        plant_file()},
       "'no such drawing'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so that a file damaged by one case is not carried into the next.
    write_file(output, "earlier\n");
    const outcome o = run(c.args);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(lines(o.err), 1u) << o.err;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    expect_no_password(o);
    EXPECT_EQ(read_file(output), "earlier\n");
    // Only the file at --output may be there: the password file lies in secrets_, and a temporary
    // file would make the count 2.
    EXPECT_EQ(run_files().size(), 1u);
  }
}

TEST_F(CaptureCommand, OutputThatIsALinkIsRefused) {
  const std::string target = run_dir_.file("elsewhere.json");
  const std::string link = run_dir_.file("plant.json");
  write_file(target, "kept\n");
  std::error_code error;
  fs::create_symlink(fs::u8path(target), fs::u8path(link), error);
#ifdef _WIN32
  // On Windows creating links may need a privilege, so the test is skipped there. Elsewhere an
  // error fails it at the assertion below.
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
#endif
  ASSERT_FALSE(error) << error.message();
  const outcome o = run(plant_line(link));
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_NE(o.err.find("plant.json"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("link"), std::string::npos) << o.err;
  // symlink_status looks at the link itself, where status would follow it. A link that was
  // replaced by a regular file would leave the target untouched and be noticed only here.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(fs::u8path(link))));
  EXPECT_EQ(read_file(target), "kept\n");
  expect_no_password(o);
}

}  // namespace
}  // namespace dudiv::testing
