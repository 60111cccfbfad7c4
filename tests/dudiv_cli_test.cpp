// The `dudiv` command as a user runs it: the built bin/dudiv as a child
// process, its output, exit status and output folder; and the exports of
// the built libduDiv.so.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/library_file.h"
#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/staging_env.h"

namespace dudiv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The path is built from DUDIV_SOURCE_DIR because run() starts the command in a fresh folder; a
// path relative to the test's own folder would not be found from there.
std::string quickstart() {
  return std::string(DUDIV_SOURCE_DIR) + "/examples/quickstart.json";
}

// The folders a run left in `dir`.
std::vector<std::string> folders_in(const std::string& dir) {
  std::vector<std::string> names;
  // The iterator gives entries in no set order, so callers look at the number of names, or at
  // names[0] once the size is known to be 1.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_directory())
      names.push_back(entry.path().filename().u8string());
  }
  return names;
}

// Comparing the result with a set of names fails on an extra key as well as on a missing one,
// whatever the order of the keys.
std::set<std::string> keys_of(const json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  return keys;
}

// The two rule handlers go by these UTF-8 names, both in the report and after --handler. Their
// ASCII descriptions in kHandlerTable are not accepted as names, which ExitStatuses checks.
const char kOwnershipRule[] = "对象拥有所有权";
const char kChangeNoticeRule[] = "引用带更改通知单";

// One line for each handler, in the order of kHandlerTable. The relation judge line has to stay
// last: FixtureFaultsApplyToRegistration turns the last 成功 in this text into 失败.
const char kRegistrationConsole[] =
    "注册原材料新申请传递成功\n"
    "注册工艺路线信息传递成功\n"
    "注册BOM信息传递成功\n"
    "注册发送email传递成功\n"
    "注册发送invalid email传递成功\n"
    "注册发送user judge传递成功\n"
    "注册发送relation judge传递成功\n";

// Compared as a JSON array, so the order counts as much as the content.
// FixtureFaultsApplyToRegistration removes the entry at index 6, the change notice rule, by its
// position. For actions the description repeats the name; for the two rules it differs.
const json kHandlerTable = json::parse(R"([
  {"name": "zr_stock_send_erp", "kind": "action", "description": "zr_stock_send_erp"},
  {"name": "zr_routing_send_erp", "kind": "action", "description": "zr_routing_send_erp"},
  {"name": "zr_bom_send_erp", "kind": "action", "description": "zr_bom_send_erp"},
  {"name": "zr_erp_send_email", "kind": "action", "description": "zr_erp_send_email"},
  {"name": "zr_erp_invalid_email", "kind": "action", "description": "zr_erp_invalid_email"},
  {"name": "对象拥有所有权", "kind": "rule", "description": "zr_erp_user_judge"},
  {"name": "引用带更改通知单", "kind": "rule", "description": "zr_erp_relation_judge"}
])");

// The same seven names in the same order as kHandlerTable. EveryHandlerByName walks them
// backwards, so the order it asks for differs from the registration order.
const char* const kAllHandlers[] = {
    "zr_stock_send_erp", "zr_routing_send_erp",  "zr_bom_send_erp",
    "zr_erp_send_email", "zr_erp_invalid_email", kOwnershipRule,
    kChangeNoticeRule};

// A workflow with revisions of the login user and of another one, and
// a mail receiver list with a user id that names nobody.
json mail_fixture() {
  // Three targets give two mails: the two revisions get one each, in target order, and the Dataset
  // "sheet" gets none. "nobody" stands between two real users in the receiver list, so a test sees
  // that it is dropped and that the others keep their order.
  return json::parse(R"({
    "login": "zhangsan",
    "users": ["zhangsan", "李四"],
    "preferences": { "DuDivMailReceiver": ["李四", "nobody", "zhangsan"] },
    "objects": {
      "更改单-A": { "class": "ZR3_GCGGTZDRevision", "owner": "zhangsan",
                    "props": { "object_string": "GC-7/A;1-更改单" } },
      "shaft-B": { "class": "PartRevision", "owner": "李四",
                   "props": { "object_string": "P-400/B;1-传动轴" } },
      "sheet": { "class": "Dataset", "props": { "object_name": "说明" } }
    },
    "workflow": { "targets": ["更改单-A", "sheet", "shaft-B"],
                  "handlers": ["zr_erp_invalid_email"] }
  })");
}

// Each test has two kinds of folder. dir_ lasts for the whole test and holds fixtures, databases
// and the usual output folder; cwd_ is replaced by each run(), so whatever the command leaves in
// its working folder belongs to that run alone. run_json() goes through run() and adds the checks
// that a successful JSON run must pass.
class DudivCommand : public ::testing::Test {
 public:
  // A fixture file of this test.
  std::string fixture(const json& doc, const std::string& name = "f.json") {
    // With the default name a later call writes to the same f.json, so a path kept from an earlier
    // call then leads to the newer document. Tests that need two documents side by side pass a
    // name.
    std::string path = dir_.file(name);
    write_file(path, doc.dump());
    return path;
  }
  // Runs the command in a fresh working folder, which becomes cwd().
  outcome run(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}) {
    // This destroys the previous run's temp_dir, so a reference obtained from cwd() must not be
    // kept across a call. A test that needs a second run in the same folder calls run_dudiv() with
    // cwd() instead.
    cwd_ = std::make_unique<temp_dir>();
    return run_dudiv(args, cwd_->path(), env);
  }
  // The caller passes --json itself. The checks are EXPECTs because the ASSERT macros return
  // without a value and do not compile in a function that returns one; after a failure the caller
  // still gets a document.
  json run_json(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) {
    outcome o = run(args, env);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // With exceptions turned off, bad output gives a discarded value, which is not an object. The
    // next check then fails and prints the output, where a throw would end the test without
    // showing it.
    json doc = json::parse(o.out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << o.out;
    return doc;
  }
  // Valid only after the first run(); before that cwd_ is null.
  const std::string& cwd() const { return cwd_->path(); }
  // Gives the path without creating the folder. It stays the same for the whole test, so runs that
  // use it share one folder and their logs grow.
  std::string out_dir() const { return dir_.file("out"); }

  temp_dir dir_;
  std::unique_ptr<temp_dir> cwd_;
};

// No --handler is given, so the handlers named in the fixture's workflow run, and the report lists
// them in that order.
TEST_F(DudivCommand, QuickstartAsJson) {
  json doc = run_json({"run", quickstart(), "--json", "--out", out_dir()});

  // The key sets are compared exactly here and below, so a new field in the report has to be added
  // to these lists too.
  EXPECT_EQ(keys_of(doc),
            (std::set<std::string>{"registration", "runs", "transfer_log",
                                   "mail_log", "call_log"}));
  const json& reg = doc["registration"];
  EXPECT_EQ(keys_of(reg),
            (std::set<std::string>{"result", "entry_result", "decision",
                                   "console", "handlers"}));
  EXPECT_EQ(reg["result"], 0);
  EXPECT_EQ(reg["entry_result"], 0);
  EXPECT_EQ(reg["decision"], 2);
  EXPECT_EQ(reg["console"], kRegistrationConsole);
  EXPECT_EQ(reg["handlers"], kHandlerTable);

  ASSERT_EQ(doc["runs"].size(), 2u);
  // The same kind of handler can end either way: the ownership rule gives 0, which the text report
  // shows as "stop", and the change notice rule gives 2, shown as "go on".
  const struct {
    const char* handler;
    int decision;
  } expected[] = {{kOwnershipRule, 0}, {kChangeNoticeRule, 2}};
  for (std::size_t k = 0; k < 2; ++k) {
    const json& run = doc["runs"][k];
    SCOPED_TRACE(expected[k].handler);
    // A rule's run carries "decision" and no "result"; EveryHandlerByName reads "result" from the
    // runs of actions.
    EXPECT_EQ(keys_of(run),
              (std::set<std::string>{"handler", "kind", "decision", "console",
                                     "mails", "leaks"}));
    EXPECT_EQ(run["handler"], expected[k].handler);
    EXPECT_EQ(run["kind"], "rule");
    EXPECT_EQ(run["decision"], expected[k].decision);
    EXPECT_EQ(run["console"], "");
    EXPECT_EQ(run["mails"], json::array());
    EXPECT_EQ(run["leaks"], json::parse(R"({"memory": 0, "bom_windows": 0})"));
  }
  // The expected paths go through as_shown so that they have the form in which the report writes
  // them.
  EXPECT_EQ(doc["transfer_log"], as_shown(out_dir() + "/testlog.log"));
  EXPECT_EQ(doc["mail_log"], as_shown(out_dir() + "/sendMail.log"));
  EXPECT_EQ(doc["call_log"], as_shown(out_dir() + "/calls.jsonl"));
}

// Every handler by its UTF-8 name, in the order given: without a database
// preference the transfers return 1 and say so, and the command still
// succeeds because every handler ran.
TEST_F(DudivCommand, EveryHandlerByName) {
  std::vector<std::string> args{"run", quickstart(), "--out", out_dir()};
  // Going backwards makes the requested order differ from the registration order, so a report that
  // merely followed kHandlerTable would fail.
  for (auto it = std::rbegin(kAllHandlers); it != std::rend(kAllHandlers);
       ++it) {
    args.insert(args.end(), {"--handler", *it});
  }

  // The same arguments run twice, first as JSON and later as text, so both forms of the report are
  // checked for the same handlers.
  std::vector<std::string> json_args = args;
  json_args.push_back("--json");
  json doc = run_json(json_args);
  ASSERT_EQ(doc["runs"].size(), 7u);
  // The field column picks the key that holds the outcome: "decision" for the two rules, "result"
  // for the five actions. The console column is the text of that one run, without the registration
  // lines.
  const struct {
    const char* handler;
    const char* field;
    int value;
    const char* console;
  } expected[] = {
      {kChangeNoticeRule, "decision", 2, ""},
      {kOwnershipRule, "decision", 0, ""},
      {"zr_erp_invalid_email", "result", 0, ""},
      {"zr_erp_send_email", "result", 0, ""},
      {"zr_bom_send_erp", "result", 1, "数据库配置错误"},
      {"zr_routing_send_erp", "result", 1, "数据库配置错误"},
      {"zr_stock_send_erp", "result", 1, "数据库配置错误"},
  };
  for (std::size_t k = 0; k < 7; ++k) {
    const json& run = doc["runs"][k];
    SCOPED_TRACE(expected[k].handler);
    EXPECT_EQ(run["handler"], expected[k].handler);
    EXPECT_EQ(run[expected[k].field], expected[k].value);
    EXPECT_EQ(run["console"], expected[k].console);
    EXPECT_EQ(run["leaks"], json::parse(R"({"memory": 0, "bom_windows": 0})"));
  }

  outcome text = run(args);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // The first and the last handler registered stand for the whole registration text.
  for (const char* line :
       {"注册原材料新申请传递成功", "注册发送relation judge传递成功"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line;
  }
  for (const json& h : kHandlerTable) {
    std::string name = h["name"];
    // For the BOM action this is "\nzr_bom_send_erp (action)\n". The line breaks on both sides
    // make sure that the heading has a line to itself and is not part of some other text.
    std::string heading = "\n" + name + " (" + std::string(h["kind"]) + ")\n";
    EXPECT_NE(text.out.find(heading), std::string::npos) << name;
    EXPECT_NE(text.out.find(std::string(h["description"])), std::string::npos);
  }
  // These texts come from different runs of the same command: decision 0 from the ownership rule,
  // decision 2 from the change notice rule, and result 1 with the console text from the transfers.
  for (const char* shown :
       {"decision: 0 (stop)", "decision: 2 (go on)", "result: 1",
        "数据库配置错误", "0 memory blocks outstanding, 0 BOM windows open"}) {
    EXPECT_NE(text.out.find(shown), std::string::npos) << shown;
  }
  EXPECT_NE(text.out.find(as_shown(out_dir() + "/testlog.log")),
            std::string::npos);
  EXPECT_NE(text.out.find(as_shown(out_dir() + "/sendMail.log")),
            std::string::npos);
}

TEST_F(DudivCommand, Mails) {
  json doc = run_json({"run", fixture(mail_fixture()), "--json"});
  ASSERT_EQ(doc["runs"].size(), 1u);
  // The raw string needs its own delimiter: the subjects contain )" right after ERP传递, which would
  // end a plain R"( literal. A subject is the revision's object_string with (ERP传递) added, so
  // GC-7/A;1-更改单 becomes GC-7/A;1-更改单(ERP传递).
  EXPECT_EQ(doc["runs"][0]["mails"], json::parse(R"mails([
    { "subject": "GC-7/A;1-更改单(ERP传递)", "text": "",
      "receivers": ["李四", "zhangsan"], "contents": ["更改单-A"], "sent": true },
    { "subject": "P-400/B;1-传动轴(ERP传递)", "text": "",
      "receivers": ["李四", "zhangsan"], "contents": ["shaft-B"], "sent": true }
  ])mails"));

  // With no known user in the list, both mails are still reported, but with empty receivers and
  // "sent" false.
  json nobody = mail_fixture();
  nobody["preferences"]["DuDivMailReceiver"] = json::array({"nobody"});
  doc = run_json({"run", fixture(nobody), "--json"});
  // The size is asserted first because the loop below would check nothing on an empty list.
  ASSERT_EQ(doc["runs"][0]["mails"].size(), 2u);
  for (const json& mail : doc["runs"][0]["mails"]) {
    EXPECT_EQ(mail["receivers"], json::array());
    EXPECT_EQ(mail["sent"], false);
  }

  // fixture() writes f.json again here, since the call before it left the document without valid
  // receivers in that file.
  outcome text = run({"run", fixture(mail_fixture())});
  EXPECT_EQ(text.status, 0) << text.err;
  for (const char* shown : {"\"GC-7/A;1-更改单(ERP传递)\" sent",
                            "to: 李四, zhangsan", "contents: shaft-B"}) {
    EXPECT_NE(text.out.find(shown), std::string::npos) << shown;
  }
  // A mail without receivers reads as such, not as one to a user.
  text = run({"run", fixture(nobody)});
  EXPECT_NE(text.out.find("\" not sent\n      to: no receiver\n"),
            std::string::npos)
      << text.out;
}

TEST_F(DudivCommand, LogsGoToTheOutputFolder) {
  json doc = mail_fixture();
  // One handler writes the mail log and the other the transfer log, so a single run fills both
  // files.
  doc["workflow"]["handlers"] =
      json::array({"zr_erp_send_email", "zr_stock_send_erp"});
  std::string path = fixture(doc);

  outcome o = run({"run", path, "--out", out_dir()});
  ASSERT_EQ(o.status, 0) << o.err;
  // rfind with position 0 can match only at the start, so this tests the beginning of the file and
  // leaves open what follows it.
  EXPECT_EQ(read_file(out_dir() + "/sendMail.log").rfind("start\n", 0), 0u);
  // The whole file is compared: the fixture has no database preference, so the transfer logs
  // nothing after its "start" line.
  EXPECT_EQ(read_file(out_dir() + "/testlog.log"), "start\n");

  // A second run into the same folder appends to its logs.
  o = run({"run", path, "--out", out_dir()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_file(out_dir() + "/testlog.log"), "start\nstart\n");

  // Without --out each run gets a new folder under the working one.
  o = run({"run", path, "--json"});
  ASSERT_EQ(o.status, 0) << o.err;
  // run() gave this call a new working folder, so the one folder found in it was made by this run.
  std::vector<std::string> made = folders_in(cwd());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].rfind("dudiv-out-", 0), 0u) << made[0];
  // The report is expected to give the resolved path, while the temporary folder may be reached
  // through a symbolic link; canonical() brings the expected path to the same form.
  std::string folder = fs::canonical(cwd()).u8string() + "/" + made[0];
  json first = json::parse(o.out);
  EXPECT_EQ(first["transfer_log"], as_shown(folder + "/testlog.log"));
  EXPECT_EQ(first["mail_log"], as_shown(folder + "/sendMail.log"));
  EXPECT_EQ(read_file(folder + "/testlog.log"), "start\n");

  // run() would replace the working folder, so run_dudiv() is called directly. Two folders
  // afterwards show that the second run did not reuse the first one's.
  o = run_dudiv({"run", path}, cwd());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(folders_in(cwd()).size(), 2u);
}

// A registration fault of the fixture applies while the library
// registers, as a server's would: the failure line shows and that handler
// is then unknown.
TEST_F(DudivCommand, FixtureFaultsApplyToRegistration) {
  json doc = json::parse(std::string(R"({"login": "zhangsan",
    "users": ["zhangsan"], "objects": {},
    "workflow": {"handlers": ["对象拥有所有权"]},
    "faults": [{"call": "EPM_register_rule_handler",
                "name": "引用带更改通知单", "status": 1}]})"));
  json result = run_json({"run", fixture(doc), "--json"});
  const json& reg = result["registration"];
  // The failed registration shows in "result", which is 0 in the quickstart run, while "decision"
  // stays 2 as it is there.
  EXPECT_EQ(reg["result"], 1);
  EXPECT_EQ(reg["decision"], 2);
  std::string console = kRegistrationConsole;
  // rfind finds the 成功 of the seventh line, the relation judge. The length to replace is counted
  // in bytes, 6 in UTF-8 for the two characters, so it is taken from the string and not written as
  // 2.
  console.replace(console.rfind("成功"), std::string("成功").size(), "失败");
  EXPECT_EQ(reg["console"], console);
  json six = kHandlerTable;
  // Index 6 counts from zero and is the change notice rule, the one named in the fault.
  six.erase(6);
  EXPECT_EQ(reg["handlers"], six);
  // The ownership rule registered normally and still runs; without targets it decides 2, where the
  // quickstart gives 0.
  EXPECT_EQ(result["runs"][0]["decision"], 2);

  // Asking for the rule that failed to register ends like asking for a name that does not exist:
  // status 1, with the name on stderr.
  outcome o = run({"run", fixture(doc), "--handler", kChangeNoticeRule});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(kChangeNoticeRule), std::string::npos) << o.err;
}

TEST_F(DudivCommand, ExitStatuses) {
  const std::string good = quickstart();
  // The fixtures have their own file names because the cases below look for those names in the
  // message.
  const std::string unknown_key = fixture(
      json::parse(R"({"login": "a", "users": ["a"], "bogus": 1})"), "bad.json");
  const std::string broken = dir_.file("broken.json");
  write_file(broken, "{\"login\": ");
  const std::string missing_lib = dir_.file("no-such/libduDiv.so");
  // A real library that loads but lacks duDiv_register_callbacks, so this case gets past loading,
  // where the missing file fails.
  const std::string host_lib = host_library_file();

  // Status 2 goes with a command line or fixture that cannot be used, status 1 with a handler or
  // library that turns out to be missing or unsuitable. The last case, a plain good run, gives 0
  // and takes the other branch of the loop.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::vector<std::string> err_names;  // what stderr must mention
  } cases[] = {
      {"a fixture with an unknown key",
       {"run", unknown_key},
       {},
       2,
       {"bad.json"}},
      {"a fixture that is no JSON", {"run", broken}, {}, 2, {"broken.json"}},
      {"a fixture that does not exist",
       {"run", dir_.file("none.json")},
       {},
       2,
       {"none.json"}},
      {"an unknown option",
       {"run", good, "--frobnicate"},
       {},
       2,
       {"--frobnicate"}},
      {"no fixture", {"run"}, {}, 2, {"FIXTURE"}},
      {"no subcommand", {}, {}, 2, {}},
      {"an unknown handler",
       {"run", good, "--handler", "zr_no_such"},
       {},
       1,
       {"zr_no_such", "zr_stock_send_erp", kOwnershipRule}},
      {"a rule's description is not its name",
       {"run", good, "--handler", "zr_erp_user_judge"},
       {},
       1,
       {"zr_erp_user_judge"}},
      {"a missing library",
       {"run", good, "--library", missing_lib},
       {},
       1,
       {missing_lib}},
      {"a missing library from DUDIV_LIBRARY",
       {"run", good},
       {{"DUDIV_LIBRARY", missing_lib}},
       1,
       {missing_lib}},
      {"a library without the entry point",
       {"run", good, "--library", host_lib},
       {},
       1,
       {host_lib, "duDiv_register_callbacks"}},
      {"the fixture's handlers", {"run", good}, {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    outcome o = run(c.args, c.env);
    EXPECT_EQ(o.status, c.status) << o.err;
    for (const std::string& name : c.err_names) {
      EXPECT_NE(o.err.find(name), std::string::npos) << o.err;
    }
    if (c.status != 0) {
      // One message, and nothing run: no report, no output folder.
      EXPECT_EQ(o.out, "");
      // A count of exactly one line break means that the message is a single line and that it is
      // ended.
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
      EXPECT_TRUE(folders_in(cwd()).empty());
    } else {
      EXPECT_EQ(o.err, "");
    }
  }
}

#ifndef _WIN32
// A refused --out names the folder escaped: a name with a line break stays
// on the one line of the refusal. (Windows file names hold no controls.)
TEST_F(DudivCommand, RefusedOutFolderIsShownEscaped) {
  // The name holds a real line break. Printed as it is, it would put "forged: yes" on a line of
  // its own, as if the command had said it.
  const std::string file = dir_.file("out\nforged: yes");
  // An ordinary file is put at the path, which is what makes the command refuse it as an output
  // folder.
  write_file(file, "a file\n");
  const outcome o = run({"run", quickstart(), "--out", file});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  // The expected text has a backslash followed by the letter n, not a line break.
  EXPECT_NE(o.err.find("out\\nforged: yes: exists and is not a folder"),
            std::string::npos)
      << o.err;
}
#endif

TEST_F(DudivCommand, HelpNamesEveryOptionAndVariable) {
  // The variables have to appear in the general help as well as in the help of "run"; the options
  // are looked for only in the latter.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"},
        std::vector<std::string>{"run", "--help"}}) {
    outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    for (const char* name :
         {"DUDIV_LIBRARY", "DUDIV_TRANSFER_LOG", "DUDIV_MAIL_LOG",
          "DUDIV_CALL_LOG", "DUDIV_ODBC_DRIVER", "DUDIV_DB_LOGIN_TIMEOUT",
          "DUDIV_DB_QUERY_TIMEOUT", "DUDIV_SERVER_CHARSET"}) {
      EXPECT_NE(o.out.find(name), std::string::npos) << name;
    }
  }
  outcome o = run({"run", "--help"});
  for (const char* option : {"FIXTURE", "--handler", "--out", "--json",
                             "--library", "--server-charset"}) {
    EXPECT_NE(o.out.find(option), std::string::npos) << option;
  }
}

// The rows a transfer wrote are shown as the call sent them, beside the
// inserts it counts: the mapping's column names (not the database's folded
// ones), no column the statement did not name (a default the table fills),
// the ERP code sent; the credentials it connected with are shown nowhere.
void expect_rows_as_sent(DudivCommand& test, const db_info& info,
                         const std::vector<std::string>& secrets) {
  {
    // The block closes this connection before the command, a separate process, opens the same
    // database.
    staging_db db(info);
    // A failed ASSERT leaves only this helper, not the test that called it, so the callers make
    // this call their last step.
    ASSERT_TRUE(db.connected());
    db.create_staging_table("PART_INFO_TABLE",
                            {"ITEM_CODE", "ITEM_NAME", "LLFS"});
    ASSERT_TRUE(
        db.exec("ALTER TABLE PART_INFO_TABLE ADD COLUMN NOTE "
                "varchar(20) DEFAULT 'from the table'"));
  }
  // The second revision has no master form: its row is short of a value
  // and the database rejects it.
  json doc = json::parse(R"({
    "login": "zhangsan", "users": ["zhangsan"],
    "preferences": { "DuDivMapping": ["I.item_id=ITEM_CODE",
                                      "I.object_name=ITEM_NAME",
                                      "M.zr3_llfs=LLFS"] },
    "objects": {
      "bracket": { "class": "Item",
                   "props": { "item_id": "P-100", "object_name": "支架" } },
      "bracket-A": { "class": "PartRevision", "item": "bracket",
                     "master_form": "bracket-A-form", "owner": "zhangsan",
                     "props": { "item_revision_id": "A" } },
      "bracket-A-form": { "class": "PartRevisionMaster",
                          "props": { "zr3_llfs": "直接领料" } },
      "wheel": { "class": "Item",
                 "props": { "item_id": "P-200", "object_name": "车轮" } },
      "wheel-A": { "class": "PartRevision", "item": "wheel",
                   "props": { "item_revision_id": "A" } }
    },
    "workflow": { "targets": ["bracket-A", "wheel-A"],
                  "handlers": ["zr_stock_send_erp"] }
  })");
  // The credentials reach the command through this preference. That gives the search for secrets
  // at the end something that could leak.
  doc["preferences"]["DuDivDbInfo"] = json::parse(db_info_json(info));
  std::string path = test.fixture(doc);

  outcome text = test.run({"run", path, "--out", test.out_dir()});
  ASSERT_EQ(text.status, 0) << text.err;
  // The first number counts attempts: bracket-A is stored and wheel-A refused, which makes 2
  // inserts, 1 failed and 1 row in the table.
  for (const char* shown : {"2 inserts, 1 failed", "PART_INFO_TABLE: 1 row",
                            "P-100", "支架", "failed inserts:"}) {
    EXPECT_NE(text.out.find(shown), std::string::npos) << shown << text.out;
  }
  // The refused row shows only among the failed inserts, with its reason.
  const std::size_t failed_at = text.out.find("failed inserts:");
  // find gives the first occurrence, so a P-200 among the rows above the heading would make this
  // fail.
  EXPECT_GT(text.out.find("P-200"), failed_at) << text.out;
  // The log is converted to UTF-8 before its reasons are compared with the report.
  const std::string log = utf8(read_file(test.out_dir() + "/testlog.log"));
  const std::vector<std::string> reasons = logged_reasons(log);
  ASSERT_EQ(reasons.size(), 1u) << log;
  EXPECT_NE(text.out.find("PART_INFO_TABLE: " + reasons[0]), std::string::npos)
      << text.out;

  // The second run adds to a table that already holds P-100 from the first. The report must still
  // list one row, because it shows what this call sent and not what the table holds.
  outcome as_json = test.run({"run", path, "--json", "--out", test.out_dir()});
  EXPECT_EQ(as_json.status, 0) << as_json.err;
  const json run = json::parse(as_json.out)["runs"][0];
  // A refused insert does not change the result: it stays 0, and the failure shows under "failed".
  EXPECT_EQ(run["result"], 0);
  EXPECT_EQ(run["inserts"], 2);
  ASSERT_EQ(run["rows"]["PART_INFO_TABLE"].size(), 1u);
  ASSERT_EQ(run["batch_ids"].size(), 1u);
  // The output is parsed a second time because plain json sorts its keys by name. ordered_json
  // keeps them as written, which lets the comparison below check the column order too: batch_id,
  // status, then the columns in mapping order.
  const nlohmann::ordered_json row = nlohmann::ordered_json::parse(
      as_json.out)["runs"][0]["rows"]["PART_INFO_TABLE"][0];
  // Comparing the dumped text also fixes the types: batch_id is a number and status a string. LLFS
  // holds "0", the code sent for 直接领料.
  EXPECT_EQ(row.dump(), nlohmann::ordered_json(
                            {{"batch_id", run["batch_ids"][0].get<long long>()},
                             {"status", "0"},
                             {"ITEM_CODE", "P-100"},
                             {"ITEM_NAME", "支架"},
                             {"LLFS", "0"}})
                            .dump());
  // The table holds what was sent (once per run), its default beside it.
  {
    staging_db db(info);
    EXPECT_EQ(db.rows("SELECT DISTINCT ITEM_CODE, NOTE FROM PART_INFO_TABLE"),
              (std::vector<text_row>{{"P-100", "from the table"}}));
  }
  ASSERT_EQ(run["failed"].size(), 1u);
  const json& failure = run["failed"][0];
  EXPECT_EQ(failure["table"], "PART_INFO_TABLE");
  EXPECT_NE(failure["statement"].get<std::string>().find("'P-200'"),
            std::string::npos);
  // The report splits what the log writes as one text; SQLSTATE, a space and the reason put it
  // together again.
  EXPECT_EQ(failure["sqlstate"].get<std::string>() + " " +
                failure["reason"].get<std::string>(),
            reasons[0]);
  EXPECT_EQ(run["held_back"], json::array());

  // Both streams of both runs are searched, so a credential in an error message would be found as
  // well as one in the report.
  for (const outcome* o : {&text, &as_json}) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ(o->out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(o->err.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(DudivCommand, RowsAsSentToSqlite) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  db_info info = sqlite_db_info(dir_.file("staging.db"));
  // SQLite takes no credentials; these only have to stay out of sight.
  info[2] = "u5er-1d-x";
  info[3] = "pa55-w0rd-x";
  expect_rows_as_sent(*this, info, {info[2], info[3]});
}

TEST_F(DudivCommand, RowsAsSentToPostgres) {
  DUDIV_REQUIRE(postgres_available(), "the test PostgreSQL server");
  db_info info = postgres_db_info();
  expect_rows_as_sent(*this, info, {info[3]});
}

// A table kept in its key's order (SQL Server's clustered primary key;
// SQLite's WITHOUT ROWID) that already holds rows of other calls under the
// batch ids this call may take: the report, text and JSON, shows this
// call's rows, in the order it sent them.
TEST_F(DudivCommand, RowsInSendOrderFromATableKeptInKeyOrder) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  const db_info info = sqlite_db_info(dir_.file("staging.db"));
  {
    staging_db db(info);
    ASSERT_TRUE(db.connected());
    // WITHOUT ROWID stores the rows by primary key, so a plain read would give P-100, P-200, P-300
    // whatever the order of the inserts.
    ASSERT_TRUE(db.exec(
        "CREATE TABLE PART_INFO_TABLE (batch_id INTEGER, status INTEGER, "
        "ITEM_CODE TEXT PRIMARY KEY) WITHOUT ROWID"));
    // Another call's rows, sorting before this call's, under every batch id
    // of the next minute.
    const long long now = static_cast<long long>(std::time(nullptr));
    // A batch id is the second of the run, so sixty rows, from now to now + 59, cover a run that
    // starts within the next minute. Their codes begin with A- and so sort before P-.
    for (long long second = now; second < now + 60; ++second)
      ASSERT_TRUE(db.exec("INSERT INTO PART_INFO_TABLE VALUES (" +
                          std::to_string(second) + ", 0, 'A-" +
                          std::to_string(second) + "')"));
  }
  // In these braces a list of pairs that each begin with a string becomes an object, and a list
  // with a single string becomes an array. So "users" is an array, while "preferences" is an
  // object.
  json doc = {
      {"login", "zhangsan"},
      {"users", {"zhangsan"}},
      {"preferences",
       {{"DuDivMapping", {"I.item_id=ITEM_CODE"}},
        {"DuDivDbInfo", json::parse(db_info_json(info))}}},
      {"objects", json::object()},
      {"workflow",
       {{"targets", json::array()}, {"handlers", {"zr_stock_send_erp"}}}}};
  // Neither rising nor falling, so rows read back in key order, forwards or backwards, cannot
  // match.
  const std::vector<std::string> sent = {"P-300", "P-100", "P-200"};
  for (const std::string& id : sent) {
    doc["objects"]["item" + id] = {{"class", "Item"},
                                   {"props", {{"item_id", id}}}};
    doc["objects"]["rev" + id] = {{"class", "PartRevision"},
                                  {"item", "item" + id},
                                  {"props", {{"item_revision_id", "A"}}}};
    doc["workflow"]["targets"].push_back("rev" + id);
  }
  const std::string path = fixture(doc);

  const json ran = run_json({"run", path, "--json", "--out", out_dir()});
  const json& rows = ran["runs"][0]["rows"]["PART_INFO_TABLE"];
  // Three rows and no more: a row of the other calls under the same batch id would raise the
  // count.
  ASSERT_EQ(rows.size(), sent.size()) << rows.dump();
  for (std::size_t k = 0; k < sent.size(); ++k)
    EXPECT_EQ(rows[k]["ITEM_CODE"], sent[k]) << k;

  {
    // ITEM_CODE is the primary key, so the second run could not insert the same codes again. The
    // A- rows stay in place for it.
    staging_db db(info);
    ASSERT_TRUE(
        db.exec("DELETE FROM PART_INFO_TABLE WHERE ITEM_CODE LIKE 'P-%'"));
  }
  const outcome text = run({"run", path, "--out", out_dir()});
  ASSERT_EQ(text.status, 0) << text.err;
  // The searches below start at this heading, so a code mentioned earlier in the report does not
  // count.
  const std::size_t at = text.out.find("PART_INFO_TABLE: 3 rows\n");
  ASSERT_NE(at, std::string::npos) << text.out;
  const std::size_t p300 = text.out.find("P-300", at);
  const std::size_t p100 = text.out.find("P-100", at);
  const std::size_t p200 = text.out.find("P-200", at);
  EXPECT_LT(p300, p100);
  EXPECT_LT(p100, p200);
  // npos is the largest value of its type, so a missing P-200 would pass the comparison above;
  // this check rules that out.
  EXPECT_NE(p200, std::string::npos);
  EXPECT_EQ(text.out.find("A-"), std::string::npos) << text.out;
}

// The log with every batch id of the run in its place written as <batch>.
std::string without_batch_ids(std::string log, const json& doc) {
  // Runs without "batch_ids" are passed over. The search goes on from where the replacement
  // begins, which ends because <batch> holds no digits and so cannot match an id again.
  for (const json& run : doc["runs"]) {
    if (!run.contains("batch_ids")) continue;
    for (const json& id : run["batch_ids"]) {
      const std::string text = std::to_string(id.get<long long>());
      for (std::size_t at = log.find(text); at != std::string::npos;
           at = log.find(text, at))
        log.replace(at, text.size(), "<batch>");
    }
  }
  return log;
}

// The example plant as a UTF-8 server runs it: the same rows, console
// texts and mails as in GBK (the command shows both as UTF-8), and logs in
// UTF-8 that are the GBK run's converted.
TEST_F(DudivCommand, PlantInEitherCharacterSet) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  json doc = json::parse(
      read_file(std::string(DUDIV_SOURCE_DIR) + "/examples/plant.json"));
  // The example's own database setting is replaced by a file in the test's folder, which both runs
  // use in turn.
  doc["preferences"]["DuDivDbInfo"] =
      json::parse(db_info_json(sqlite_db_info(dir_.file("staging.db"))));
  const std::string path = fixture(doc, "plant.json");
  outcome ddl = run({"staging-ddl", path, "--dialect", "sqlite"});
  ASSERT_EQ(ddl.status, 0) << ddl.err;

  std::map<std::string, json> shown;
  std::map<std::string, std::string> logs;
  for (const char* set : {"gbk", "utf-8"}) {
    SCOPED_TRACE(set);
    {
      staging_db db(sqlite_db_info(dir_.file("staging.db")));
      // The second character set starts from empty tables, as the first did.
      for (const char* table :
           {"PART_INFO_TABLE", "BOM_TABLE", "PROCESS_INFO_TABLE"})
        db.drop_table(table);
      std::size_t begin = 0;
      // The DDL is cut at each semicolon that ends a line. begin moves 2 on, past the semicolon
      // and the line break, so a statement is passed without either; text after the last one is
      // not run.
      for (std::size_t end = ddl.out.find(";\n"); end != std::string::npos;
           begin = end + 2, end = ddl.out.find(";\n", begin))
        ASSERT_TRUE(db.exec(ddl.out.substr(begin, end - begin)));
    }
    // Each character set gets its own output folder, because a run into an existing one appends to
    // its logs.
    const std::string out = dir_.file(std::string("out-") + set);
    json got = run_json(
        {"run", path, "--json", "--out", out, "--server-charset", set});
    // Lengths in bytes differ between the two sets, 4 in GBK and 6 in UTF-8 for 车架, so the
    // statement lengths are cut out before comparing. This has to come before the loop below,
    // which erases the batch ids that without_batch_ids() needs.
    logs[std::string(set) + "/transfer"] = without_batch_ids(
        statement_lengths_cut(read_file(out + "/testlog.log")), got);
    // The batch id is the run's second, which two runs need not share.
    for (json& run : got["runs"]) {
      run.erase("batch_ids");
      if (!run.contains("rows")) continue;
      for (auto& table : run["rows"].items())
        for (json& row : table.value()) row.erase("batch_id");
    }
    logs[std::string(set) + "/mail"] = read_file(out + "/sendMail.log");
    // The paths of the logs name the output folder, which differs between the two runs.
    got.erase("transfer_log");
    got.erase("mail_log");
    got.erase("call_log");
    shown[set] = got;
  }
  EXPECT_EQ(shown["utf-8"], shown["gbk"]);
  for (const char* log : {"transfer", "mail"}) {
    SCOPED_TRACE(log);
    const std::string gbk_log = logs[std::string("gbk/") + log];
    // Compared as a whole, not shown: the logs run to many kilobytes.
    EXPECT_TRUE(logs[std::string("utf-8/") + log] == utf8(gbk_log));
  }
  // The logs are equal by now; finding 车架 shows that they hold the plant's text, in UTF-8, and did
  // not match merely by being empty.
  EXPECT_NE(logs["utf-8/transfer"].find("车架"), std::string::npos);
}

TEST_F(DudivCommand, UnknownServerCharsetIsRefused) {
  outcome o = run({"run", quickstart(), "--server-charset", "latin1"});
  EXPECT_EQ(o.status, 2);
  // The whole message is compared. It names where the value came from: the option followed by a
  // space here, the variable with an equals sign below.
  EXPECT_EQ(o.err, "dudiv: --server-charset latin1: must be GBK or UTF-8\n");
  // The variable is checked under another subcommand, "check", so the refusal is not tied to
  // "run".
  o = run({"check", quickstart()}, {{"DUDIV_SERVER_CHARSET", "ucs-2"}});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "dudiv: DUDIV_SERVER_CHARSET=ucs-2: must be GBK or UTF-8\n");
}

// The library leaves nothing of its own to the server but its three entry
// points, and needs no C++ runtime beside it.
TEST(DudivLibrary, ExportsExactlyTheEntryPoints) {
  const platform::library_contents tables =
      platform::read_library_file(library_file());
  // Without this check a library that could not be read would show up below as a confusing
  // difference in the names.
  ASSERT_EQ(tables.error, "");

  // What the toolchain puts into every ELF shared object.
  const std::set<std::string> toolchain = {
      "_init",         "_fini",        "__bss_start", "_edata",
      "_end",          "__end__",      "_bss_end__",  "__bss_end__",
      "__bss_start__", "__data_start", "data_start",  "_IO_stdin_used"};
  // What is left after removing the toolchain's names is compared as a set, so a new export fails
  // the test just as a lost one does.
  std::set<std::string> exported;
  for (const std::string& name : tables.exports)
    if (toolchain.count(name) == 0) exported.insert(name);
  EXPECT_EQ(exported, (std::set<std::string>{
                          "duDiv_register_callbacks", "CUST_init_module",
                          "USERSERVICE_custom_register_methods"}));
#ifdef _WIN32
  // Windows ignores case in file names, so the import names are put in lower case before they are
  // searched for the runtimes.
  for (const std::string& name : tables.imports) {
    std::string lower;
    // tolower takes values of unsigned char; a negative char passed directly would be undefined
    // behaviour.
    for (char c : name)
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* runtime :
         {"libstdc++", "libgcc", "libwinpthread", "msvcp", "vcruntime"})
      EXPECT_EQ(lower.find(runtime), std::string::npos) << name;
  }
#endif
}

}  // namespace
}  // namespace dudiv::testing
