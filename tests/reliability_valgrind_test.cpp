// The built `dudiv run` under valgrind's memcheck: the rules of the
// quickstart, and the example plant through all seven handlers with its
// transfers writing into a SQLite staging database in a temp folder. Any
// memory error or definite leak fails; only leaks inside the ODBC drivers
// themselves are suppressed (tests/support/odbc_drivers.supp).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/staging_env.h"

extern char** environ;

namespace dudiv::testing {
namespace {

using nlohmann::json;

std::string example(const std::string& name) {
  return std::string(DUDIV_SOURCE_DIR) + "/examples/" + name;
}

bool valgrind_installed() {
  return std::system("valgrind --version >/dev/null 2>&1") == 0;
}

// Runs `dudiv ARGS` under memcheck in `cwd`, with `odbc_ini` as the data
// source file when not empty.
outcome under_valgrind(const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& odbc_ini) {
  temp_dir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DUDIV_LIBRARY" || name == "DUDIV_TRANSFER_LOG" ||
        name == "DUDIV_MAIL_LOG" || name == "LD_PRELOAD" ||
        (name == "ODBCINI" && !odbc_ini.empty()))
      continue;
    env_texts.push_back(entry);
  }
  if (!odbc_ini.empty()) env_texts.push_back("ODBCINI=" + odbc_ini);
  std::vector<std::string> argv_texts = {
      "valgrind", "-q",
      // No gdbserver: its pipes in /tmp would be the only files the run
      // leaves outside its folder while it lasts.
      "--vgdb=no", "--error-exitcode=97", "--leak-check=full",
      "--errors-for-leak-kinds=definite", "--show-leak-kinds=definite",
      "--suppressions=" + std::string(DUDIV_SOURCE_DIR) +
          "/tests/support/odbc_drivers.supp",
      dudiv_binary()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::freopen(out_path.c_str(), "w", stdout);
    FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    if (out == nullptr || err == nullptr || chdir(cwd.c_str()) != 0) _exit(127);
    execvpe("valgrind", argv.data(), envp.data());
    _exit(127);
  }
  outcome result;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

class Valgrind : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "memcheck cannot run an AddressSanitizer build; the "
                    "normal suite runs this test";
#endif
    DUDIV_REQUIRE(valgrind_installed(), "valgrind");
  }
  temp_dir dir_;
};

TEST_F(Valgrind, QuickstartRunsClean) {
  outcome o = under_valgrind(
      {"run", example("quickstart.json"), "--out", dir_.file("out")},
      dir_.path(), "");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("引用带更改通知单"), std::string::npos) << o.out;
}

// The plant's DuDivDbInfo names the data source "staging" and the file
// staging.db: here a SQLite database in the run's folder.
TEST_F(Valgrind, PlantThroughEveryHandlerRunsClean) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  const std::string plant = example("plant.json");
  outcome ddl =
      run_dudiv({"staging-ddl", plant, "--dialect", "sqlite"}, dir_.path());
  ASSERT_EQ(ddl.status, 0) << ddl.err;
  {
    staging_db db(sqlite_db_info(dir_.file("staging.db")));
    ASSERT_TRUE(db.connected());
    std::istringstream statements(ddl.out);
    std::string statement;
    while (std::getline(statements, statement, ';'))
      if (statement.find("CREATE") != std::string::npos) db.exec(statement);
  }
  write_file(dir_.file("odbc.ini"),
             "[staging]\nDriver=SQLite3\nDatabase=staging.db\n");

  outcome o =
      under_valgrind({"run", plant, "--out", dir_.file("out"), "--json"},
                     dir_.path(), dir_.file("odbc.ini"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  json doc = json::parse(o.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << o.out;
  ASSERT_EQ(doc["runs"].size(), 7u);
  for (const json& run : doc["runs"]) {
    EXPECT_EQ(run["leaks"]["memory"], 0) << run["handler"];
    EXPECT_EQ(run["leaks"]["bom_windows"], 0) << run["handler"];
  }
  staging_db db(sqlite_db_info(dir_.file("staging.db")));
  for (const char* table :
       {"PART_INFO_TABLE", "BOM_TABLE", "PROCESS_INFO_TABLE"}) {
    std::vector<text_row> rows =
        db.rows(std::string("SELECT count(*) FROM ") + table);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].at(0), std::string("0")) << table;
  }
}

}  // namespace
}  // namespace dudiv::testing
