// scripts/demo as a newcomer runs it, on the built tree (no install, no
// build): the example plant through every handler into a fresh SQLite
// staging database, and nothing written outside the demo's folder.
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace dudiv::testing {
namespace {

namespace fs = std::filesystem;

// The password of the plant's DuDivDbInfo.
constexpr char kPlantPassword[] = "Demo-Only-7f3k";

std::string binary_dir() {
  const char* dir = std::getenv("DUDIV_BINARY_DIR");
  return dir != nullptr && *dir != '\0' ? dir : DUDIV_BINARY_DIR;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool sqlite_cli_available() {
  return std::system("command -v sqlite3 >/dev/null 2>&1") == 0;
}

bool sqlite_driver_available() {
  glob_t found{};
  bool any =
      ::glob("/usr/lib/*/odbc/libsqlite3odbc.so", 0, nullptr, &found) == 0 ||
      fs::exists("/usr/lib/odbc/libsqlite3odbc.so") ||
      fs::exists("/usr/local/lib/odbc/libsqlite3odbc.so");
  globfree(&found);
  return any;
}

// Every path under `root`, relative to it; top-level entries named in
// `skipped` (and everything below them) are left out.
// gcc's own temporary files ("ccAbC123.s"), which a build beside the test
// may keep for longer than a moment.
bool is_compiler_temp(const std::string& name) {
  static const char* const kEndings[] = {".s",  ".o",  ".c",
                                         ".ld", ".le", ".res"};
  if (name.size() < 9 || name.compare(0, 2, "cc") != 0) return false;
  for (const char* ending : kEndings) {
    std::string e(ending);
    if (name.size() == 8 + e.size() && name.compare(8, e.size(), e) == 0)
      return true;
  }
  return false;
}

std::set<std::string> listing(const fs::path& root,
                              const std::set<std::string>& skipped_prefixes,
                              bool recursive) {
  std::set<std::string> paths;
  std::error_code error;
  auto skipped = [&](const fs::path& relative) {
    std::string top = relative.begin()->string();
    for (const std::string& prefix : skipped_prefixes) {
      if (top.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  if (!recursive) {
    for (const auto& entry : fs::directory_iterator(root, error)) {
      fs::path relative = entry.path().lexically_relative(root);
      if (!skipped(relative)) paths.insert(relative.string());
    }
    return paths;
  }
  fs::recursive_directory_iterator it(
      root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    fs::path relative = it->path().lexically_relative(root);
    if (skipped(relative)) {
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    paths.insert(relative.string());
  }
  return paths;
}

std::vector<std::string> added(const std::set<std::string>& before,
                               const std::set<std::string>& after) {
  std::vector<std::string> out;
  for (const std::string& p : after) {
    if (before.count(p) == 0) out.push_back(p);
  }
  return out;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += "\n  " + t;
  return out;
}

struct demo_run {
  int status = -1;
  std::string out;
  std::string err;
};

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    DUDIV_REQUIRE(sqlite_cli_available(), "the sqlite3 command");
    DUDIV_REQUIRE(sqlite_driver_available(),
                  "the SQLite ODBC driver (libsqliteodbc)");
    out_ = dir_.file("out");
  }

  // Runs scripts/demo with OUT_DIR `out` from the test's folder.
  demo_run run(const std::string& out) {
    const std::string stdout_file = dir_.file("stdout");
    const std::string stderr_file = dir_.file("stderr");
    std::string command =
        "cd " + quoted(dir_.path()) +
        " && DUDIV_DEMO_NO_SETUP=1 DUDIV_BUILD_DIR=" + quoted(binary_dir()) +
        " bash " + quoted(std::string(DUDIV_SOURCE_DIR) + "/scripts/demo") +
        " " + quoted(out) + " </dev/null >" + quoted(stdout_file) + " 2>" +
        quoted(stderr_file);
    int raw = std::system(command.c_str());
    demo_run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(stdout_file);
    r.err = read_file(stderr_file);
    fs::remove(stdout_file);
    fs::remove(stderr_file);
    return r;
  }

  // One value from the demo's staging database, through the sqlite3
  // command (UTF-8).
  std::string query(const std::string& sql) {
    const std::string result = dir_.file("query");
    std::string command = "sqlite3 " + quoted(out_ + "/staging.db") + " " +
                          quoted(sql) + " >" + quoted(result) + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0)
        << sql << ": " << read_file(result);
    std::string text = read_file(result);
    fs::remove(result);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  temp_dir dir_;
  std::string out_;
};

TEST_F(Demo, RunsEveryHandlerOnThePlant) {
  demo_run r = run(out_);
  ASSERT_EQ(r.status, 0) << r.err;
  // The plant's preferences fit its staging tables.
  EXPECT_NE(
      r.out.find("== dudiv check examples/plant.json\n  dudiv check: the "
                 "server's character set is taken as GBK\n  nothing found\n"),
      std::string::npos)
      << r.out;

  struct expected {
    const char* heading;  // UTF-8, as dudiv run shows it
    const char* outcome;
  };
  const expected handlers[] = {
      {"对象拥有所有权 (rule)", "decision: 2 (go on)"},
      {"引用带更改通知单 (rule)", "decision: 2 (go on)"},
      {"zr_stock_send_erp (action)", "result: 0"},
      {"zr_bom_send_erp (action)", "result: 0"},
      {"zr_routing_send_erp (action)", "result: 0"},
      {"zr_erp_send_email (action)", "result: 0"},
      {"zr_erp_invalid_email (action)", "result: 0"},
  };
  for (const expected& h : handlers) {
    std::string shown =
        std::string("\n") + h.heading + "\n  " + h.outcome + "\n";
    EXPECT_NE(r.out.find(shown), std::string::npos) << h.heading << "\n"
                                                    << r.out;
  }

  // Each transfer ran to its own last log text, and every statement went in.
  std::string log = read_file(out_ + "/testlog.log");
  for (const char* end : {"end", "end111", "end1"}) {
    EXPECT_NE(log.find(end), std::string::npos) << end;
  }
  EXPECT_EQ(log.find("insert sql error"), std::string::npos) << utf8(log);
  EXPECT_EQ(log.find("insert error"), std::string::npos) << utf8(log);
  EXPECT_EQ(log.find("insert sql skipped"), std::string::npos) << utf8(log);

  std::string mail_log = read_file(out_ + "/sendMail.log");
  // One notice mail, the change notice's, to both receivers.
  const std::string head = "start\nload pref success\natt_count:3\nuser:";
  const std::string tail = "send success\nend";
  EXPECT_EQ(mail_log.compare(0, head.size(), head), 0) << mail_log;
  ASSERT_GE(mail_log.size(), tail.size());
  EXPECT_EQ(mail_log.substr(mail_log.size() - tail.size()), tail) << mail_log;
  EXPECT_EQ(mail_log.find("send success"), mail_log.rfind("send success"));
}

TEST_F(Demo, FillsTheThreeStagingTables) {
  ASSERT_EQ(run(out_).status, 0);

  // The item master rows of the three targets, then the BOM walk's nine
  // distinct revisions; the nine BOM rows; the four operations.
  EXPECT_EQ(query("select count(*) from PART_INFO_TABLE"), "12");
  EXPECT_EQ(query("select count(*) from BOM_TABLE"), "9");
  EXPECT_EQ(query("select count(*) from PROCESS_INFO_TABLE"), "4");

  // Chinese text arrives as it was, and the ERP codes stand in for the
  // material issue and supply types.
  EXPECT_EQ(
      query("select ITEM_NAME || '|' || LLFS || '|' || GYLX || '|' || DEPT "
            "from PART_INFO_TABLE where ITEM_CODE = 'WH-400'"),
      "车轮总成|1|3|装配车间");
  EXPECT_EQ(
      query("select CHILD_CODES || '|' || CHILD_REVS || '|' || CHILD_DEPTS "
            "|| '|' || CHILD_QTYS from BOM_TABLE where PARENT_CODE = 'BK-100'"),
      "FR-200,FK-300,WH-400,WH-400,BT-900|A,A,B,B,A|HJ,HJ,ZP,ZP,WG|1,1,1,1,4");
  EXPECT_EQ(query("select MATERIAL_NAME || '|' || MATERIAL_SPEC "
                  "from PROCESS_INFO_TABLE where OPER_NO = '20'"),
            "钢管,六角螺栓 M8|Φ32×2,M8×40 8.8级");
}

TEST_F(Demo, WritesNothingOutsideItsFolder) {
  const fs::path repo = DUDIV_SOURCE_DIR;
  const fs::path tmp = "/tmp";
  // Build folders receive CTest's own records; the suites running beside
  // this one make dudiv-test-* folders.
  const std::set<std::string> repo_skipped{"build", ".git"};
  const std::set<std::string> tmp_skipped{"dudiv-test-"};
  auto repo_before = listing(repo, repo_skipped, true);
  auto tmp_before = listing(tmp, tmp_skipped, false);
  auto dir_before = listing(dir_.path(), {}, false);

  ASSERT_EQ(run(out_).status, 0);

  EXPECT_EQ(joined(added(repo_before, listing(repo, repo_skipped, true))), "");
  // A compiler on a shared machine leaves short-lived files in /tmp: only
  // what is still there a moment later counts.
  std::vector<std::string> tmp_added =
      added(tmp_before, listing(tmp, tmp_skipped, false));
  if (!tmp_added.empty()) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<std::string> lasting;
    for (const std::string& p : tmp_added) {
      if (fs::exists(tmp / p) && !is_compiler_temp(p)) lasting.push_back(p);
    }
    tmp_added = lasting;
  }
  EXPECT_EQ(joined(tmp_added), "");
  std::vector<std::string> dir_added =
      added(dir_before, listing(dir_.path(), {}, false));
  EXPECT_EQ(joined(dir_added), "\n  out");
}

TEST_F(Demo, ShowsNoCredentials) {
  demo_run r = run(out_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find(kPlantPassword), std::string::npos);
  EXPECT_EQ(r.err.find(kPlantPassword), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(out_)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file(entry.path().string()).find(kPlantPassword),
              std::string::npos)
        << entry.path();
  }
}

TEST_F(Demo, StartsAfreshInItsOwnFolder) {
  ASSERT_EQ(run(out_).status, 0);
  demo_run again = run(out_);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(query("select count(*) from PART_INFO_TABLE"), "12");
  EXPECT_EQ(query("select count(*) from BOM_TABLE"), "9");
}

TEST_F(Demo, LeavesAFolderItDidNotMakeAlone) {
  const std::string theirs = dir_.file("theirs");
  fs::create_directories(theirs);
  const std::string kept = theirs + "/notes.txt";
  {
    std::FILE* f = std::fopen(kept.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }

  demo_run r = run(theirs);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("not empty"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(listing(theirs, {}, false), std::set<std::string>{"notes.txt"});
}

}  // namespace
}  // namespace dudiv::testing
