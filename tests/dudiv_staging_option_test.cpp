// `--staging sqlite:FILE`: a private SQLite staging database for `run` and
// `check` with no ODBC settings of the user's, and the modelling guide's
// commands run as the guide writes them, in a fresh folder. The built
// bin/dudiv as a child process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "staging/odbc.h"
#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/test_platform.h"

namespace dudiv::testing {
namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)

// What the command could otherwise take from the caller: its own variables
// and every ODBC setting of the user's.
const std::vector<std::string> kDropped = {"DUDIV_LIBRARY",
                                           "DUDIV_TRANSFER_LOG",
                                           "DUDIV_MAIL_LOG",
                                           "DUDIV_ODBC_DRIVER",
                                           "DUDIV_SERVER_CHARSET",
                                           "ODBCSYSINI",
                                           "ODBCINI"};

bool sqlite_driver_available() {
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/odbc",
                             "/usr/local/lib/odbc"})
    if (fs::exists(fs::path(folder) / "libsqlite3odbc.so")) return true;
  return false;
}

// A folder as a user's fresh one: the examples, an empty home (so no
// ~/.odbc.ini), nothing else.
class StagingOption : public ::testing::Test {
 protected:
  void SetUp() override {
    DUDIV_REQUIRE(sqlite_driver_available(),
                  "the SQLite ODBC driver (libsqliteodbc)");
    fs::create_directories(home());
    fs::copy(fs::path(DUDIV_SOURCE_DIR) / "examples", dir_.file("examples"),
             fs::copy_options::recursive);
  }

  std::string home() const { return dir_.file("home"); }

  outcome dudiv(const std::vector<std::string>& args) {
    child_outcome child = run_child(dudiv_binary(), args, dir_.path(), kDropped,
                                    {{"HOME", home()}});
    return {child.status, std::move(child.out), std::move(child.err)};
  }

  temp_dir dir_;
};

// Each command of the guide's sh blocks, as written: every line that is
// not a comment runs build/bin/dudiv.
std::vector<std::vector<std::string>> guide_commands() {
  std::ifstream in(fs::path(DUDIV_SOURCE_DIR) / "docs" / "modelling.md");
  std::vector<std::vector<std::string>> commands;
  bool in_block = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      in_block = line == "```sh";
      continue;
    }
    if (!in_block) continue;
    const std::size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    std::istringstream words(line);
    std::vector<std::string> command;
    for (std::string word; words >> word;) command.push_back(word);
    if (!command.empty()) commands.push_back(std::move(command));
  }
  return commands;
}

TEST_F(StagingOption, TheModellingGuideRunsAsWritten) {
  const std::vector<std::vector<std::string>> commands = guide_commands();
  ASSERT_GE(commands.size(), 4u);
  for (const std::vector<std::string>& command : commands) {
    ASSERT_EQ(command[0], "build/bin/dudiv")
        << "the guide's commands run the built dudiv only";
    const std::vector<std::string> args(command.begin() + 1, command.end());
    std::string shown;
    for (const std::string& word : command) shown += word + " ";
    const outcome r = dudiv(args);
    EXPECT_EQ(r.status, 0) << shown << "\n" << r.err << r.out;
    EXPECT_EQ(r.err.find("dudiv: "), std::string::npos) << shown << r.err;
  }
  // The guide's database holds what its runs sent, and no ODBC file was
  // left anywhere the user would see it.
  EXPECT_TRUE(fs::exists(dir_.file("pump-out/staging.db")));
  EXPECT_TRUE(fs::is_empty(home()));
}

TEST_F(StagingOption, MakesTheTablesAndShowsTheDataSource) {
  const outcome r = dudiv({"run", "examples/plant.json", "--staging",
                           "sqlite:db/staging.db", "--out", "out", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  const std::string file = as_shown(dir_.file("db/staging.db"));
  EXPECT_EQ(doc["staging"]["file"], file);
  EXPECT_EQ(doc["staging"]["made"],
            nlohmann::json::array(
                {"PART_INFO_TABLE", "BOM_TABLE", "PROCESS_INFO_TABLE"}));
  EXPECT_TRUE(doc["staging"]["differences"].empty());
  bool rows = false;
  for (const auto& run : doc["runs"]) {
    if (run.contains("failed")) {
      EXPECT_TRUE(run["failed"].empty()) << run;
    }
    if (run.contains("rows") && !run["rows"].empty()) rows = true;
  }
  EXPECT_TRUE(rows) << r.out;
  const std::string log = read_file(dir_.file("out/testlog.log"));
  EXPECT_NE(
      log.find("Initial Catalog=" + file + ";Data Source=dudiv-staging\n"),
      std::string::npos)
      << log;

  // A second run finds the tables and makes none.
  const outcome again =
      dudiv({"run", "examples/plant.json", "--staging", "sqlite:db/staging.db",
             "--out", "out", "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(nlohmann::json::parse(again.out)["staging"]["made"].empty());
}

TEST_F(StagingOption, ATableThatDiffersIsReportedNotChanged) {
  // The file's PART_INFO_TABLE made for another mapping, of one column: the
  // run still sends its rows and shows what the database made of them.
  nlohmann::json other;
  std::ifstream(dir_.file("examples/plant.json")) >> other;
  other["preferences"]["DuDivMapping"] = {"I.item_id=ITEM_CODE"};
  write_file(dir_.file("other.json"), other.dump());
  const outcome made =
      dudiv({"check", "other.json", "--staging", "sqlite:db/staging.db"});
  ASSERT_NE(made.status, 2) << made.err;

  const outcome r = dudiv({"run", "examples/plant.json", "--staging",
                           "sqlite:db/staging.db", "--out", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  differs from the mappings: PART_INFO_TABLE has no "
                       "column ITEM_NAME\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("failed inserts:"), std::string::npos) << r.out;

  const outcome check = dudiv(
      {"check", "examples/plant.json", "--staging", "sqlite:db/staging.db"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("PART_INFO_TABLE has no column ITEM_NAME"),
            std::string::npos)
      << check.out;
}

// The plant with one change, as a fixture of the test's folder.
std::string changed_plant(const std::string& folder, const std::string& name,
                          const std::function<void(nlohmann::json&)>& change) {
  nlohmann::json plant;
  std::ifstream(fs::path(folder) / "examples" / "plant.json") >> plant;
  change(plant);
  const std::string file = (fs::path(folder) / name).string();
  write_file(file, plant.dump());
  return file;
}

TEST_F(StagingOption, StrictExitsWhenARowIsLost) {
  const std::string renamed =
      changed_plant(dir_.path(), "renamed.json", [](nlohmann::json& plant) {
        plant["preferences"]["DuDivMapping"][1] = "I.object_name=ITEM_TITLE";
      });
  const std::string held =
      changed_plant(dir_.path(), "held.json", [](nlohmann::json& plant) {
        for (auto& [key, object] : plant["objects"].items()) {
          if (object.contains("props") &&
              object["props"].contains("zr3_llfs")) {
            object["props"]["zr3_llfs"] = "无此领料方式";
            break;
          }
        }
      });
  // The tables as the plant's mappings make them, for all three runs.
  ASSERT_EQ(
      dudiv({"check", "examples/plant.json", "--staging", "sqlite:staging.db"})
          .status,
      0);
  const struct {
    std::string fixture;
    int strict;  // the exit status with --strict
  } cases[] = {{"examples/plant.json", 0}, {renamed, 3}, {held, 3}};
  for (const auto& c : cases) {
    const outcome plain = dudiv(
        {"run", c.fixture, "--staging", "sqlite:staging.db", "--out", "out"});
    EXPECT_EQ(plain.status, 0) << c.fixture << plain.err;
    const outcome strict =
        dudiv({"run", c.fixture, "--staging", "sqlite:staging.db", "--out",
               "out", "--strict", "--json"});
    EXPECT_EQ(strict.status, c.strict) << c.fixture << strict.err;
    // The report is whole either way.
    EXPECT_NO_THROW(nlohmann::json::parse(strict.out)) << strict.out;
  }
}

TEST_F(StagingOption, CheckJsonNamesKindPreferenceAndPosition) {
  const std::string fixture =
      changed_plant(dir_.path(), "odd.json", [](nlohmann::json& plant) {
        plant["preferences"]["DuDivMapping"].push_back("x.y=Z");
        plant["preferences"]["DuDivMailReceiver"].push_back("nobody");
        plant["preferences"]["DuDivMapping"].push_back("M.zr3_none=NEWCOL");
      });
  // Tables of the plant's mappings, without the fixture's NEWCOL.
  ASSERT_EQ(
      dudiv({"check", "examples/plant.json", "--staging", "sqlite:staging.db"})
          .status,
      0);
  const outcome lines =
      dudiv({"check", fixture, "--staging", "sqlite:staging.db"});
  const outcome json =
      dudiv({"check", fixture, "--staging", "sqlite:staging.db", "--json",
             "--server-charset", "GBK"});
  EXPECT_EQ(lines.status, 1);
  EXPECT_EQ(json.status, 1);
  // The character set is said only when nobody gave it.
  EXPECT_NE(lines.err.find("character set is taken as GBK"), std::string::npos);
  EXPECT_EQ(json.err, "");
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["charset"], "GBK");
  std::string texts;
  for (const auto& f : doc["findings"])
    texts += f["text"].get<std::string>() + "\n";
  EXPECT_EQ(texts, lines.out);

  auto find = [&doc](const std::string& kind, const std::string& preference) {
    for (const auto& f : doc["findings"])
      if (f["kind"] == kind && f["preference"] == preference) return f;
    return nlohmann::json();
  };
  const nlohmann::json unlisted = find("mapping", "DuDivMapping");
  ASSERT_FALSE(unlisted.is_null()) << doc.dump(2);
  EXPECT_EQ(unlisted["position"], 8);
  EXPECT_TRUE(unlisted["object"].is_null());
  const nlohmann::json receiver = find("mail_receiver", "DuDivMailReceiver");
  ASSERT_FALSE(receiver.is_null()) << doc.dump(2);
  EXPECT_EQ(receiver["position"], 2);
  const nlohmann::json missing = find("loss", "DuDivMapping");
  ASSERT_FALSE(missing.is_null()) << doc.dump(2);
  EXPECT_EQ(missing["position"], 9);
  const nlohmann::json column = find("database", "DuDivMapping");
  ASSERT_FALSE(column.is_null()) << doc.dump(2);
  EXPECT_NE(column["text"].get<std::string>().find("has no column NEWCOL"),
            std::string::npos);
}

// A failed connection named by its cause: `check` on the first line of
// standard error, `run` in the transfer's report, from what the call
// itself reported. The test's ODBC settings stay: FreeTDS is the driver.
TEST_F(StagingOption, AFailedConnectionNamesItsCause) {
  DUDIV_REQUIRE(staging::odbc_driver_known("FreeTDS"),
                "the FreeTDS ODBC driver (tdsodbc)");
  const std::string no_host =
      changed_plant(dir_.path(), "no-host.json", [](nlohmann::json& plant) {
        plant["preferences"]["DuDivDbInfo"][0] = "no-such-staging.invalid";
      });
  const struct {
    const char* driver;  // DUDIV_ODBC_DRIVER
    const char* first_line;
  } cases[] = {
      {"FreeTDS",
       "dudiv check: no data source and no host of that name: value 0 of "
       "DuDivDbInfo is no DSN the driver manager knows, and the driver "
       "\"FreeTDS\" finds no host by that name"},
      {"No Such Driver 9",
       "dudiv check: no such driver: value 0 of DuDivDbInfo is no DSN, and "
       "the driver \"No Such Driver 9\" it would go to is not installed"},
  };
  for (const auto& c : cases) {
    const outcome r = run_dudiv({"check", no_host}, dir_.path(),
                                {{"DUDIV_ODBC_DRIVER", c.driver}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')).rfind(c.first_line, 0), 0u)
        << r.err;
  }

  const outcome text = run_dudiv(
      {"run", no_host, "--handler", "zr_stock_send_erp", "--out", "out"},
      dir_.path(), {{"DUDIV_ODBC_DRIVER", "FreeTDS"}});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  result: 1\n  console: nothing\n  rows: none "
                          "(the staging connection failed: 08001 "),
            std::string::npos)
      << text.out;
  const std::string log_before = read_file(dir_.file("out/testlog.log"));
  const outcome json =
      run_dudiv({"run", no_host, "--handler", "zr_stock_send_erp", "--out",
                 "out", "--json"},
                dir_.path(), {{"DUDIV_ODBC_DRIVER", "FreeTDS"}});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json run = nlohmann::json::parse(json.out)["runs"][0];
  EXPECT_EQ(run["result"], 1);
  EXPECT_EQ(run["connection_failed"]["sqlstate"], "08001");
  EXPECT_NE(run["connection_failed"]["reason"].get<std::string>().find(
                "Unknown host"),
            std::string::npos)
      << run;
  // The log of the second call is the first's again: the cause added no
  // line of its own.
  const std::string log = read_file(dir_.file("out/testlog.log"));
  ASSERT_GT(log.size(), log_before.size());
  std::string second = log.substr(log_before.size());
  std::string first = log_before;
  auto strip_times = [](std::string text) {
    std::string out;
    for (char ch : text) out += (ch >= '0' && ch <= '9') ? '0' : ch;
    return out;
  };
  EXPECT_EQ(strip_times(second), strip_times(first));
}

// A preference change against an approved run: each hunk names the row it
// is in, and rows that share their first value are told by their ordinal.
TEST_F(StagingOption, DiffHunksNameTheirRows) {
  const std::vector<std::string> staging = {"--staging", "sqlite:staging.db"};
  auto args = [&staging](std::vector<std::string> a) {
    a.insert(a.end(), staging.begin(), staging.end());
    return a;
  };
  ASSERT_EQ(
      dudiv(args({"run", "examples/pump.json", "--save", "approved"})).status,
      0);
  const std::string saved =
      read_file(dir_.file("approved/03-zr_stock_send_erp.txt"));
  EXPECT_NE(saved.find("\n    row: PART_INFO_TABLE ITEM_CODE=P-100\n"),
            std::string::npos)
      << saved;
  const std::string routing =
      read_file(dir_.file("approved/05-zr_routing_send_erp.txt"));
  EXPECT_NE(routing.find("\n    row: PROCESS_INFO_TABLE ROUTING_CODE=GY-110\n"),
            std::string::npos)
      << routing;
  EXPECT_NE(
      routing.find("\n    row: PROCESS_INFO_TABLE ROUTING_CODE=GY-110 #2\n"),
      std::string::npos)
      << routing;
  // The library by its name, as on the other platform.
  EXPECT_EQ(read_file(dir_.file("approved/00-registration.txt"))
                .rfind("library: duDiv\n", 0),
            0u);

  const std::string changed =
      changed_plant(dir_.path(), "pump.json", [](nlohmann::json&) {});
  nlohmann::json pump;
  std::ifstream(dir_.file("examples/pump.json")) >> pump;
  for (auto& value : pump["preferences"]["DuDivRoutingMapping"]) {
    std::string text = value;
    if (text.rfind("M.zr3_gzzx=", 0) == 0)
      value = "M.zr3_gxmc=" + text.substr(11);
  }
  write_file(changed, pump.dump());
  const outcome r = dudiv(args({"run", changed, "--expect", "approved"}));
  EXPECT_EQ(r.status, 1) << r.err;
  // Each operation's changed work centre, under its own row.
  const std::size_t begin = r.out.find("+++ run/05-zr_routing_send_erp.txt\n");
  ASSERT_NE(begin, std::string::npos) << r.out;
  const std::string diff =
      r.out.substr(begin, r.out.find("\n--- ", begin) - begin);
  std::size_t hunks = 0;
  for (std::size_t at = diff.find("\n@@ "); at != std::string::npos;
       at = diff.find("\n@@ ", at + 1)) {
    const std::string header =
        diff.substr(at + 1, diff.find('\n', at + 1) - at - 1);
    EXPECT_NE(header.find(" @@ row: PROCESS_INFO_TABLE ROUTING_CODE=GY-110"),
              std::string::npos)
        << header;
    ++hunks;
  }
  EXPECT_NE(diff.find(" @@ row: PROCESS_INFO_TABLE ROUTING_CODE=GY-110 #2\n"),
            std::string::npos)
      << diff;
  EXPECT_GE(hunks, 2u) << diff;
}

// A run without --out names the folder it made; a library that does not
// load is named with where it was looked for and the system's words.
TEST_F(StagingOption, SaysWhereItWroteAndWhereItLooked) {
  const outcome text = dudiv({"run", "examples/quickstart.json"});
  ASSERT_EQ(text.status, 0) << text.err;
  const std::string folder =
      "\n  folder:       " + as_shown(dir_.path()) + "/dudiv-out-";
  EXPECT_NE(text.out.find(folder), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" (made for this run: no --out was given)\n"),
            std::string::npos)
      << text.out;
  const outcome json = dudiv({"run", "examples/quickstart.json", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["made_out"].get<std::string>().rfind(
                as_shown(dir_.path()) + "/dudiv-out-", 0),
            0u);
  EXPECT_FALSE(nlohmann::json::parse(dudiv({"run", "examples/quickstart.json",
                                            "--json", "--out", "given"})
                                         .out)
                   .contains("made_out"));

  const outcome missing =
      dudiv({"run", "examples/quickstart.json", "--library", "no-such.so"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("dudiv: cannot load the library ./no-such.so "
                              "(the file given): ",
                              0),
            0u)
      << missing.err;
  EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
}

// A display value without code that the code table holds but for blanks
// around it (on either side), case or full-width forms is named as such.
TEST_F(StagingOption, CheckSaysWhyAValueHasNoCode) {
  const struct {
    const char* shown;  // the master form's zr3_llfs
    const char* table;  // DuDivErpCodes' display text for it
    const char* said;
  } cases[] = {
      {" 直接领料", "直接领料",
       "holds \"直接领料\": they differ only in "
       "surrounding blanks"},
      {"虚拟件", "虚拟件 ",
       "holds \"虚拟件 \": they differ only in "
       "surrounding blanks"},
      {"kit", "KIT", "holds \"KIT\": they differ only in case"},
      {"ＫＩＴ", "KIT", "holds \"KIT\": they differ only in full-width forms"},
      {"KIT", "ＫＩＴ",
       "holds \"ＫＩＴ\": they differ only in full-width forms"},
      {"别的", "KIT", ", which has no ERP code: its"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string fixture = changed_plant(
        dir_.path(), "codes-" + std::to_string(n++) + ".json",
        [&c](nlohmann::json& plant) {
          for (auto& [key, object] : plant["objects"].items()) {
            if (object.contains("props") &&
                object["props"].contains("zr3_llfs")) {
              object["props"]["zr3_llfs"] = c.shown;
              break;
            }
          }
          plant["preferences"]["DuDivErpCodes"] = {
              std::string("zr3_llfs:") + c.table + "=5", "zr3_llfs:直接领料=0"};
        });
    const outcome r = dudiv({"check", fixture, "--staging", "sqlite:c.db"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.shown << "\n"
                                                     << r.out;
  }
}

TEST_F(StagingOption, RefusesWhatIsNoSqliteFile) {
  fs::create_directories(dir_.file("folder"));
  const struct {
    const char* value;
    const char* said;
  } cases[] = {
      {"staging.db", "is not sqlite:FILE"},
      {"sqlite:", "is not sqlite:FILE"},
      {"postgresql:staging", "is not sqlite:FILE"},
      {"sqlite:folder", "is a folder"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"run", "check"}) {
      const outcome r =
          dudiv({command, "examples/plant.json", "--staging", c.value});
      EXPECT_EQ(r.status, 2) << command << " " << c.value;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
  }
}

#endif

}  // namespace
}  // namespace dudiv::testing
