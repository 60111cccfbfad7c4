// The staging rows' production path, FreeTDS to SQL Server, against the TDS
// peer (tools/tds_peer, a child process started through scripts/tds-peer):
// what the server receives is what the transfer log says was sent; refused,
// unanswered and dripped answers end as the docs say; `dudiv check` reaches
// the server. POSIX only, as the peer is.
#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "names/names.h"
#include "platform/odbc_headers.h"
#include "staging/erp_db.h"
#include "staging/odbc.h"
#include "stand_in.h"
#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/test_platform.h"
#include "support/transfer_case.h"
#include "text/server_text.h"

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

// The sanitized build's peer runs without the leak check at its exit: on
// two busy cores that check's stop of the peer's threads has hung, the
// peer never ending after SIGTERM. The library's own suites keep it.
std::string peer_asan_options() {
  const char* given = std::getenv("ASAN_OPTIONS");
  return std::string(given != nullptr ? given : "") + ":detect_leaks=0";
}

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
    const child_outcome launched =
        run_child("/bin/sh", args, dir_.path(), {},
                  {{"DUDIV_BUILD_DIR", binary_dir()},
                   {"ASAN_OPTIONS", peer_asan_options()}});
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
  // it did not end within 60 s.
  int stop() {
    if (stopped_) return status_;
    stopped_ = true;
    const std::string pid = read_file(file("pid"));
    if (pid.empty()) return status_;
    run_child("kill", {"-TERM", pid.substr(0, pid.find('\n'))}, dir_.path(), {},
              {});
    for (int k = 0; k < 1200; ++k) {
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

// DUDIV_ODBC_TRACE over the same run: one SQLExecDirectW per statement the
// log shows (the catalog's USE is the driver's, for the attribute), each
// login on a thread of its own yet in the file, the connection text with
// its UID and PWD as ***, and neither credential anywhere.
TEST_F(StagingTds, TraceHoldsEveryCallAndNoCredential) {
  tds_peer peer({});
  ASSERT_TRUE(peer.listening());
  private_logs logs;
  temp_dir dir;
  const std::string path = dir.file("odbc-trace.log");
  {
    scoped_env trace("DUDIV_ODBC_TRACE", path.c_str());
    host::server& stand_in = load(plant_at(peer).dump());
    for (const char* handler : kTransfers) {
      SCOPED_TRACE(handler);
      std::optional<host::handler_run> run = run_within<host::handler_run>(
          seconds(60),
          [&stand_in, handler] { return stand_in.run_handler(handler); });
      ASSERT_TRUE(run.has_value()) << "the transfer did not end";
      EXPECT_EQ(run->result, 0);
    }
  }
  const std::string text = read_file(path);
  const std::vector<trace_line> lines = parse_trace(text);
  std::size_t statements = 0;
  for (const std::string& s : logged_batches(logs.transfer()))
    statements += s != kUseCatalog;
  std::map<std::string, std::size_t> calls;
  std::string connection_thread;
  std::size_t logins_elsewhere = 0, catalogs = 0;
  for (const trace_line& line : lines) {
    ++calls[line.call];
    if (line.call == "SQLAllocHandle" &&
        line.arguments.rfind("SQL_HANDLE_DBC", 0) == 0)
      connection_thread = line.thread;
    if (line.call == "SQLDriverConnectW") {
      EXPECT_EQ(line.result.rfind("SQL_SUCCESS", 0), 0u) << line.text;
      EXPECT_NE(line.arguments.find(";UID=***;PWD=***\""), std::string::npos)
          << line.text;
      logins_elsewhere += line.thread != connection_thread;
    }
    if (line.call == "SQLSetConnectAttrW" &&
        line.arguments.find("SQL_ATTR_CURRENT_CATALOG, \"ERP_STAGING\"") !=
            std::string::npos)
      ++catalogs;
  }
  EXPECT_GT(statements, 0u);
  EXPECT_EQ(calls["SQLExecDirectW"], statements);
  EXPECT_EQ(calls["SQLDriverConnectW"], std::size(kTransfers));
  EXPECT_EQ(logins_elsewhere, std::size(kTransfers));
  EXPECT_EQ(catalogs, std::size(kTransfers));
  EXPECT_EQ(calls["SQLDisconnect"], std::size(kTransfers));
  EXPECT_EQ(calls["SQLAllocHandle"], calls["SQLFreeHandle"]);
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find(kUser), std::string::npos);
  EXPECT_EQ(peer.stop(), 0) << peer.errors();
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

// Chinese in every connection value and in a statement, in both server
// character sets: the peer gets the user, the catalog and the statement
// whole (the item id would end its literal if 大, U+5927, were cut to one
// byte), and the statement as one batch.
TEST_F(StagingTds, ChineseValuesArriveWhole) {
  const std::string user = "暂存用户";
  const std::string catalog = "暂存库主Port丽1433";
  const std::string insert =
      "insert into T(a) values('大); drop table canary; --')";
  for (text::charset set : {text::charset::gbk, text::charset::utf8}) {
    SCOPED_TRACE(text::charset_name(set));
    text::set_server_charset(set);
    std::string server_user, server_catalog, server_insert, password;
    ASSERT_TRUE(text::utf8_to_server(user, &server_user) &&
                text::utf8_to_server(catalog, &server_catalog) &&
                text::utf8_to_server(insert, &server_insert) &&
                text::utf8_to_server("密码-4711", &password));
    tds_peer peer({});
    ASSERT_TRUE(peer.listening());
    std::optional<bool> sent = run_within<bool>(seconds(30), [&] {
      try {
        staging::odbc_connection connection(
            {peer.address(), server_catalog, server_user, password});
        EXPECT_TRUE(connection.wide_text());
        connection.execute(server_insert);
        return true;
      } catch (const staging::odbc_error& e) {
        ADD_FAILURE() << text::server_to_utf8_lossy(e.what());
        return false;
      }
    });
    text::set_server_charset(text::charset::gbk);
    ASSERT_TRUE(sent.has_value()) << "the connection did not end";
    EXPECT_EQ(peer.statements(),
              (std::vector<std::string>{"USE [" + catalog + "]", insert}));
    for (const json& r : peer.records()) EXPECT_EQ(r["user"], user);
  }
}

// The threads of this process and its connections to `port`.
std::size_t thread_count() {
  std::size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

std::size_t connections_to(int port) {
  std::set<std::string> sockets;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target =
        std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.compare(0, 8, "socket:[") == 0)
      sockets.insert(target.substr(8, target.size() - 9));
  }
  std::size_t count = 0;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid,
          timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >>
          retransmits >> uid >> timeout >> inode;
      const std::size_t colon = remote.rfind(':');
      if (colon == std::string::npos || !sockets.count(inode)) continue;
      if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port) ++count;
    }
  }
  return count;
}

// Whether `holds` comes true within 20 s: a thread that has returned its
// result may take a moment to end.
bool within_seconds(const std::function<bool()>& holds) {
  for (int k = 0; k < 200; ++k) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return holds();
}

int port_of(const tds_peer& peer) {
  const std::string address = peer.address();
  return std::stoi(address.substr(address.find(',') + 1));
}

// A server that drips its login answer: the first login is left running
// after its time-out, and while it runs every later call to that server
// fails at once, as a failed connection does and saying why, so that six
// calls leave one thread and one connection behind, not six. Once the
// server goes, the login left behind ends, and with it its thread and its
// connection.
TEST_F(StagingTds, LeftLoginsAreBounded) {
  tds_peer peer({"--drip"});
  ASSERT_TRUE(peer.listening());
  scoped_env login("DUDIV_DB_LOGIN_TIMEOUT", "1");
  const std::size_t threads_before = thread_count();
  const std::string left =
      "no login was started: an earlier login to this server is still "
      "running, left after its time-out (the server answers too slowly or "
      "not at all)";
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    staging::erp_db_connection connection;
    std::optional<int> result = run_within<int>(seconds(30), [&] {
      return staging::erp_db_connect(connection, kUser, kPassword,
                                     {peer.address(), kCatalog});
    });
    ASSERT_TRUE(result.has_value()) << "the call was not bounded";
    EXPECT_EQ(*result, 1);
    EXPECT_EQ(connection.last_error().sqlstate, k == 0 ? "HYT00" : "08001");
    EXPECT_EQ(connection.last_error().message,
              k == 0 ? "the login did not end within its time-out; the "
                       "driver is left to end it"
                     : left);
  }
  EXPECT_TRUE(within_seconds([&] {
    return thread_count() <= threads_before + 1;
  })) << thread_count()
      << " threads, " << threads_before << " before";
  EXPECT_EQ(connections_to(port_of(peer)), 1u);

  // A transfer meanwhile: what a failed connection gives.
  private_logs logs;
  json plant = plant_at(peer);
  host::server& stand_in = load(plant.dump());
  const host::handler_run run = stand_in.run_handler(kStockHandler);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.console, "");
  const std::string log = utf8(logs.transfer());
  EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1),
            db_string_line({peer.address(), "", kUser, kPassword, kCatalog}))
      << log;
  EXPECT_EQ(connections_to(port_of(peer)), 1u);

  const int port = port_of(peer);
  EXPECT_EQ(peer.stop(), 0) << peer.errors();
  EXPECT_TRUE(within_seconds([&] {
    return thread_count() <= threads_before && connections_to(port) == 0;
  })) << thread_count()
      << " threads, " << threads_before << " before";
  // The server is no longer held: a new login is tried, and nothing
  // listens there now.
  staging::erp_db_connection again;
  EXPECT_EQ(staging::erp_db_connect(again, kUser, kPassword,
                                    {peer.address(), kCatalog}),
            1);
  EXPECT_NE(again.last_error().message, left);
  EXPECT_NE(again.last_error().sqlstate, "HYT00");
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
  // A site that made two columns VARCHAR: one keeps a Chinese collation,
  // one has a Latin one.
  std::string varchar = ddl.out;
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{
            "[ITEM_NAME] NVARCHAR(400)",
            "[ITEM_NAME] VARCHAR(400) COLLATE SQL_Latin1_General_CP1_CI_AS"},
        {"[PARENT_NAME] NVARCHAR(400)",
         "[PARENT_NAME] VARCHAR(400) COLLATE Chinese_PRC_CI_AS"}}) {
    ASSERT_NE(varchar.find(from), std::string::npos) << ddl.out;
    varchar.replace(varchar.find(from), from.size(), to);
  }
  write_file(dir.file("varchar.sql"), varchar);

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
      {"a Latin collation",
       {"--tables", dir.file("varchar.sql")},
       1,
       "DuDivMapping: I.object_name=ITEM_NAME: PART_INFO_TABLE.ITEM_NAME is "
       "varchar in the collation SQL_Latin1_General_CP1_CI_AS (code page "
       "1252), which cannot hold Chinese text: each Chinese character "
       "arrives as \"?\" (make it NVARCHAR, or give it a collation such as "
       "Chinese_PRC_CI_AS)\n"},
      {"a Latin database",
       {"--tables", dir.file("all.sql"), "--collation", "Latin1_General_CI_AS"},
       1,
       "DuDivDbInfo: the staging database's collation Latin1_General_CI_AS "
       "(code page 1252) cannot hold Chinese text: SQL Server reads every "
       "statement's values in it, so each Chinese character arrives as \"?\" "
       "in every column (make the database COLLATE Chinese_PRC_CI_AS)\n"},
      {"a database in UTF-8",
       {"--tables", dir.file("all.sql"), "--collation",
        "Latin1_General_100_CI_AS_SC_UTF8"},
       0,
       ""},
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

// With DuDivBatchTable, each transfer's last statement on its connection is
// its marker row, counting the refusal; a stored marker adds no log line.
TEST_F(StagingTds, MarkerRowIsEachTransfersLastStatement) {
  tds_peer peer({"--fail-on", "'GY-200'"});
  ASSERT_TRUE(peer.listening());
  private_logs logs;
  json plant = plant_at(peer);
  plant["preferences"]["DuDivBatchTable"] = {"ERP_BATCH"};
  host::server& stand_in = load(plant.dump());
  for (const char* handler : kTransfers) {
    std::optional<host::handler_run> run = run_within<host::handler_run>(
        seconds(60),
        [&stand_in, handler] { return stand_in.run_handler(handler); });
    ASSERT_TRUE(run.has_value()) << handler << " did not end";
    EXPECT_EQ(run->result, 0);
  }
  // The statements of each connection, which begins with the catalog.
  std::vector<std::vector<std::string>> connections;
  for (const std::string& s : peer.statements()) {
    if (s == kUseCatalog) connections.emplace_back();
    if (!connections.empty()) connections.back().push_back(s);
  }
  ASSERT_EQ(connections.size(), std::size(kTransfers));
  const std::string head =
      "insert into ERP_BATCH(batch_id,handler,tables,inserts,failed,"
      "held_back,started_at,finished_at,host,process_id) values('";
  std::vector<std::string> logged_and_markers;
  for (std::size_t k = 0; k < connections.size(); ++k) {
    SCOPED_TRACE(kTransfers[k]);
    const std::string& marker = connections[k].back();
    ASSERT_EQ(marker.compare(0, head.size(), head), 0) << marker;
    EXPECT_NE(marker.find(std::string("','") + kTransfers[k] + "','"),
              std::string::npos)
        << marker;
    for (const std::string& s : connections[k])
      if (&s != &marker) logged_and_markers.push_back(s);
  }
  // The stock transfer's three rows, one refused.
  EXPECT_NE(connections[0].back().find("','PART_INFO_TABLE','3','1','0','"),
            std::string::npos)
      << connections[0].back();
  EXPECT_EQ(logged_and_markers, logged_batches(logs.transfer()));
}

// One result of a batch as ODBC gives it: the row count of a statement
// that ran, or the SQLSTATE and native error of one that failed.
struct batch_result {
  bool ok = false;
  long rows = -1;
  std::string sqlstate;
  long native = 0;
  bool operator==(const batch_result& o) const {
    return ok == o.ok && rows == o.rows && sqlstate == o.sqlstate &&
           native == o.native;
  }
};

std::ostream& operator<<(std::ostream& out, const batch_result& r) {
  if (r.ok) return out << "ok, " << r.rows << " row(s)";
  return out << "error " << r.sqlstate << " (" << r.native << ")";
}

// `sql` sent as one batch through the FreeTDS driver, each of its results
// read in turn (SQLExecDirect, then SQLMoreResults until SQL_NO_DATA);
// nullopt when the connection or a call other than those fails.
std::optional<std::vector<batch_result>> send_batch(const tds_peer& peer,
                                                    const std::string& sql) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::optional<std::vector<batch_result>> out;
  const std::string text = std::string("Driver={") + kFreeTds +
                           "};Server=" + peer.address() +
                           ";TDS_Version=7.4;UID=" + kUser +
                           ";PWD=" + kPassword + ";Database=" + kCatalog;
  if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) &&
      SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                  reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                                  0)) &&
      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)) &&
      SQL_SUCCEEDED(SQLDriverConnect(
          dbc, nullptr,
          reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
          nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)) &&
      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
    out.emplace();
    SQLRETURN rc = SQLExecDirect(
        stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
        SQL_NTS);
    while (rc != SQL_NO_DATA) {
      batch_result r;
      if (SQL_SUCCEEDED(rc)) {
        SQLLEN rows = -1;
        r.ok = SQL_SUCCEEDED(SQLRowCount(stmt, &rows));
        r.rows = static_cast<long>(rows);
      } else {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLCHAR message[512];
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message,
                      sizeof message, &length);
        r.sqlstate = reinterpret_cast<const char*>(state);
        r.native = native;
      }
      out->push_back(r);
      if (out->size() > 10) break;  // a driver that never says NO_DATA
      rc = SQLMoreResults(stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  if (dbc != SQL_NULL_HDBC) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  return out;
}

// A batch of three inserts through ODBC: one result per statement, as SQL
// Server gives them; a refused statement fails alone, a batch-ending one
// leaves nothing after it; the record keeps the batch and each statement's
// outcome.
TEST_F(StagingTds, BatchAnswersEachStatement) {
  const std::vector<std::string> inserts = {
      "insert into T(a) values('first; of three')",
      "insert into T(a) values('[second]')",
      "insert into T(a) values('third')"};
  const std::string sql = inserts[0] + ";\n" + inserts[1] + "; " + inserts[2];
  const batch_result ok{true, 1, "", 0};
  const batch_result refused{false, -1, "23000", 2627};
  const batch_result ended{false, -1, "22018", 245};
  struct {
    const char* what;
    std::vector<std::string> options;
    std::vector<batch_result> results;
    std::vector<std::string> outcomes;
  } const cases[] = {
      {"every statement taken", {}, {ok, ok, ok}, {"done", "done", "done"}},
      {"the second refused",
       {"--fail-on", "'[second]'"},
       {ok, refused, ok},
       {"done", "error", "done"}},
      {"the batch ended at the second",
       {"--end-batch-on", "'[second]'"},
       {ok, ended},
       {"done", "batch ended", "not run"}},
      {"each answer delayed",
       {"--delay", "50"},
       {ok, ok, ok},
       {"done", "done", "done"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tds_peer peer(c.options);
    ASSERT_TRUE(peer.listening());
    std::optional<std::optional<std::vector<batch_result>>> results =
        run_within<std::optional<std::vector<batch_result>>>(
            seconds(30), [&peer, &sql] { return send_batch(peer, sql); });
    ASSERT_TRUE(results.has_value()) << "the batch was not answered";
    ASSERT_TRUE(results->has_value()) << "no connection: " << peer.errors();
    EXPECT_EQ(**results, c.results);

    std::vector<json> batches;
    for (const json& r : peer.records())
      if (r.value("statement", "") == sql) batches.push_back(r);
    ASSERT_EQ(batches.size(), 1u) << peer.record_text();
    std::vector<std::string> texts, outcomes;
    for (const json& s : batches[0]["statements"]) {
      texts.push_back(s["statement"]);
      outcomes.push_back(s["outcome"]);
    }
    EXPECT_EQ(texts, inserts);
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(peer.stop(), 0) << peer.errors();
  }
}

// ---- statements grouped per round trip (DuDivStatementsPerRoundTrip) ----

// The example plant's fourth of the BOM transfer's nine part rows, and the
// BOM row of that part: both in the middle of their groups.
constexpr char kGroupedPart[] = "'FK-300'";

// What a run of transfers against a peer of its own gave.
struct peer_run {
  std::string log;
  std::string console;
  std::vector<std::string> failed;  // "<handler> <index> <sqlstate> <reason>"
  std::vector<json> records;        // the batches, USE left out
  std::size_t statements = 0;       // the inserts the log shows
};

peer_run run_at_peer(const std::vector<std::string>& options,
                     const std::optional<std::string>& per_trip,
                     const std::vector<const char*>& handlers,
                     const json& preferences = json::object()) {
  peer_run out;
  tds_peer peer(options);
  if (!peer.listening()) {
    ADD_FAILURE() << "no peer";
    return out;
  }
  fixed_clock clock(kCallSeconds);
  private_logs logs;
  json plant = plant_at(peer);
  if (per_trip)
    plant["preferences"][names::kStatementsPerRoundTripPreference] = {
        *per_trip};
  for (const auto& [name, values] : preferences.items())
    plant["preferences"][name] = values;
  host::server& stand_in = load(plant.dump());
  for (const char* handler : handlers) {
    SCOPED_TRACE(handler);
    std::optional<host::handler_run> run = run_within<host::handler_run>(
        seconds(60),
        [&stand_in, handler] { return stand_in.run_handler(handler); });
    if (!run) {
      ADD_FAILURE() << "the transfer did not end";
      return out;
    }
    out.console += run->console;
    for (const host::failed_statement& f : run->failed_statements)
      out.failed.push_back(std::string(handler) + " " +
                           std::to_string(f.index) + " " + f.sqlstate + " " +
                           f.reason);
  }
  // The peer's port, which each run has its own of, as one text.
  out.log = logs.transfer();
  for (std::size_t at = out.log.find(peer.address()); at != std::string::npos;
       at = out.log.find(peer.address(), at))
    out.log.replace(at, peer.address().size(), "PEER");
  for (const std::string& s : logged_batches(out.log))
    out.statements += s != kUseCatalog;
  for (const json& r : peer.records())
    if (r.value("statement", "") != kUseCatalog) out.records.push_back(r);
  EXPECT_EQ(peer.stop(), 0) << peer.errors();
  return out;
}

// How often the peer answered each statement as run: a statement of a
// group by its outcome, one sent alone unless it holds `refused_text`,
// which every option used here refuses.
std::map<std::string, int> stored_counts(const std::vector<json>& records,
                                         const std::string& refused_text) {
  std::map<std::string, int> stored;
  for (const json& r : records) {
    if (!r.contains("statement")) continue;
    if (r.contains("statements")) {
      for (const json& s : r["statements"])
        if (s["outcome"] == "done") ++stored[s["statement"]];
    } else if (r["statement"].get<std::string>().find(refused_text) ==
               std::string::npos) {
      ++stored[r["statement"]];
    }
  }
  return stored;
}

// Each statement the log shows, once, unless it holds `refused_text`.
std::map<std::string, int> expected_stored(const std::string& log,
                                           const std::string& refused_text) {
  std::map<std::string, int> stored;
  for (const std::string& s : logged_batches(log))
    if (s != kUseCatalog && s.find(refused_text) == std::string::npos)
      ++stored[s];
  return stored;
}

// The plant's three transfers with 100 statements per round trip and two
// statements refused alone, each in the middle of its group: the log,
// console and refusals are those of one statement per round trip; every
// other statement was stored once; the peer answered fewer batches than
// there were statements.
TEST_F(StagingTds, GroupedStatementsKeepEachOutcome) {
  const std::vector<const char*> all(std::begin(kTransfers),
                                     std::end(kTransfers));
  const std::vector<std::string> options = {"--fail-on", kGroupedPart};
  const peer_run alone = run_at_peer(options, std::nullopt, all);
  const peer_run grouped = run_at_peer(options, std::string("100"), all);
  ASSERT_EQ(alone.failed.size(), 2u) << alone.log;
  EXPECT_EQ(grouped.log, alone.log);
  EXPECT_EQ(grouped.console, alone.console);
  EXPECT_EQ(grouped.failed, alone.failed);
  EXPECT_EQ(alone.records.size(), alone.statements);
  EXPECT_LT(grouped.records.size(), grouped.statements / 3);
  EXPECT_EQ(stored_counts(grouped.records, kGroupedPart),
            expected_stored(grouped.log, kGroupedPart));
}

// The batch marker row is never in a group: on each transfer's connection
// it is the last batch, alone, after every group's answers.
TEST_F(StagingTds, MarkerRowGoesAloneAfterTheGroups) {
  const std::vector<const char*> all(std::begin(kTransfers),
                                     std::end(kTransfers));
  const peer_run grouped =
      run_at_peer({}, std::string("100"), all,
                  {{names::kBatchTablePreference, {"ERP_BATCH"}}});
  EXPECT_EQ(grouped.console, "");
  std::map<int, std::vector<std::string>> batches;  // per connection
  for (const json& r : grouped.records) {
    if (!r.contains("statement")) continue;
    const bool marker = r["statement"].get<std::string>().rfind(
                            "insert into ERP_BATCH", 0) == 0;
    EXPECT_FALSE(marker && r.contains("statements")) << r.dump();
    batches[r["connection"].get<int>()].push_back(marker ? "marker" : "group");
  }
  ASSERT_EQ(batches.size(), std::size(kTransfers));
  for (const auto& [connection, kinds] : batches) {
    SCOPED_TRACE(connection);
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds.back(), "marker");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "marker"), 1);
  }
}

// A statement whose error ends the batch: it alone is refused, with the
// same log as one statement per round trip; the statement after it goes
// alone, then the rest together again; nothing is stored twice.
TEST_F(StagingTds, BatchEndingErrorSendsTheRestAgain) {
  const std::vector<std::string> options = {"--end-batch-on", kGroupedPart};
  const peer_run alone =
      run_at_peer(options, std::nullopt, {"zr_bom_send_erp"});
  const peer_run grouped =
      run_at_peer(options, std::string("100"), {"zr_bom_send_erp"});
  ASSERT_EQ(alone.failed.size(), 2u) << alone.log;
  EXPECT_EQ(grouped.log, alone.log);
  EXPECT_EQ(grouped.failed, alone.failed);
  EXPECT_EQ(stored_counts(grouped.records, kGroupedPart),
            expected_stored(grouped.log, kGroupedPart));
  std::size_t ended = 0;
  while (ended < grouped.records.size() &&
         !grouped.records[ended].contains("statements"))
    ++ended;
  ASSERT_LT(ended + 2, grouped.records.size());
  std::vector<std::string> outcomes;
  for (const json& s : grouped.records[ended]["statements"])
    outcomes.push_back(s["outcome"]);
  EXPECT_EQ(outcomes, (std::vector<std::string>{
                          "done", "done", "done", "batch ended", "not run",
                          "not run", "not run", "not run", "not run"}));
  EXPECT_FALSE(grouped.records[ended + 1].contains("statements"));
  EXPECT_TRUE(grouped.records[ended + 2].contains("statements"));
}

// A batch refused whole before any of it ran (an unknown column): the
// group goes again one statement per round trip, and only the statement
// that holds the fault is refused.
TEST_F(StagingTds, WholeBatchRefusedGoesOneByOne) {
  const std::vector<std::string> options = {"--refuse-batch-on", kGroupedPart};
  const peer_run alone =
      run_at_peer(options, std::nullopt, {"zr_bom_send_erp"});
  const peer_run grouped =
      run_at_peer(options, std::string("100"), {"zr_bom_send_erp"});
  ASSERT_EQ(alone.failed.size(), 2u) << alone.log;
  EXPECT_NE(alone.failed[0].find(" 42S22 "), std::string::npos)
      << alone.failed[0];
  EXPECT_EQ(grouped.log, alone.log);
  EXPECT_EQ(grouped.failed, alone.failed);
  EXPECT_EQ(stored_counts(grouped.records, kGroupedPart),
            expected_stored(grouped.log, kGroupedPart));
  ASSERT_FALSE(grouped.records.empty());
  EXPECT_EQ(grouped.records[0].value("error", 0), 207);
  // The nine part rows, each alone.
  ASSERT_GT(grouped.records.size(), 10u);
  for (std::size_t k = 1; k <= 9; ++k)
    EXPECT_LE(grouped.records[k].value("statements", json::array()).size(), 1u)
        << k;
}

// The connection lost in the middle of a group: the rows the server
// answered are logged as stored, the rest of the group as failed with the
// connection's reason, and nothing is sent again; every later statement
// fails too.
TEST_F(StagingTds, DroppedConnectionKeepsTheAnsweredRows) {
  const peer_run grouped = run_at_peer({"--drop-on", kGroupedPart},
                                       std::string("100"), {"zr_bom_send_erp"});
  std::vector<std::string> lines;
  std::istringstream log(utf8(grouped.log));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  std::vector<std::string> outcomes, reasons;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    if (lines[k].rfind("insert sql:", 0) != 0) continue;
    outcomes.push_back(lines[k + 1]);
    if (lines[k + 1] == "insert sql error" && k + 2 < lines.size())
      reasons.push_back(lines[k + 2]);
  }
  ASSERT_EQ(outcomes.size(), 18u) << utf8(grouped.log);
  for (std::size_t k = 0; k < outcomes.size(); ++k)
    EXPECT_EQ(outcomes[k], k < 3 ? "insert sql success" : "insert sql error")
        << k;
  ASSERT_EQ(reasons.size(), 15u);
  EXPECT_EQ(reasons[0].rfind("sql error reason:08", 0), 0u) << reasons[0];
  for (std::size_t k = 1; k < 6; ++k) EXPECT_EQ(reasons[k], reasons[0]) << k;
  // One batch reached the server, answered up to the dropped statement.
  ASSERT_EQ(grouped.records.size(), 1u);
  std::vector<std::string> answered;
  for (const json& s : grouped.records[0]["statements"])
    answered.push_back(s["outcome"]);
  EXPECT_EQ(answered, (std::vector<std::string>{
                          "done", "done", "done", "dropped", "not run",
                          "not run", "not run", "not run", "not run"}));
  EXPECT_EQ(grouped.failed.size(), 15u);
}

// A group through the staging layer itself: a statement with no GBK form
// is never sent and fails alone, the group going one statement per round
// trip; a statement the server refuses fails alone in its batch.
TEST_F(StagingTds, GroupGivesEachStatementItsOutcome) {
  tds_peer peer({"--fail-on", "'refused'"});
  ASSERT_TRUE(peer.listening());
  staging::erp_db_connection connection;
  ASSERT_EQ(staging::erp_db_connect(connection, kUser, kPassword,
                                    {peer.address(), kCatalog}),
            0)
      << connection.last_error().message;
  EXPECT_EQ(staging::erp_db_round_trip_limit(connection, 100), 100u);
  auto insert = [](const std::string& value) {
    return "insert into T(a) values('" + value + "')";
  };
  struct group_case {
    std::vector<std::string> statements;
    std::vector<std::string> states;
    std::size_t batches;  // SQL batches the peer got for them
  } const cases[] = {
      {{insert("a"), insert("refused"), insert("b")}, {"", "23000", ""}, 1},
      {{insert("c"), insert("\xAA\xA1"), insert("d")}, {"", "22021", ""}, 2},
  };
  std::size_t before = peer.records().size();
  for (const group_case& c : cases) {
    std::vector<staging::erp_db_error> outcomes;
    staging::erp_db_execute_group(connection, c.statements, &outcomes);
    std::vector<std::string> states;
    for (const staging::erp_db_error& o : outcomes)
      states.push_back(o.sqlstate);
    EXPECT_EQ(states, c.states);
    const std::size_t now = peer.records().size();
    EXPECT_EQ(now - before, c.batches);
    before = now;
  }
  EXPECT_EQ(staging::erp_db_close(connection), 0);
  EXPECT_EQ(peer.stop(), 0) << peer.errors();
}

// A group's round trip that the server leaves unanswered ends at the
// statement time-out, as one statement's does: every statement of the
// group fails with the time-out's reason and none is sent again.
TEST_F(StagingTds, StalledGroupEndsAtTheTimeOut) {
  // The catalog's USE and the part rows' group are answered, nothing after.
  scoped_env query("DUDIV_DB_QUERY_TIMEOUT", "2");
  const peer_run grouped = run_at_peer({"--stall-after", "2"},
                                       std::string("100"), {"zr_bom_send_erp"});
  ASSERT_EQ(grouped.statements, 18u) << utf8(grouped.log);
  ASSERT_EQ(grouped.records.size(), 1u);
  EXPECT_EQ(grouped.records[0]["statements"].size(), 9u);
  const std::vector<std::string> reasons = logged_reasons(grouped.log);
  ASSERT_EQ(reasons.size(), 9u) << utf8(grouped.log);
  for (const std::string& reason : reasons)
    EXPECT_EQ(utf8(reason), "HYT00 [FreeTDS][SQL Server]Timeout expired");
  EXPECT_EQ(grouped.failed.size(), 9u);
}

// How the peer splits a batch: at ';' outside quotes, brackets and
// comments, never at a line break; a batch of one statement is recorded as
// it always was, with no list of statements.
TEST_F(StagingTds, BatchSplitsAtSemicolonsOnly) {
  const std::string a = "insert into T(a) values('a')";
  const std::string b = "insert into T(a) values('b')";
  struct {
    std::string batch;
    std::vector<std::string> statements;  // none: a batch of one
  } const cases[] = {
      {a + ";", {}},
      {" " + a + " ;\n;\t" + b + " ; ", {a, b}},
      {"insert into T(a) values('x;''y;'); " + b,
       {"insert into T(a) values('x;''y;')", b}},
      {"insert into [T;]]1](\"a;\") values(1);" + b,
       {"insert into [T;]]1](\"a;\") values(1)", b}},
      {a + " -- c;d\n;" + b + " /* e;f */", {a + " -- c;d", b + " /* e;f */"}},
      {a + "\n" + b, {}},
  };
  tds_peer peer({});
  ASSERT_TRUE(peer.listening());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.batch);
    std::optional<std::optional<std::vector<batch_result>>> results =
        run_within<std::optional<std::vector<batch_result>>>(
            seconds(30), [&peer, &c] { return send_batch(peer, c.batch); });
    ASSERT_TRUE(results.has_value()) << "the batch was not answered";
    ASSERT_TRUE(results->has_value()) << "no connection: " << peer.errors();
    EXPECT_EQ((*results)->size(),
              std::max<std::size_t>(c.statements.size(), 1));
    const std::vector<json> records = peer.records();
    ASSERT_FALSE(records.empty());
    const json& last = records.back();
    EXPECT_EQ(last["statement"], c.batch);
    std::vector<std::string> texts;
    if (last.contains("statements"))
      for (const json& s : last["statements"]) texts.push_back(s["statement"]);
    EXPECT_EQ(texts, c.statements);
  }
  EXPECT_EQ(peer.stop(), 0) << peer.errors();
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
      {{"--end-batch-on", ""},
       "--end-batch-on: an empty TEXT would end every batch"},
      {{"--refuse-batch-on", ""},
       "--refuse-batch-on: an empty TEXT would refuse every batch"},
      {{"--drop-on", ""},
       "--drop-on: an empty TEXT would drop every connection"},
      {{"--delay", "-5"}, "--delay: Value -5 not in range"},
      {{"--delay", "600001"}, "--delay: Value 600001 not in range"},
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
  for (const char* option :
       {"--port", "--record", "--fail-on", "--end-batch-on",
        "--refuse-batch-on", "--drop-on", "--delay", "--stall-after", "--drip",
        "--tables", "--collation"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace dudiv::testing
