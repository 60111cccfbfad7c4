// The staging rows' production path, FreeTDS to SQL Server, against the TDS
// peer (tools/tds_peer, a child process started through scripts/tds-peer):
// what the server receives is what the transfer log says was sent; refused,
// unanswered and dripped answers end as the docs say; `dudiv check` reaches
// the server. POSIX only, as the peer is.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "staging/odbc.h"
#include "stand_in.h"
#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/test_platform.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr char kUser[] = "plm_writer";
// Distinctive, and one FreeTDS takes without a DSN (no ";", "{" or "}").
constexpr char kPassword[] = "Peer-Secret-4711";
constexpr char kCatalog[] = "ERP_STAGING";
constexpr char kUseCatalog[] = "USE [ERP_STAGING]";
constexpr const char* kTransfers[] = {"zr_stock_send_erp", "zr_bom_send_erp",
                                      "zr_routing_send_erp"};

// Starts a process in the background, out of run_child's wait: a subshell
// that records the process number, runs the command with its output in
// files, and writes its exit status when it ends. `timeout` ends a peer
// that a crashed test left behind.
constexpr char kLauncher[] =
    "pid=$1 status=$2 out=$3 err=$4; shift 4\n"
    "( sh -c 'echo $$ >\"$0\"; exec timeout 900 \"$@\"' \"$pid\" \"$@\" "
    ">\"$out\" 2>\"$err\" </dev/null; echo $? >\"$status\" ) "
    ">/dev/null 2>&1 &\n";

std::string peer_script() {
  return std::string(DUDIV_SOURCE_DIR) + "/scripts/tds-peer";
}

// The peer, listening on a free port, recording into a file of its own.
class tds_peer {
 public:
  explicit tds_peer(const std::vector<std::string>& options) {
    std::vector<std::string> args = {
        "-c",        kLauncher,   "sh",          file("pid"), file("status"),
        file("out"), file("err"), peer_script(), "--record",  record_path()};
    args.insert(args.end(), options.begin(), options.end());
    const child_outcome launched = run_child(
        "/bin/sh", args, dir_.path(), {}, {{"DUDIV_BUILD_DIR", binary_dir()}});
    if (launched.status != 0) {
      ADD_FAILURE() << "the peer was not started: " << launched.err;
      return;
    }
    // Its first line names the port.
    for (int k = 0; k < 200 && port_ == 0; ++k) {
      std::istringstream out(read_file(file("out")));
      std::string word;
      if (out >> word >> port_ && word == "port" && port_ > 0) break;
      port_ = 0;
      if (!read_file(file("status")).empty()) break;  // it ended
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0)
      ADD_FAILURE() << "the peer names no port: " << read_file(file("err"));
  }
  ~tds_peer() { stop(); }
  tds_peer(const tds_peer&) = delete;
  tds_peer& operator=(const tds_peer&) = delete;

  bool listening() const { return port_ != 0; }
  std::string address() const { return "127.0.0.1," + std::to_string(port_); }
  std::string record_path() const { return file("record.jsonl"); }
  std::string record_text() const { return read_file(record_path()); }
  std::vector<json> records() const {
    std::vector<json> out;
    std::istringstream lines(record_text());
    for (std::string line; std::getline(lines, line);)
      out.push_back(json::parse(line));
    return out;
  }
  // The texts of the SQL batches it received, in order.
  std::vector<std::string> statements() const {
    std::vector<std::string> out;
    for (const json& r : records())
      if (r.contains("statement")) out.push_back(r["statement"]);
    return out;
  }
  std::string errors() const { return read_file(file("err")); }

  // Sends SIGTERM and waits for the peer to end: its exit status, -1 when
  // it did not end within 10 s.
  int stop() {
    if (stopped_) return status_;
    stopped_ = true;
    const std::string pid = read_file(file("pid"));
    if (pid.empty()) return status_;
    run_child("kill", {"-TERM", pid.substr(0, pid.find('\n'))}, dir_.path(), {},
              {});
    for (int k = 0; k < 200; ++k) {
      const std::string status = read_file(file("status"));
      if (!status.empty()) {
        status_ = std::stoi(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status_;
  }

 private:
  std::string file(const char* name) const { return dir_.file(name); }

  temp_dir dir_;
  int port_ = 0;
  bool stopped_ = false;
  int status_ = -1;
};

// examples/plant.json with the peer as its staging server.
json plant_at(const tds_peer& peer) {
  json plant = json::parse(
      read_file(std::string(DUDIV_SOURCE_DIR) + "/examples/plant.json"));
  plant["preferences"]["DuDivDbInfo"] = {peer.address(), "", kUser, kPassword,
                                         kCatalog};
  return plant;
}

// The statements the transfer log (GBK) says were sent, as UTF-8 and in
// order, each connection's first being the catalog's USE that the driver
// sends for the library (the catalog goes as the connection's current
// catalog, not in the login).
std::vector<std::string> logged_batches(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(utf8(log));
  const std::string head = "insert sql:";
  for (std::string line; std::getline(lines, line);) {
    if (line == "success connect to db") out.push_back(kUseCatalog);
    if (line.compare(0, head.size(), head) != 0) continue;
    std::string sql = line.substr(head.size());
    // "... start" (item master, BOM), "... " (routing).
    for (const std::string tail : {" start", " "}) {
      if (sql.size() >= tail.size() &&
          sql.compare(sql.size() - tail.size(), tail.size(), tail) == 0) {
        sql.erase(sql.size() - tail.size());
        break;
      }
    }
    out.push_back(sql);
  }
  return out;
}

// The password as FreeTDS puts it into LOGIN7: UTF-16LE, each byte's
// halves swapped and XORed with 0xA5.
std::string obfuscated(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    for (unsigned char b :
         {static_cast<unsigned char>(c), static_cast<unsigned char>(0)}) {
      out.push_back(static_cast<char>(((b << 4 | b >> 4) & 0xFF) ^ 0xA5));
    }
  }
  return out;
}

class StagingTds : public ::testing::Test {
 protected:
  void SetUp() override {
    DUDIV_REQUIRE(freetds_available(), "the FreeTDS ODBC driver (tdsodbc)");
  }
  scoped_env driver_{"DUDIV_ODBC_DRIVER", kFreeTds};
  scoped_env login_{"DUDIV_DB_LOGIN_TIMEOUT", "5"};
  scoped_env query_{"DUDIV_DB_QUERY_TIMEOUT", "10"};
};

// The three transfers of the example plant: the peer receives exactly the
// statements the transfer log shows, Chinese and all, from the staging
// user, in the catalog, over TDS 7.4; the password is in no record.
TEST_F(StagingTds, EveryStatementArrivesAsLogged) {
  tds_peer peer({});
  ASSERT_TRUE(peer.listening());
  private_logs logs;
  host::server& stand_in = load(plant_at(peer).dump());
  for (const char* handler : kTransfers) {
    SCOPED_TRACE(handler);
    std::optional<host::handler_run> run = run_within<host::handler_run>(
        seconds(60),
        [&stand_in, handler] { return stand_in.run_handler(handler); });
    ASSERT_TRUE(run.has_value()) << "the transfer did not end";
    EXPECT_EQ(run->result, 0);
    EXPECT_EQ(run->console, "");
    EXPECT_TRUE(run->failed_statements.empty());
    EXPECT_FALSE(run->statements.empty());
  }
  const std::vector<std::string> logged = logged_batches(logs.transfer());
  EXPECT_EQ(peer.statements(), logged);
  // One connection per transfer, each beginning with the catalog.
  std::size_t uses = 0;
  for (const std::string& s : logged) uses += s == kUseCatalog;
  EXPECT_EQ(uses, std::size(kTransfers));
  bool chinese = false;
  for (const std::string& s : logged)
    chinese = chinese || s.find("'自行车'") != std::string::npos;
  EXPECT_TRUE(chinese) << "the plant's Chinese names did not arrive";

  for (const json& r : peer.records()) {
    EXPECT_EQ(r["user"], kUser);
    EXPECT_EQ(r["tds_version"], "7.4");
    EXPECT_EQ(r["login_database"], "");
    EXPECT_EQ(r["database"],
              r["statement"] == kUseCatalog ? "master" : kCatalog)
        << r.dump();
  }
  const std::string record = peer.record_text();
  EXPECT_EQ(record.find(kPassword), std::string::npos);
  EXPECT_EQ(record.find(obfuscated(kPassword)), std::string::npos);
  EXPECT_EQ(peer.stop(), 0) << peer.errors();
  EXPECT_EQ(peer.errors(), "");
}

// A statement the server refuses: the log says so with the server's
// message under its SQLSTATE, and the statement after it runs.
TEST_F(StagingTds, RefusedStatementLogsTheServersReason) {
  tds_peer peer({"--fail-on", "'GY-200'"});
  ASSERT_TRUE(peer.listening());
  private_logs logs;
  host::server& stand_in = load(plant_at(peer).dump());
  std::optional<host::handler_run> run = run_within<host::handler_run>(
      seconds(60),
      [&stand_in] { return stand_in.run_handler("zr_stock_send_erp"); });
  ASSERT_TRUE(run.has_value()) << "the transfer did not end";
  EXPECT_EQ(run->result, 0);
  ASSERT_EQ(run->failed_statements.size(), 1u);
  EXPECT_NE(run->failed_statements[0].sql.find("'GY-200'"), std::string::npos);

  std::vector<std::string> lines;
  std::istringstream log(utf8(logs.transfer()));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  std::size_t refused = 0;
  while (refused < lines.size() &&
         lines[refused].find("'GY-200'") == std::string::npos)
    ++refused;
  ASSERT_LT(refused + 4, lines.size()) << utf8(logs.transfer());
  EXPECT_EQ(lines[refused + 1], "insert sql error");
  EXPECT_EQ(lines[refused + 2],
            "sql error reason:23000 [FreeTDS][SQL Server]Violation of "
            "PRIMARY KEY constraint 'PK_STAGING'. Cannot insert duplicate "
            "key in object 'dbo.STAGING'.");
  // The next statement was sent, received and taken.
  EXPECT_EQ(lines[refused + 3].compare(0, 11, "insert sql:"), 0);
  EXPECT_EQ(lines[refused + 4], "insert sql success");
  const std::vector<std::string> received = peer.statements();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ("insert sql:" + received.back() + " start", lines[refused + 3]);
  EXPECT_EQ(peer.statements(), logged_batches(logs.transfer()));
}

// A server that stops answering in the middle of a transfer: the waiting
// statement fails after the statement time-out, FreeTDS waits as long again
// for its cancel to be answered and then takes the connection as broken;
// every later statement fails at once and the call ends.
TEST_F(StagingTds, StalledServerEndsTheCall) {
  // The catalog's USE and the first insert are answered, nothing after.
  tds_peer peer({"--stall-after", "2"});
  ASSERT_TRUE(peer.listening());
  scoped_env query("DUDIV_DB_QUERY_TIMEOUT", "2");
  private_logs logs;
  host::server& stand_in = load(plant_at(peer).dump());
  const auto started = std::chrono::steady_clock::now();
  std::optional<host::handler_run> run = run_within<host::handler_run>(
      seconds(60),
      [&stand_in] { return stand_in.run_handler("zr_bom_send_erp"); });
  ASSERT_TRUE(run.has_value()) << "the stalled server held the call";
  // Twice the 2 s time-out, and room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(14));
  EXPECT_EQ(run->result, 0);

  const std::vector<std::string> logged = logged_batches(logs.transfer());
  ASSERT_GT(logged.size(), 3u);
  // Received: the USE and the one insert; the stalled statement was never
  // read.
  EXPECT_EQ(peer.statements(),
            std::vector<std::string>(logged.begin(), logged.begin() + 2));
  const std::vector<std::string> reasons = logged_reasons(logs.transfer());
  ASSERT_EQ(reasons.size(), logged.size() - 2);
  EXPECT_EQ(utf8(reasons[0]), "HYT00 [FreeTDS][SQL Server]Timeout expired");
  for (std::size_t k = 1; k < reasons.size(); ++k)
    EXPECT_EQ(utf8(reasons[k]),
              "08S01 [FreeTDS][SQL Server]Communication link failure");
  EXPECT_EQ(run->failed_statements.size(), reasons.size());
  EXPECT_EQ(peer.stop(), 0) << peer.errors();
}

// A login answer dripped one byte every half second, which FreeTDS's own
// time-out never ends: the call gives up after the login time-out and the
// library's 5 s of grace, result 1, and sends nothing.
TEST_F(StagingTds, DrippedLoginEndsTheCall) {
  tds_peer peer({"--drip"});
  ASSERT_TRUE(peer.listening());
  scoped_env login("DUDIV_DB_LOGIN_TIMEOUT", "2");
  private_logs logs;
  host::server& stand_in = load(plant_at(peer).dump());
  const auto started = std::chrono::steady_clock::now();
  std::optional<host::handler_run> run = run_within<host::handler_run>(
      seconds(60),
      [&stand_in] { return stand_in.run_handler("zr_stock_send_erp"); });
  ASSERT_TRUE(run.has_value()) << "the dripped login held the call";
  // 2 s of time-out, 5 s of grace, and room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(14));
  EXPECT_EQ(run->result, 1);
  EXPECT_EQ(run->console, "");
  EXPECT_EQ(logs.transfer().find("success connect"), std::string::npos);
  EXPECT_TRUE(peer.statements().empty());
  // It stops even while it drips to the login the library left behind.
  EXPECT_EQ(peer.stop(), 0) << peer.errors();
}

// `dudiv check` through FreeTDS: the peer is reachable, and its tables are
// the ones --tables gives it (SQLColumns arrives as sp_columns).
TEST_F(StagingTds, CheckReachesTheServer) {
  temp_dir dir;
  const std::string fixture = dir.file("plant.json");
  const std::map<std::string, std::string> env = {
      {"DUDIV_ODBC_DRIVER", kFreeTds}, {"DUDIV_DB_LOGIN_TIMEOUT", "5"}};
  // The staging tables as a site creates them.
  write_file(fixture,
             read_file(std::string(DUDIV_SOURCE_DIR) + "/examples/plant.json"));
  const outcome ddl = run_dudiv(
      {"staging-ddl", fixture, "--dialect", "sqlserver"}, dir.path(), env);
  ASSERT_EQ(ddl.status, 0) << ddl.err;
  std::string without = ddl.out;
  const std::string column_line = "  [MATERIAL_SPEC] NVARCHAR(MAX)";
  ASSERT_NE(without.find(column_line), std::string::npos) << ddl.out;
  without.erase(without.find(column_line), column_line.size());
  write_file(dir.file("all.sql"), ddl.out);
  write_file(dir.file("without.sql"), without);

  struct {
    const char* what;
    std::vector<std::string> options;
    int status;
    std::string findings;
  } const cases[] = {
      {"every table", {"--tables", dir.file("all.sql")}, 0, ""},
      {"a column missing",
       {"--tables", dir.file("without.sql")},
       1,
       "DuDivRoutingMapping: L.zr3_gg=MATERIAL_SPEC: PROCESS_INFO_TABLE has "
       "no column MATERIAL_SPEC\n"},
      {"no tables",
       {},
       1,
       "DuDivMapping: PART_INFO_TABLE: no such table in the staging "
       "database\n"
       "DuDivBomMapping: BOM_TABLE: no such table in the staging database\n"
       "DuDivRoutingMapping: PROCESS_INFO_TABLE: no such table in the "
       "staging database\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tds_peer peer(c.options);
    ASSERT_TRUE(peer.listening());
    write_file(fixture, plant_at(peer).dump());
    const outcome check = run_dudiv({"check", fixture}, dir.path(), env);
    EXPECT_EQ(check.status, c.status) << check.err;
    EXPECT_EQ(check.out, c.findings);
    EXPECT_EQ(check.out.find("not reachable"), std::string::npos);
    // It asked the server, in the catalog.
    std::size_t asked = 0;
    for (const json& r : peer.records()) {
      if (r.value("procedure", "") != "sp_columns") continue;
      ++asked;
      EXPECT_EQ(r["database"], kCatalog);
    }
    EXPECT_GE(asked, 3u);
    EXPECT_EQ(peer.record_text().find(kPassword), std::string::npos);
  }
}

// One connection open and idle does not hold up another: the peer serves
// each on its own.
TEST_F(StagingTds, PeerServesConnectionsAtOnce) {
  tds_peer peer({});
  ASSERT_TRUE(peer.listening());
  const staging::odbc_login login{peer.address(), kCatalog, kUser, kPassword};
  std::optional<bool> both = run_within<bool>(seconds(30), [&login] {
    try {
      staging::odbc_connection first(login);
      staging::odbc_connection second(login);
      second.execute("insert into T(a) values('second')");
      first.execute("insert into T(a) values('first')");
      return true;
    } catch (const staging::odbc_error& e) {
      ADD_FAILURE() << e.what();
      return false;
    }
  });
  ASSERT_TRUE(both.has_value()) << "the second connection waited";
  EXPECT_TRUE(*both);
  std::vector<std::pair<int, std::string>> got;
  for (const json& r : peer.records())
    if (r["statement"] != kUseCatalog)
      got.emplace_back(r["connection"].get<int>(), r["statement"]);
  const std::vector<std::pair<int, std::string>> expected = {
      {2, "insert into T(a) values('second')"},
      {1, "insert into T(a) values('first')"}};
  EXPECT_EQ(got, expected);
}

// The peer's command line: each refusal names the option, exit status 2,
// before anything listens.
TEST(TdsPeer, RefusalsNameTheOption) {
  temp_dir dir;
  struct {
    std::vector<std::string> args;
    std::string message;
  } const cases[] = {
      {{"--port", "70000"}, "--port: Value 70000 not in range 0 to 65535"},
      {{"--stall-after", "-1"}, "--stall-after: Value -1 not in range"},
      {{"--fail-on", ""}, "--fail-on: an empty TEXT would refuse every batch"},
      {{"--tables", dir.file("none.sql")}, "--tables: cannot read"},
      {{"--tables", dir.path()}, "--tables: cannot read"},
      {{"--record", dir.file("no/such/folder")}, "--record: cannot write"},
      {{"--bogus"}, "--bogus"},
      // A value that would forge a second line is shown escaped.
      {{"--port", "1\nport 9"}, "Value 1\\nport 9 not in range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const child_outcome o = run_child(peer_script(), c.args, dir.path(), {},
                                      {{"DUDIV_BUILD_DIR", binary_dir()}});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.compare(0, 16, "dudiv_tds_peer: "), 0) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  }
  const child_outcome help = run_child(peer_script(), {"--help"}, dir.path(),
                                       {}, {{"DUDIV_BUILD_DIR", binary_dir()}});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--port", "--record", "--fail-on", "--stall-after",
                             "--drip", "--tables"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace dudiv::testing
