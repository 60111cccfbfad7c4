// A BOM transfer whose PostgreSQL server goes away in its middle, or whose
// backend stops. Each test starts a cluster of its own, so stopping it
// disturbs no other suite. A server that reports errors under a SQLSTATE
// of its own making. And a log whose disk fills up, on a small tmpfs of the
// test's own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "log/append_log.h"
#include "stand_in.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/transfer_case.h"

namespace dudiv::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr char kBomHandler[] = "zr_bom_send_erp";

// A top assembly with `children` parts below it, each its own item; all in
// one BOM view, so the transfer writes children + 1 rows into each table.
json bom_of(int children, const db_info& info) {
  plant_fixture plant({kBomHandler});
  auto part = [&plant](const std::string& key) {
    plant
        .part(key, {{"item_id", key}}, {{"object_string", key + "/A"}},
              std::nullopt)
        .owner(key, "alice");
  };
  part("TOP");
  std::vector<bom_line> lines;
  for (int k = 0; k < children; ++k) {
    const std::string key = "C" + std::to_string(k);
    part(key);
    lines.push_back({key, {{"bl_quantity", "1"}}});
  }
  plant.bom_view("TOP", lines)
      .target("TOP")
      .db(info)
      .mapping({"I.item_id=ITEM_CODE"})
      .bom_mapping(
          {"FI.item_id=PARENT", "CI.item_id=CHILDREN", "B.bl_quantity=QTY"});
  return plant.document();
}

// The server goes away while the 21st PART_INFO_TABLE insert waits inside
// it: a trigger makes that insert wait for an advisory lock that the test
// holds, so the moment is the same on every run. The inserts before it are
// stored, that one and every later one fail, and the call still ends as
// usual, in time, with everything it held released.
TEST(ServerStopsMidTransfer, LaterStatementsFailAndTheCallEnds) {
  DUDIV_REQUIRE(private_postgres::installable(),
                "PostgreSQL 15 (postgresql) and scripts/test-env");
  private_postgres server;
  ASSERT_TRUE(server.start());
  constexpr int kChildren = 30;
  constexpr int kStored = 20;
  constexpr int kStatements = 2 * (kChildren + 1);

  staging_db db(server.info());
  ASSERT_TRUE(db.connected());
  db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  db.create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN", "QTY"});
  ASSERT_TRUE(db.exec(
      "CREATE FUNCTION hold_insert() RETURNS trigger LANGUAGE plpgsql AS $$ "
      "BEGIN IF (SELECT count(*) FROM part_info_table) >= " +
      std::to_string(kStored) +
      " THEN PERFORM pg_advisory_lock(4242); END IF; RETURN NEW; END $$"));
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER hold BEFORE INSERT ON part_info_table "
              "FOR EACH ROW EXECUTE FUNCTION hold_insert()"));
  ASSERT_TRUE(db.exec("SELECT pg_advisory_lock(4242)"));

  private_logs logs;
  scoped_env login("DUDIV_DB_LOGIN_TIMEOUT", "5");
  scoped_env query("DUDIV_DB_QUERY_TIMEOUT", "30");
  host::server& stand_in = load(bom_of(kChildren, server.info()).dump());
  const auto started = std::chrono::steady_clock::now();
  auto done = std::async(std::launch::async, [&stand_in] {
    return stand_in.run_handler(kBomHandler);
  });

  bool waiting = false;
  for (int k = 0; k < 1200 && !waiting; ++k) {
    std::vector<text_row> rows = db.rows(
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT "
        "granted");
    waiting = !rows.empty() && rows[0].at(0) == std::string("1");
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Whatever happened, the server goes: a handler that still waits on the
  // lock would otherwise wait for ever.
  EXPECT_TRUE(waiting) << "the insert never reached the held lock\n"
                       << utf8(logs.transfer());
  if (waiting) {
    EXPECT_EQ(db.rows("SELECT count(*) FROM part_info_table"),
              (std::vector<text_row>{{std::to_string(kStored)}}));
  }
  server.stop_immediately();

  ASSERT_EQ(done.wait_for(seconds(120)), std::future_status::ready)
      << "the handler did not end after the server went away";
  host::handler_run run = done.get();
  // Generous: the bound is the query time-out, far above any normal end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(90));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.console, "");
  expect_no_leaks(stand_in, run);

  const std::string log = logs.transfer();
  EXPECT_EQ(count_of(log, " start\n"), static_cast<std::size_t>(kStatements));
  EXPECT_EQ(count_of(log, "insert sql success\n"),
            static_cast<std::size_t>(kStored));
  EXPECT_EQ(count_of(log, "insert sql error\n"),
            static_cast<std::size_t>(kStatements - kStored));
  // Every success comes before the first failure: nothing reconnects.
  EXPECT_LT(log.rfind("insert sql success\n"), log.find("insert sql error\n"));
  const std::string tail = "end insert\nend111";
  EXPECT_EQ(log.substr(log.size() - std::min(log.size(), tail.size())), tail);
}

// A backend stopped (SIGSTOP) while a statement runs in it: psqlODBC's
// statement time-out is PostgreSQL's own statement_timeout, which a stopped
// backend cannot act on, and a cancel request waits for it as well, so no
// client-side time-out ends the wait. The call is held while the backend is
// stopped (measured here: the time-out and 6 s more); ending the backend,
// as a site does with such a process, ends the statement, every later one
// fails at once and the call ends as usual.
TEST(BackendStopped, HeldUntilTheBackendEnds) {
  DUDIV_REQUIRE(private_postgres::installable(),
                "PostgreSQL 15 (postgresql) and scripts/test-env");
  private_postgres server;
  ASSERT_TRUE(server.start());
  constexpr int kChildren = 200;
  staging_db db(server.info());
  ASSERT_TRUE(db.connected());
  db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  db.create_staging_table("BOM_TABLE", {"PARENT", "CHILDREN", "QTY"});
  // Each insert takes 20 ms, so the stop meets one in the middle.
  ASSERT_TRUE(db.exec(
      "CREATE FUNCTION slow_insert() RETURNS trigger LANGUAGE plpgsql AS $$ "
      "BEGIN PERFORM pg_sleep(0.02); RETURN NEW; END $$"));
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER slow BEFORE INSERT ON part_info_table "
              "FOR EACH ROW EXECUTE FUNCTION slow_insert()"));

  private_logs logs;
  scoped_env query("DUDIV_DB_QUERY_TIMEOUT", "2");
  host::server& stand_in = load(bom_of(kChildren, server.info()).dump());
  auto done = std::async(std::launch::async, [&stand_in] {
    return stand_in.run_handler(kBomHandler);
  });

  // The handler's backend, once it has stored some rows.
  std::string backend;
  for (int k = 0; k < 400 && backend.empty(); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<text_row> stored =
        db.rows("SELECT count(*) FROM part_info_table");
    if (stored.empty() || std::stoi(*stored[0].at(0)) < 20) continue;
    std::vector<text_row> pids = db.rows(
        "SELECT pid FROM pg_stat_activity WHERE datname = 'staging' AND pid "
        "<> pg_backend_pid() AND backend_type = 'client backend'");
    if (pids.size() == 1 && pids[0].at(0)) backend = *pids[0].at(0);
  }
  ASSERT_FALSE(backend.empty()) << "the handler's backend was not found";
  const pid_t pid = static_cast<pid_t>(std::stol(backend));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // Held past the time-out and a few seconds.
  EXPECT_EQ(done.wait_for(seconds(8)), std::future_status::timeout)
      << "the stopped backend no longer holds the statement";
  ::kill(pid, SIGCONT);
  db.rows("SELECT pg_terminate_backend(" + backend + ")");
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_EQ(done.wait_for(seconds(60)), std::future_status::ready)
      << "the call did not end after its backend did";
  EXPECT_LT(std::chrono::steady_clock::now() - ended, seconds(20));
  host::handler_run run = done.get();
  EXPECT_EQ(run.result, 0);
  expect_no_leaks(stand_in, run);
  EXPECT_GE(run.failed_statements.size(), 1u);
  const std::string tail = "end insert\nend111";
  const std::string log = logs.transfer();
  EXPECT_EQ(log.substr(log.size() - std::min(log.size(), tail.size())), tail);
}

// A tmpfs of `pages` pages, mounted for the object's life (mounting takes
// root). fill() takes every free byte with a file of its own, as a full
// disk; free_space() gives them back.
class small_disk {
 public:
  explicit small_disk(std::size_t pages)
      : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    const std::string size = "size=" + std::to_string(pages * page_);
    mounted_ =
        ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, size.c_str()) == 0;
  }
  ~small_disk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  small_disk(const small_disk&) = delete;
  small_disk& operator=(const small_disk&) = delete;

  bool mounted() const { return mounted_; }
  std::size_t page() const { return page_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

  void fill() const {
    const int fd = ::open(file("filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(page_, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
  }
  void free_space() const { std::filesystem::remove(file("filler")); }

 private:
  temp_dir dir_;
  std::size_t page_;
  bool mounted_ = false;
};

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The disk fills up in the middle of an event: the event stays cut (other
// processes may have appended since, nothing is taken back), and once
// there is room again this process's next event, from a log opened anew and
// from any thread, starts on a line of its own. One break only, and only
// after a cut; another log's events are as ever.
TEST(FullDisk, CutEventEndsBeforeTheNext) {
  small_disk disk(4);
  DUDIV_REQUIRE(disk.mounted(), "a tmpfs of the test's own (mount, as root)");
  const std::string path = disk.file("testlog.log");
  const std::string head(disk.page() - 10, 'x');
  write_text(path, head);
  disk.fill();
  {
    log::append_log full(path);
    full.write("0123456789ABCDEF\n");
    full.write("lost\n");
  }
  ASSERT_EQ(read_file(path), head + "0123456789");

  temp_dir elsewhere;
  const std::string other = elsewhere.file("other.log");
  log::append_log(other).write("end");
  disk.free_space();
  std::thread first([&path] { log::append_log(path).write("a\n"); });
  std::thread second([&path] { log::append_log(path).write("b\n"); });
  first.join();
  second.join();
  log::append_log(path).write("end");
  log::append_log(path).write("start\n");
  log::append_log(other).write("start\n");
  const std::string log = read_file(path);
  const std::string cut = head + "0123456789\n";
  EXPECT_TRUE(log == cut + "a\nb\nendstart\n" ||
              log == cut + "b\na\nendstart\n")
      << log.substr(head.size());
  EXPECT_EQ(read_file(other), "endstart\n");
}

// The same through the item master transfer: its statement line is cut
// (`...ITEM_COD`), its rows still go out, and the next call's log starts on
// a line of its own instead of running on into the cut one.
TEST(FullDisk, CutTransferLineNeverRunsIntoTheNextCall) {
  DUDIV_REQUIRE(sqlite_available(), "the SQLite ODBC driver");
  small_disk disk(4);
  DUDIV_REQUIRE(disk.mounted(), "a tmpfs of the test's own (mount, as root)");
  temp_dir dir;
  fixed_clock clock(kCallSeconds);
  const db_info info = sqlite_db_info(dir.file("staging.db"));
  {
    staging_db db(info);
    db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
  }
  plant_fixture fixture({kStockHandler});
  fixture.target_part({{"item_id", "P-1"}}, {})
      .mapping({"I.item_id=ITEM_CODE"})
      .db(info);
  host::server& server = load(fixture.text());
  std::string call;  // what every call logs, on a disk with room
  {
    scoped_env log("DUDIV_TRANSFER_LOG", dir.file("whole.log").c_str());
    EXPECT_EQ(run_stock(server).result, 0);
    call = read_file(dir.file("whole.log"));
  }
  const std::size_t cut = call.find("ITEM_CODE) values(") + 8;
  ASSERT_LT(cut, disk.page()) << call;

  const std::string path = disk.file("testlog.log");
  const std::string head = std::string(disk.page() - cut - 1, 'x') + "\n";
  write_text(path, head);
  disk.fill();
  scoped_env log("DUDIV_TRANSFER_LOG", path.c_str());
  EXPECT_EQ(run_stock(server).result, 0);
  ASSERT_EQ(read_file(path), head + call.substr(0, cut));
  disk.free_space();
  EXPECT_EQ(run_stock(server).result, 0);
  EXPECT_EQ(read_file(path), head + call.substr(0, cut) + "\n" + call);
  staging_db db(info);
  EXPECT_EQ(db.table_rows("PART_INFO_TABLE").size(), 3u);
}

// A PostgreSQL server as a client sees it through this proxy on 127.0.0.1:
// every byte handed on both ways, but each error the server reports
// (ErrorResponse) carries `sqlstate` in place of its own, as a hostile or
// broken server could send. One connection at a time; stops when
// destroyed.
class sqlstate_proxy {
 public:
  sqlstate_proxy(int server_port, std::string sqlstate)
      : server_port_(server_port), sqlstate_(std::move(sqlstate)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address),
                      &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~sqlstate_proxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  sqlstate_proxy(const sqlstate_proxy&) = delete;
  sqlstate_proxy& operator=(const sqlstate_proxy&) = delete;

  int port() const { return port_; }

 private:
  static bool send_all(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n =
          ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  static std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
      value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
    return value;
  }

  // An ErrorResponse's fields, each a code byte and a text, with the 'C'
  // field's text replaced.
  std::string with_sqlstate(const std::string& message) const {
    std::string fields;
    for (std::size_t at = 5; at < message.size() && message[at] != '\0';) {
      const std::size_t end = message.find('\0', at + 1);
      if (end == std::string::npos) return message;
      fields += message[at];
      fields +=
          message[at] == 'C' ? sqlstate_ : message.substr(at + 1, end - at - 1);
      fields += '\0';
      at = end + 1;
    }
    fields += '\0';
    std::string out = "E";
    const std::uint32_t length = static_cast<std::uint32_t>(fields.size() + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
      out += static_cast<char>((length >> shift) & 0xFF);
    return out + fields;
  }

  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(server_port_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == 0)
        relay(client, server);
      ::close(server);
      ::close(client);
    }
  }

  // The server's messages are whole ones after the start-up packet's reply;
  // an SSL or GSS encryption request is answered by one bare byte.
  void relay(int client, int server) {
    std::string from_server;
    std::size_t bare_bytes = 0;
    bool first_packet = true;
    char buffer[65536];
    while (!stop_) {
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(ends, 2, 100) <= 0) continue;
      if (ends[0].revents != 0) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        const std::string bytes(buffer, static_cast<std::size_t>(n));
        if (first_packet && bytes.size() == 8) {
          const std::uint32_t code = big_endian(bytes, 4);
          if (code == 80877103 || code == 80877104) ++bare_bytes;
        }
        first_packet = false;
        if (!send_all(server, bytes)) return;
      }
      if (ends[1].revents != 0) {
        const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        from_server.append(buffer, static_cast<std::size_t>(n));
        std::string out;
        for (;;) {
          if (bare_bytes > 0 && !from_server.empty()) {
            out += from_server[0];
            from_server.erase(0, 1);
            --bare_bytes;
            first_packet = true;
            continue;
          }
          if (from_server.size() < 5) break;
          const std::size_t whole = 1 + big_endian(from_server, 1);
          if (from_server.size() < whole) break;
          const std::string message = from_server.substr(0, whole);
          out += message[0] == 'E' ? with_sqlstate(message) : message;
          from_server.erase(0, whole);
        }
        if (!send_all(client, out)) return;
      }
    }
  }

  int server_port_;
  std::string sqlstate_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The SQLSTATE a driver hands on is the server's own text: one with a line
// break, a carriage return and an escape stays on the reason line, escaped,
// and forges no line of the transfer log.
TEST(HostileServer, SqlstateCannotEndALogLine) {
  DUDIV_REQUIRE(private_postgres::installable(),
                "PostgreSQL 15 (postgresql) and scripts/test-env");
  private_postgres server;
  ASSERT_TRUE(server.start());
  const char* server_port = std::getenv("DUDIV_TEST_PG_PORT");
  const char* ini = std::getenv("ODBCINI");
  ASSERT_TRUE(server_port != nullptr && ini != nullptr);
  sqlstate_proxy proxy(std::atoi(server_port), "0\n1\r\x1B");
  ASSERT_NE(proxy.port(), 0);
  // unixODBC reads the data sources once: the proxy's beside the server's.
  temp_dir dir;
  db_info info = server.info();
  write_text(dir.file("odbc.ini"),
             read_file(ini) + "\n[hostile_pg]\nDriver=PostgreSQL Unicode\n" +
                 "Servername=127.0.0.1\nPort=" + std::to_string(proxy.port()) +
                 "\nDatabase=" + info.at(4) + "\nSSLmode=disable\n");
  scoped_env data_sources("ODBCINI", dir.file("odbc.ini").c_str());
  {
    staging_db db(info);
    ASSERT_TRUE(db.connected());
    ASSERT_TRUE(db.exec(
        "create table PART_INFO_TABLE (batch_id text, status text, NUM int)"));
  }
  info.at(0) = "hostile_pg";
  private_logs logs;
  plant_fixture fixture({kStockHandler});
  fixture.target_part({{"item_id", "not a number"}}, {})
      .mapping({"I.item_id=NUM"})
      .db(info);
  host::handler_run run = run_stock(load(fixture.text()));
  EXPECT_EQ(run.result, 0);
  ASSERT_EQ(run.failed_statements.size(), 1u);
  EXPECT_EQ(run.failed_statements[0].sqlstate, "0\n1\r\x1B");
  const std::string log = logs.transfer();
  const std::vector<std::string> reasons = logged_reasons(log);
  ASSERT_EQ(reasons.size(), 1u) << log;
  EXPECT_EQ(reasons[0].rfind("0\\n1\\r\\x1B ", 0), 0u) << reasons[0];
  EXPECT_NE(log.find("\ninsert sql error\nsql error reason:0\\n1\\r\\x1B "),
            std::string::npos)
      << log;
  for (char c : log.substr(0, log.rfind('\n')))
    EXPECT_FALSE(c == '\r' || c == '\x1B') << log;
}

}  // namespace
}  // namespace dudiv::testing
