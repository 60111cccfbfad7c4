// Approved runs: `dudiv run --save DIR` keeps a run as files, `--expect DIR`
// runs again and shows what changed against them, file by file, as unified
// diffs; and nothing but the report on standard output when standard error
// is no terminal. The built bin/dudiv as a child process, with a SQLite
// staging database.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/staging_env.h"
#include "support/test_platform.h"

namespace dudiv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kTables[] = {"PART_INFO_TABLE", "BOM_TABLE",
                               "PROCESS_INFO_TABLE"};

// The files a save of the plant's workflow writes, in run order.
const std::set<std::string> kPlantFiles = {"00-registration.txt",
                                           "01-zr_erp_user_judge.txt",
                                           "02-zr_erp_relation_judge.txt",
                                           "03-zr_stock_send_erp.txt",
                                           "04-zr_bom_send_erp.txt",
                                           "05-zr_routing_send_erp.txt",
                                           "06-zr_erp_send_email.txt",
                                           "07-zr_erp_invalid_email.txt",
                                           "sendMail.log",
                                           "testlog.log"};

// What a save writes beside them: the names of the files it wrote.
const char kManifest[] = "dudiv-manifest.txt";

// The plant's files and the manifest.
std::set<std::string> plant_folder() {
  std::set<std::string> names = kPlantFiles;
  names.insert(kManifest);
  return names;
}

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::u8path(dir)))
    names.insert(entry.path().filename().u8string());
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// A diff output split per file: the name after "+++ run/" (or after
// "--- DIR/" for a file the run no longer writes) and the file's lines.
std::map<std::string, std::vector<std::string>> diff_per_file(
    const std::string& out) {
  std::map<std::string, std::vector<std::string>> files;
  std::string current;
  const std::vector<std::string> lines = lines_of(out);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].rfind("--- ", 0) == 0 && k + 1 < lines.size() &&
        lines[k + 1].rfind("+++ ", 0) == 0) {
      const std::string& to = lines[k + 1];
      current = to == "+++ /dev/null"
                    ? fs::u8path(lines[k].substr(4)).filename().u8string()
                    : to.substr(std::string("+++ run/").size());
    }
    files[current].push_back(lines[k]);
  }
  return files;
}

// The changed lines of one file's diff, without the "---"/"+++" headers.
std::vector<std::string> changed_lines(const std::vector<std::string>& diff) {
  std::vector<std::string> changed;
  for (std::size_t k = 2; k < diff.size(); ++k) {
    if (!diff[k].empty() && (diff[k][0] == '-' || diff[k][0] == '+'))
      changed.push_back(diff[k]);
  }
  return changed;
}

std::string trimmed(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ', 1);
  return first == std::string::npos ? "" : line.substr(first);
}

// Until the clock has passed into the next second, which gives the next
// transfer another batch id than the last one.
void wait_for_next_second() {
  const std::time_t now = std::time(nullptr);
  while (std::time(nullptr) == now)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class DudivSave : public ::testing::Test {
 protected:
  void SetUp() override {
    DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
    plant_ = json::parse(
        read_file(std::string(DUDIV_SOURCE_DIR) + "/examples/plant.json"));
    plant_["preferences"]["DuDivDbInfo"] =
        json::parse(db_info_json(sqlite_db_info(database())));
  }

  std::string database() const { return dir_.file("staging.db"); }

  // The staging tables of `doc`'s mappings, made anew.
  void create_tables(const json& doc) {
    outcome ddl =
        run({"staging-ddl", fixture(doc, "ddl.json"), "--dialect", "sqlite"});
    ASSERT_EQ(ddl.status, 0) << ddl.err;
    staging_db db(sqlite_db_info(database()));
    for (const char* table : kTables) db.drop_table(table);
    std::size_t begin = 0;
    for (std::size_t end = ddl.out.find(";\n"); end != std::string::npos;
         begin = end + 2, end = ddl.out.find(";\n", begin))
      ASSERT_TRUE(db.exec(ddl.out.substr(begin, end - begin)));
  }

  std::string fixture(const json& doc, const std::string& name) {
    const std::string path = dir_.file(name);
    write_file(path, doc.dump());
    return path;
  }

  // Runs the command in the test's folder, each run with logs of its own.
  outcome run(std::vector<std::string> args) {
    if (!args.empty() && args[0] == "run") {
      args.insert(args.end(),
                  {"--out", dir_.file("out-" + std::to_string(++runs_))});
    }
    return run_dudiv(args, dir_.path());
  }

  outcome save(const json& doc, const std::string& dir) {
    return run({"run", fixture(doc, "saved.json"), "--save", dir});
  }
  outcome expect(const json& doc, const std::string& dir,
                 std::vector<std::string> more = {}) {
    std::vector<std::string> args{"run", fixture(doc, "expected.json"),
                                  "--expect", dir};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }

  temp_dir dir_;
  json plant_;
  int runs_ = 0;
};

// The plant saved, then run again a second later: other batch ids in the
// database, the same files.
TEST_F(DudivSave, SavedPlantMatchesItsNextRun) {
  create_tables(plant_);
  const std::string approved = dir_.file("approved");
  outcome saved = save(plant_, approved);
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.err, "");
  EXPECT_NE(saved.out.find("\nSaved\n  folder: " + as_shown(approved) +
                           "\n  files: 10\n"),
            std::string::npos)
      << saved.out;
  EXPECT_EQ(files_in(approved), plant_folder());
  std::string listed;
  for (const std::string& name : kPlantFiles) listed += name + "\n";
  const std::string manifest = read_file(approved + "/" + kManifest);
  EXPECT_NE(manifest.find("\n00-registration.txt\n"), std::string::npos);
  EXPECT_EQ(manifest.substr(manifest.find("00-registration.txt")), listed);

  wait_for_next_second();
  outcome again = expect(plant_, approved);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "matches " + approved + "\n");
  EXPECT_EQ(again.err, "");

  staging_db db(sqlite_db_info(database()));
  // At least one id per run: a run that crosses a second (a loaded
  // machine) gives its transfer calls ids of their own.
  const std::vector<text_row> ids =
      db.rows("select distinct batch_id from PART_INFO_TABLE");
  ASSERT_GE(ids.size(), 2u);
  std::map<std::string, std::string> files;
  for (const std::string& name : kPlantFiles)
    files[name] = read_file(approved + "/" + name);
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    for (const text_row& id : ids)
      EXPECT_EQ(text.find(*id[0]), std::string::npos);
    EXPECT_EQ(text.find(dir_.file("out-1")), std::string::npos);
    EXPECT_EQ(text.find(as_shown(dir_.file("out-1"))), std::string::npos);
#ifndef _WIN32
    // Under Wine the catalog is a Linux path, which no Windows folder of
    // the command's names.
    EXPECT_EQ(text.find(dir_.path()), std::string::npos);
#endif
  }
  // Each transfer call's batch id by a placeholder of its own, in the
  // rows and the statements of the log alike.
  EXPECT_NE(files["03-zr_stock_send_erp.txt"].find(
                "  batch ids: <batch-1>\n  inserts: 3\n"),
            std::string::npos);
  EXPECT_NE(
      files["04-zr_bom_send_erp.txt"].find("\n      batch_id: <batch-2>\n"),
      std::string::npos);
  // Each row by its table and first mapped value.
  EXPECT_NE(files["04-zr_bom_send_erp.txt"].find(
                "\n    row: PART_INFO_TABLE ITEM_CODE="),
            std::string::npos);
  EXPECT_NE(files["testlog.log"].find("batch_id:<batch-1>\ninsert sql:"),
            std::string::npos);
  EXPECT_NE(files["testlog.log"].find("values('<batch-3>','0','GY-200'"),
            std::string::npos);
  // Tags by the user they stand for; the library by its name, as on the
  // other platform.
  EXPECT_NE(files["sendMail.log"].find(
                "att_count:3\nuser:<user lina>\nuser:<user zhangwei>\n"),
            std::string::npos)
      << files["sendMail.log"];
  EXPECT_EQ(files["00-registration.txt"].rfind("library: duDiv\n", 0), 0u);
  EXPECT_NE(files["01-zr_erp_user_judge.txt"].find(
                "handler: 对象拥有所有权\nkind: rule\ndecision: 2 (go on)\n"),
            std::string::npos);
}

// The plant's approved run checked in beside the sources, saved by the
// Linux build into a private SQLite database: this build's run of the
// example matches it. The Windows build runs this under Wine, so a run
// saved on Linux is seen to compare equal on Windows. The comparison only
// reads the folder; its files stay as they were.
TEST_F(DudivSave, CheckedInPlantRunMatches) {
  const std::string approved =
      std::string(DUDIV_SOURCE_DIR) + "/tests/data/approved/plant";
  std::map<std::string, std::string> before;
  for (const std::string& name : files_in(approved))
    before[name] = read_file(approved + "/" + name);
  ASSERT_EQ(before.count(kManifest), 1u) << approved;

#ifdef _WIN32
  // Under Wine the Linux SQLite driver takes the database's Windows path
  // for a file name of the folder the command runs in: a name holding
  // backslashes, which no Windows program can remove and which keeps the
  // test's folder from ever being removed. The command runs beside it, in
  // the folder scripts/test removes when it ends.
  const std::string cwd =
      fs::u8path(dir_.path()).parent_path().generic_u8string();
#else
  const std::string cwd = dir_.path();
#endif
  const outcome o =
      run_dudiv({"run", std::string(DUDIV_SOURCE_DIR) + "/examples/plant.json",
                 "--staging", "sqlite:" + dir_.file("staging.db"), "--out",
                 dir_.file("out"), "--expect", approved},
                cwd);
  DUDIV_REQUIRE(
      o.err.find("--staging needs the SQLite ODBC driver") == std::string::npos,
      "the SQLite ODBC driver of --staging");
  std::map<std::string, std::string> after;
  for (const std::string& name : files_in(approved))
    after[name] = read_file(approved + "/" + name);
  EXPECT_EQ(after, before);

  ASSERT_EQ(o.status, 0)
      << "the run differs from the approved one as shown below; when the "
         "change is meant, save it anew (docs/commands.md, \"Approved "
         "runs\")\n"
      << o.out << o.err;
  EXPECT_EQ(o.out, "matches " + approved + "\n");
  EXPECT_EQ(o.err, "");
}

// One mapping value changed: the changed lines are that column's, in the
// two transfers that write it and in the log, and no other file differs.
TEST_F(DudivSave, OneChangedMappingValueShowsAsItsColumnOnly) {
  create_tables(plant_);
  const std::string approved = dir_.file("approved");
  ASSERT_EQ(save(plant_, approved).status, 0);

  json changed = plant_;
  for (json& value : changed["preferences"]["DuDivMapping"]) {
    if (value == "M.zr3_gg=ITEM_SPEC") value = "M.zr3_dw=ITEM_SPEC";
  }
  ASSERT_NE(changed, plant_);
  outcome o = expect(changed, approved);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "");

  const auto files = diff_per_file(o.out);
  std::set<std::string> names;
  for (const auto& [name, diff] : files) names.insert(name);
  EXPECT_EQ(names,
            (std::set<std::string>{"03-zr_stock_send_erp.txt",
                                   "04-zr_bom_send_erp.txt", "testlog.log"}));
  for (const char* name :
       {"03-zr_stock_send_erp.txt", "04-zr_bom_send_erp.txt"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string>& diff = files.at(name);
    ASSERT_GE(diff.size(), 3u);
    EXPECT_EQ(diff[0], "--- " + approved + "/" + name);
    EXPECT_EQ(diff[1], std::string("+++ run/") + name);
    // Three lines of context either side of the one changed line.
    EXPECT_EQ(diff[2].rfind("@@ -", 0), 0u) << diff[2];
    ASSERT_GE(diff.size(), 11u);
    for (std::size_t k : {3, 4, 5, 8, 9, 10}) EXPECT_EQ(diff[k][0], ' ');
    EXPECT_EQ(diff[6][0], '-');
    EXPECT_EQ(diff[7][0], '+');
    const std::vector<std::string> changed_lines_of = changed_lines(diff);
    for (const std::string& line : changed_lines_of)
      EXPECT_EQ(trimmed(line).rfind("ITEM_SPEC:", 0), 0u) << line;
  }
  const std::vector<std::string> stock =
      changed_lines(files.at("03-zr_stock_send_erp.txt"));
  EXPECT_EQ(stock, (std::vector<std::string>{"-      ITEM_SPEC: 26英寸 城市款",
                                             "+      ITEM_SPEC: 辆"}));
  for (const std::string& line : changed_lines(files.at("testlog.log"))) {
    const bool about_column = line.find("zr3_gg") != std::string::npos ||
                              line.find("zr3_dw") != std::string::npos ||
                              line.rfind(
                                  "insert sql:insert into "
                                  "PART_INFO_TABLE(",
                                  1) == 1;
    EXPECT_TRUE(about_column) << line;
  }

  // The same differences as JSON.
  o = expect(changed, approved, {"--json"});
  EXPECT_EQ(o.status, 1) << o.err;
  const json doc = json::parse(o.out);
  EXPECT_EQ(doc["matches"], false);
  ASSERT_EQ(doc["files"].size(), 3u);
  EXPECT_EQ(doc["files"][0]["file"], "03-zr_stock_send_erp.txt");
  std::string joined;
  for (const std::string& line : files.at("03-zr_stock_send_erp.txt"))
    joined += line + "\n";
  EXPECT_EQ(doc["files"][0]["diff"], joined);
  o = expect(plant_, approved, {"--json"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(json::parse(o.out), json::parse(R"({"matches": true,
                                                "files": []})"));
}

// A changed console line of one handler shows in that handler's file and
// nowhere else: the BOM view lookup of one target fails, and the server's
// text for that status changes.
TEST_F(DudivSave, ChangedConsoleShowsInItsHandlersFileOnly) {
  create_tables(plant_);
  json doc = plant_;
  doc["faults"] = json::parse(R"([{"call": "ITEM_rev_list_bom_view_revs",
                                   "object": "frame-routing-A",
                                   "status": 46001}])");
  doc["error_texts"] = {{"46001", "The BOM view could not be read."}};
  const std::string approved = dir_.file("approved");
  ASSERT_EQ(save(doc, approved).status, 0);
  EXPECT_NE(read_file(approved + "/04-zr_bom_send_erp.txt")
                .find("console:\n   ITEM_rev_list_bom_view_revs("),
            std::string::npos);

  doc["error_texts"] = {{"46001", "The BOM view is locked."}};
  outcome o = expect(doc, approved);
  EXPECT_EQ(o.status, 1) << o.err;
  const auto files = diff_per_file(o.out);
  ASSERT_EQ(files.size(), 1u) << o.out;
  ASSERT_EQ(files.begin()->first, "04-zr_bom_send_erp.txt");
  EXPECT_EQ(changed_lines(files.begin()->second),
            (std::vector<std::string>{
                "-    Teamcenter ERROR: [The BOM view could not be read.]",
                "+    Teamcenter ERROR: [The BOM view is locked.]"}));
}

// A file missing on either side shows as a diff against /dev/null; files
// that no save wrote are neither compared nor touched, and a new save
// removes only the files of an earlier one: a handler run no longer.
TEST_F(DudivSave, MissingFilesOnEitherSide) {
  create_tables(plant_);
  const std::string approved = dir_.file("approved");
  json longer = plant_;
  longer["workflow"]["handlers"].push_back("zr_erp_invalid_email");
  ASSERT_EQ(save(longer, approved).status, 0);
  const std::string retired =
      read_file(approved + "/08-zr_erp_invalid_email.txt");
  ASSERT_NE(retired, "");
  ASSERT_EQ(save(plant_, approved).status, 0);
  ASSERT_EQ(save(longer, approved).status, 0);
  const std::string routing =
      read_file(approved + "/05-zr_routing_send_erp.txt");
  fs::remove(fs::u8path(approved + "/05-zr_routing_send_erp.txt"));
  write_file(approved + "/09-notes.txt", "handler: written by hand\n");
  write_file(approved + "/README.md", "approved by the ERP team\n");

  outcome o = expect(plant_, approved);
  EXPECT_EQ(o.status, 1) << o.err;
  std::string added =
      "--- /dev/null\n+++ run/05-zr_routing_send_erp.txt\n@@ -0,0 +1," +
      std::to_string(lines_of(routing).size()) + " @@\n";
  for (const std::string& line : lines_of(routing)) added += "+" + line + "\n";
  std::string removed = "--- " + approved +
                        "/08-zr_erp_invalid_email.txt\n+++ /dev/null\n"
                        "@@ -1," +
                        std::to_string(lines_of(retired).size()) + " +0,0 @@\n";
  for (const std::string& line : lines_of(retired))
    removed += "-" + line + "\n";
  EXPECT_EQ(o.out, added + removed);

  outcome saved = save(plant_, approved);
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(saved.out.find("  removed: 08-zr_erp_invalid_email.txt\n"),
            std::string::npos)
      << saved.out;
  std::set<std::string> kept = plant_folder();
  kept.insert("README.md");
  kept.insert("09-notes.txt");
  EXPECT_EQ(files_in(approved), kept);
  EXPECT_EQ(read_file(approved + "/README.md"), "approved by the ERP team\n");
  EXPECT_EQ(read_file(approved + "/09-notes.txt"),
            "handler: written by hand\n");
  EXPECT_EQ(expect(plant_, approved).status, 0);
}

// A folder saved before saves listed their files (it has no manifest): its
// files of a saved name are taken as the save's, once, and the manifest
// written. A folder no save wrote keeps its files: a save that would
// replace one is refused, and changes nothing.
TEST_F(DudivSave, OnlyTheFilesOfAnEarlierSaveAreReplacedOrRemoved) {
  create_tables(plant_);
  const std::string approved = dir_.file("approved");
  json longer = plant_;
  longer["workflow"]["handlers"].push_back("zr_erp_invalid_email");
  ASSERT_EQ(save(longer, approved).status, 0);
  fs::remove(fs::u8path(approved + "/" + kManifest));
  outcome saved = save(plant_, approved);
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(saved.out.find("  removed: 08-zr_erp_invalid_email.txt\n"),
            std::string::npos)
      << saved.out;
  EXPECT_EQ(files_in(approved), plant_folder());
  EXPECT_EQ(expect(plant_, approved).status, 0);

  // A folder of other files: a real transfer log, a note of a saved name.
  const std::string other = dir_.file("other");
  fs::create_directories(fs::u8path(other));
  write_file(other + "/testlog.log", "start\nend");
  write_file(other + "/01-notes.txt", "by hand\n");
  saved = save(plant_, other);
  EXPECT_EQ(saved.status, 1);
  EXPECT_NE(saved.err.find("testlog.log"), std::string::npos) << saved.err;
  EXPECT_EQ(files_in(other),
            (std::set<std::string>{"01-notes.txt", "testlog.log"}));
  EXPECT_EQ(read_file(other + "/testlog.log"), "start\nend");
  EXPECT_EQ(read_file(other + "/01-notes.txt"), "by hand\n");
}

// Refused before anything runs: no report, no output folder, one line.
TEST_F(DudivSave, RefusedFolders) {
  const std::string file = dir_.file("a-file");
  write_file(file, "not a folder\n");
  const std::string quickstart =
      std::string(DUDIV_SOURCE_DIR) + "/examples/quickstart.json";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> named;
  } cases[] = {
      {"--save into a file", {"--save", file}, {"--save", file}},
      {"--expect of a file", {"--expect", file}, {"--expect", file}},
      {"--expect of no folder",
       {"--expect", dir_.file("none")},
       {"--expect", dir_.file("none")}},
      {"--save and --expect",
       {"--save", dir_.file("a"), "--expect", dir_.file("b")},
       {"--save", "--expect"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"run", quickstart};
    args.insert(args.end(), c.args.begin(), c.args.end());
    outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    for (const std::string& name : c.named)
      EXPECT_NE(o.err.find(name), std::string::npos) << o.err;
    EXPECT_FALSE(
        fs::exists(fs::u8path(dir_.file("out-" + std::to_string(runs_)))));
  }
  EXPECT_EQ(read_file(file), "not a folder\n");
  EXPECT_FALSE(fs::exists(fs::u8path(dir_.file("a"))));
}

// The logs never go into the approved folder, which they would append to:
// --out equal to or inside the --save or --expect folder, or no --out in a
// run from inside it, is refused before anything runs.
TEST_F(DudivSave, LogsInsideTheApprovedFolderAreRefused) {
  create_tables(plant_);
  const std::string approved = dir_.file("approved");
  ASSERT_EQ(save(plant_, approved).status, 0);
  std::map<std::string, std::string> before;
  for (const std::string& name : files_in(approved))
    before[name] = read_file(approved + "/" + name);
  const std::string path = fixture(plant_, "plant.json");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string cwd;
  } cases[] = {
      {"--out is the --save folder",
       {"--save", approved, "--out", approved},
       dir_.path()},
      {"--out inside the --save folder",
       {"--save", approved, "--out", approved + "/logs"},
       dir_.path()},
      {"--out is the --expect folder",
       {"--expect", approved, "--out", approved + "/."},
       dir_.path()},
      {"no --out, run in the --expect folder", {"--expect", "."}, approved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"run", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const outcome o = run_dudiv(args, c.cwd);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find("inside the"), std::string::npos) << o.err;
    std::map<std::string, std::string> after;
    for (const std::string& name : files_in(approved))
      after[name] = read_file(approved + "/" + name);
    EXPECT_EQ(after, before);
  }
}

#ifndef _WIN32
// No file is written or read through a link: a folder that is one, or
// holds one (of a saved name or any other), is refused, naming it, before
// anything runs, and what the link names stays as it was and is never
// shown. (Under Wine a Linux link is no Windows reparse point; the Windows
// build refuses reparse points the same way.)
TEST_F(DudivSave, FoldersWithLinksAreRefused) {
  create_tables(plant_);
  const std::string approved = dir_.file("approved");
  ASSERT_EQ(save(plant_, approved).status, 0);
  const std::string target = dir_.file("elsewhere.txt");
  const std::string secret = "not to be overwritten or shown\n";
  const struct {
    const char* what;
    std::string link;    // made in the approved folder, naming `target`
    std::string option;  // --save or --expect
    std::string folder;  // the option's folder
    std::string named;   // what the refusal names
  } cases[] = {
      {"a saved file is a link", "03-zr_stock_send_erp.txt", "--save", approved,
       "03-zr_stock_send_erp.txt"},
      {"the log is a link", "testlog.log", "--save", approved, "testlog.log"},
      {"a link of another name", "notes", "--expect", approved, "notes"},
      {"a saved file is a link, compared", "sendMail.log", "--expect", approved,
       "sendMail.log"},
      {"the folder is a link", "", "--save", dir_.file("approved-link"),
       "approved-link"},
      {"the folder is a link, named with a slash", "", "--expect",
       dir_.file("approved-link") + "/", "approved-link"},
  };
  fs::create_directory_symlink(fs::u8path(approved),
                               fs::u8path(dir_.file("approved-link")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(target, secret);
    const std::string link = approved + "/" + c.link;
    std::string kept;
    if (!c.link.empty()) {
      kept = read_file(link);
      fs::remove(fs::u8path(link));
      fs::create_symlink(fs::u8path(target), fs::u8path(link));
    }
    const outcome o =
        run({"run", fixture(plant_, "plant.json"), c.option, c.folder});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("link"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(secret.substr(0, 10)), std::string::npos);
    EXPECT_EQ(read_file(target), secret);
    if (!c.link.empty()) {
      fs::remove(fs::u8path(link));
      if (c.link != "notes") write_file(link, kept);
    }
  }
  EXPECT_EQ(expect(plant_, approved).status, 0);
}

// A save that runs out of room (a size-limited tmpfs) fails and leaves the
// earlier approved run whole: every file as it was, no temporary file
// beside them, and a run of the earlier fixture still matches it.
TEST_F(DudivSave, FullDiskLeavesTheEarlierRunWhole) {
  const std::string disk = dir_.file("disk");
  fs::create_directories(fs::u8path(disk));
  const child_outcome mounted =
      run_child("/bin/mount", {"-t", "tmpfs", "-o", "size=512k", "tmpfs", disk},
                dir_.path(), {}, {});
  DUDIV_REQUIRE(mounted.status == 0,
                "root, to mount a size-limited tmpfs (" + mounted.err + ")");
  struct unmount {
    std::string disk;
    ~unmount() { run_child("/bin/umount", {disk}, "/", {}, {}); }
  } unmount_at_end{disk};

  create_tables(plant_);
  const std::string approved = disk + "/approved";
  ASSERT_EQ(save(plant_, approved).status, 0);
  std::map<std::string, std::string> before;
  for (const std::string& name : files_in(approved))
    before[name] = read_file(approved + "/" + name);
  // The disk full but for a few bytes.
  {
    std::ofstream filler(disk + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  json changed = plant_;
  for (json& value : changed["preferences"]["DuDivMapping"]) {
    if (value == "M.zr3_gg=ITEM_SPEC") value = "M.zr3_dw=ITEM_SPEC";
  }
  const outcome o = save(changed, approved);
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_NE(o.err.find("cannot write"), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;

  std::map<std::string, std::string> after;
  for (const std::string& name : files_in(approved))
    after[name] = read_file(approved + "/" + name);
  EXPECT_EQ(after, before);
  fs::remove(fs::u8path(disk + "/filler"));
  const outcome again = expect(plant_, approved);
  EXPECT_EQ(again.status, 0) << again.out;
}
#endif

// A value with a line break (and an escape sequence) stays on its line in
// every saved file: a row value, a mail subject, the log's statement.
TEST_F(DudivSave, ValuesCannotForgeALine) {
  staging_db db(sqlite_db_info(database()));
  db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE", "ITEM_NAME"});
  json doc = json::parse(R"({
    "login": "zhangsan", "users": ["zhangsan"],
    "preferences": { "DuDivMapping": ["I.item_id=ITEM_CODE",
                                      "I.object_name=ITEM_NAME"],
                     "DuDivMailReceiver": ["zhangsan"] },
    "objects": {
      "bracket": { "class": "Item",
                   "props": { "item_id": "P-100",
                              "object_name": "支架\nforged: yes\u001b[31m" } },
      "bracket-A": { "class": "PartRevision", "item": "bracket",
                     "owner": "zhangsan",
                     "props": { "item_revision_id": "A",
                                "object_string": "P-100/A;1-支\n架" } }
    },
    "workflow": { "targets": ["bracket-A"],
                  "handlers": ["zr_stock_send_erp", "zr_erp_invalid_email"] }
  })");
  doc["preferences"]["DuDivDbInfo"] =
      json::parse(db_info_json(sqlite_db_info(database())));
  const std::string approved = dir_.file("approved");
  outcome o = save(doc, approved);
  ASSERT_EQ(o.status, 0) << o.err;

  const std::string stock = read_file(approved + "/01-zr_stock_send_erp.txt");
  EXPECT_NE(stock.find("\n      ITEM_NAME: 支架\\nforged: yes\\x1B[31m\n"),
            std::string::npos)
      << stock;
  const std::string mail = read_file(approved + "/02-zr_erp_invalid_email.txt");
  EXPECT_NE(mail.find("\n    subject: P-100/A;1-支\\n架(ERP传递)\n"),
            std::string::npos)
      << mail;
  for (const std::string& name : files_in(approved)) {
    SCOPED_TRACE(name);
    for (const std::string& line : lines_of(read_file(approved + "/" + name))) {
      EXPECT_NE(line.rfind("forged", 0), 0u) << line;
      EXPECT_EQ(line.rfind("架", 0), std::string::npos) << line;
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
  }
  EXPECT_EQ(expect(doc, approved).status, 0);
}

// A long transfer with standard error in a pipe: no progress line, nothing
// at all on standard error. (On a terminal, a run past two seconds shows
// one; this run takes about twice that long into SQLite here.)
TEST_F(DudivSave, NoProgressWhenStandardErrorIsNoTerminal) {
  staging_db db(sqlite_db_info(database()));
  db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  json doc = {
      {"login", "zhangsan"},
      {"users", {"zhangsan"}},
      {"preferences",
       {{"DuDivMapping", {"I.item_id=ITEM_CODE"}},
        {"DuDivDbInfo",
         json::parse(db_info_json(sqlite_db_info(database())))}}},
      {"objects", json::object()},
      {"workflow",
       {{"targets", json::array()}, {"handlers", {"zr_stock_send_erp"}}}}};
  const int parts = 3000;
  for (int k = 0; k < parts; ++k) {
    const std::string n = std::to_string(k);
    doc["objects"]["item" + n] = {{"class", "Item"},
                                  {"props", {{"item_id", "P-" + n}}}};
    doc["objects"]["rev" + n] = {{"class", "PartRevision"},
                                 {"item", "item" + n},
                                 {"props", {{"item_revision_id", "A"}}}};
    doc["workflow"]["targets"].push_back("rev" + n);
  }
  outcome o = run({"run", fixture(doc, "long.json"), "--json"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(json::parse(o.out)["runs"][0]["inserts"], parts);
}

}  // namespace
}  // namespace dudiv::testing
