// The BOM transfer to a staging database far away. A generated structure
// of 2,000 distinct revisions (4,000 insert statements) goes through the
// zr_bom_send_erp handler and the FreeTDS ODBC driver to the TDS peer
// (tools/tds_peer, a child process), which waits the round trip before each
// answer: 0, 10 and 60 ms. Each delay is run with DuDivStatementsPerRoundTrip
// unset (one statement per round trip) and at 100; the peer's record says
// how many round trips the transfer took. At one statement per round trip
// the same statements, read from the transfer log, also go through a bare
// ODBC loop on one FreeTDS connection (as in transfer_bench.cpp), and the
// handler's time over the loop's is the library's share.
//
//   dudiv_bench_far [--quick] [--lines N] [--delays MS,MS,...] [--repeat N]
//                   [--work DIR] [--peer PROGRAM]
//
// --quick: 500 lines at 0 and 10 ms, 3 rounds. --repeat: the rounds at
// 0 ms (default 5), where the machine's noise is as large as the
// difference; a delayed run is made once, the delay being most of its
// time. The ODBC settings are those
// of scripts/test-env (DIR/env.sh exported), whose FreeTDS entry the
// connection uses unless DUDIV_ODBC_DRIVER names another.
#include <poll.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "names/names.h"
#include "staging/odbc_driver.h"
#include "stand_in.h"
#include "text/gbk.h"

#ifndef DUDIV_TDS_PEER_PROGRAM
#define DUDIV_TDS_PEER_PROGRAM "dudiv_tds_peer"
#endif

namespace {

using namespace dudiv;
using namespace dudiv::bench;

constexpr char kHandler[] = "zr_bom_send_erp";
constexpr char kDriver[] = "FreeTDS";
constexpr char kUser[] = "plm_writer";
constexpr char kPassword[] = "Bench-Secret-2718";
constexpr char kCatalog[] = "ERP_STAGING";
// The statements a site sends per round trip when it asks for grouping.
constexpr char kGrouped[] = "100";
// The structure a far site transfers, and the goal for it at 60 ms.
constexpr double kProjectedLines = 20000;
constexpr int kGoalDelayMs = 60;
constexpr double kGoalProjectedSeconds = 60;
// One statement per round trip: the handler's time over the bare loop's.
constexpr double kGoalRatio = 1.05;
// The longest the peer may take to name its port.
constexpr int kPeerStartMs = 10000;

// The peer's process, for the signal handler: whichever way this program
// ends, the peer ends with it.
volatile std::sig_atomic_t g_peer_pid = 0;

void end_with_peer(int signal_number) {
  if (g_peer_pid > 0) ::kill(static_cast<pid_t>(g_peer_pid), SIGTERM);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// The TDS peer as a child process: started with its delay and record file,
// its port read from its first line, stopped with SIGTERM.
class peer_process {
 public:
  peer_process(const std::string& program, int delay_ms,
               const std::string& record) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string delay = std::to_string(delay_ms);
    std::vector<const char*> argv = {program.c_str(), "--delay",
                                     delay.c_str(),   "--record",
                                     record.c_str(),  nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // A peer whose parent dies without a word still ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    pid_ = pid;
    g_peer_pid = pid;
    ::close(out[1]);
    out_ = out[0];
    port_ = read_port();
    if (port_ == 0) {
      stop();
      throw std::runtime_error("the peer " + program + " named no port");
    }
  }
  ~peer_process() { stop(); }
  peer_process(const peer_process&) = delete;
  peer_process& operator=(const peer_process&) = delete;

  int port() const { return port_; }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = 0;
      g_peer_pid = 0;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

 private:
  // "port N" on its first line, within kPeerStartMs; 0 otherwise.
  int read_port() {
    std::string line;
    for (int waited = 0; waited < kPeerStartMs && line.find('\n') == npos;) {
      pollfd p{out_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      waited += 100;
      if (ready <= 0) continue;
      char buffer[64];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    int port = 0;
    return std::sscanf(line.c_str(), "port %d", &port) == 1 ? port : 0;
  }

  static constexpr std::size_t npos = std::string::npos;
  pid_t pid_ = 0;
  int out_ = -1;
  int port_ = 0;
};

// What the peer recorded from `offset` of its record file on: one line per
// round trip (a SQL batch or an RPC), and the statements the batches held.
struct recorded {
  long long round_trips = 0;
  long long statements = 0;
};

recorded read_record(const std::string& path, std::size_t offset) {
  const std::string text = read_file(path);
  recorded r;
  std::istringstream lines(offset < text.size() ? text.substr(offset) : "");
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const nlohmann::json entry = nlohmann::json::parse(line);
    ++r.round_trips;
    if (entry.contains("statements"))
      r.statements += static_cast<long long>(entry["statements"].size());
    else if (entry.contains("statement"))
      ++r.statements;
  }
  return r;
}

std::size_t file_size(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::size_t>(size);
}

// A plain ODBC client through the same driver: one connection, the same
// connection text and catalog as the library's, autocommit, one statement
// handle, the texts converted to UTF-16 beforehand.
class bare_client {
 public:
  bare_client(const std::string& driver, const staging::odbc_login& login) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(
        env_, SQL_ATTR_ODBC_VERSION,
        reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_OV_ODBC3)),
        0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLSetConnectAttr(
        dbc_, SQL_ATTR_LOGIN_TIMEOUT,
        reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(15)), 0);
    staging::odbc_connection_plan plan = staging::plan_connection(
        login, false, staging::driver_kind_of(driver), driver);
    std::u16string text;
    text::gbk_to_utf16(plan.text, &text);
    SQLSMALLINT out_length = 0;
    const SQLRETURN rc = SQLDriverConnectW(
        dbc_, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
        static_cast<SQLSMALLINT>(text.size()), nullptr, 0, &out_length,
        SQL_DRIVER_NOPROMPT);
    std::fill(text.begin(), text.end(), u'\0');
    std::fill(plan.text.begin(), plan.text.end(), '\0');
    if (!SQL_SUCCEEDED(rc)) return;
    connected_ = true;
    if (!plan.catalog.empty()) {
      std::u16string catalog;
      text::gbk_to_utf16(plan.catalog, &catalog);
      SQLSetConnectAttrW(dbc_, SQL_ATTR_CURRENT_CATALOG,
                         reinterpret_cast<SQLWCHAR*>(catalog.data()),
                         static_cast<SQLINTEGER>(catalog.size() * 2));
    }
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(
                          static_cast<std::uintptr_t>(SQL_AUTOCOMMIT_ON)),
                      0);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
    SQLSetStmtAttr(
        stmt_, SQL_ATTR_QUERY_TIMEOUT,
        reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(60)), 0);
  }
  ~bare_client() {
    if (stmt_ != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_ != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  bare_client(const bare_client&) = delete;
  bare_client& operator=(const bare_client&) = delete;

  bool connected() const { return connected_; }

  // Runs every statement; the number that failed.
  int run(std::vector<std::u16string>& statements) {
    int failed = 0;
    for (std::u16string& text : statements) {
      const SQLRETURN rc =
          SQLExecDirectW(stmt_, reinterpret_cast<SQLWCHAR*>(text.data()),
                         static_cast<SQLINTEGER>(text.size()));
      if (!SQL_SUCCEEDED(rc)) ++failed;
      SQLFreeStmt(stmt_, SQL_CLOSE);
    }
    return failed;
  }

 private:
  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
  SQLHSTMT stmt_ = SQL_NULL_HANDLE;
  bool connected_ = false;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double best(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

struct options {
  int lines = 2000;
  std::vector<int> delays = {0, 10, kGoalDelayMs};
  int repeat = 5;
  std::string work;
  std::string peer = DUDIV_TDS_PEER_PROGRAM;
};

// One handler call: its wall time, what its log says it sent and what the
// peer received.
struct transfer_run {
  bool ok = false;
  double seconds = 0;
  double cpu = 0;        // this process's processor time, user and kernel
  long long logged = 0;  // insert statements in the transfer log
  recorded received;
  std::vector<std::string> statements;  // as logged
};

struct bare_run {
  bool ok = false;
  double seconds = 0;
  double cpu = 0;
  double connect_seconds = 0;  // the login and the catalog
};

class far_bench {
 public:
  far_bench(const options& opt, std::string fixture)
      : fixture_(std::move(fixture)),
        log_(opt.work + "/testlog.log"),
        expected_(2LL * opt.lines) {}

  // `grouped`: DuDivStatementsPerRoundTrip at 100, else unset.
  transfer_run transfer(const peer_process& peer, const std::string& record,
                        bool grouped) {
    host::server& server = host::server::get();
    // A model loaded anew holds none of the preferences set before.
    server.load_fixture_text(fixture_, "far.json");
    server.set_preference(names::kDbInfoPreference, db_info(peer));
    if (grouped)
      server.set_preference(names::kStatementsPerRoundTripPreference,
                            {kGrouped});
    std::filesystem::remove(log_);
    ::setenv(names::kTransferLogVariable, log_.c_str(), 1);
    const std::size_t offset = file_size(record);
    transfer_run out;
    stopwatch clock;
    cpu_clock cpu;
    const host::handler_run run = server.run_handler(kHandler);
    out.cpu = cpu.seconds();
    out.seconds = clock.seconds();
    out.statements = logged_statements(read_file(log_));
    out.logged = static_cast<long long>(out.statements.size());
    out.received = read_record(record, offset);
    out.ok = run.result == 0 && run.failed_statements.empty() &&
             !run.connection_failed && out.logged == expected_;
    if (!out.ok) {
      std::fprintf(stderr,
                   "handler: result %d, %zu refused, connection %s, %lld of "
                   "%lld statements logged\n",
                   run.result, run.failed_statements.size(),
                   run.connection_failed ? "failed" : "opened", out.logged,
                   expected_);
    }
    return out;
  }

  // The bare loop over `statements`, its connection made before the clock
  // starts (and timed apart).
  bare_run bare(const peer_process& peer,
                std::vector<std::u16string>& statements) {
    const std::vector<std::string> info = db_info(peer);
    bare_run out;
    stopwatch connecting;
    bare_client client(driver(), {info[0], info[4], info[2], info[3]});
    out.connect_seconds = connecting.seconds();
    if (!client.connected()) {
      std::fprintf(stderr, "bare loop: no connection\n");
      return out;
    }
    stopwatch clock;
    cpu_clock cpu;
    const int failed = client.run(statements);
    out.cpu = cpu.seconds();
    out.seconds = clock.seconds();
    if (failed != 0) std::fprintf(stderr, "bare loop: %d failed\n", failed);
    out.ok = failed == 0;
    return out;
  }

  static std::string driver() {
    const char* named = std::getenv(names::kOdbcDriverVariable);
    return named != nullptr && *named != '\0' ? named : kDriver;
  }

  long long expected() const { return expected_; }

 private:
  static std::vector<std::string> db_info(const peer_process& peer) {
    return {"127.0.0.1," + std::to_string(peer.port()), "", kUser, kPassword,
            kCatalog};
  }

  std::string fixture_;
  std::string log_;
  long long expected_;
};

std::string trips_text(const transfer_run& run) {
  return format("%.4f (%lld / %lld)",
                static_cast<double>(run.received.round_trips) /
                    static_cast<double>(run.logged),
                run.received.round_trips, run.logged);
}

// One delay: the handler at one statement per round trip and the bare
// loop, `rounds` times in alternating order, then the handler grouped.
// False when something could not run.
bool measure(far_bench& bench, const options& opt, int delay, int rounds,
             std::vector<std::u16string>& statements) {
  std::printf("\nRound trip %d ms (the peer's --delay %d), %d round%s\n", delay,
              delay, rounds, rounds == 1 ? "" : "s");
  const std::string record =
      opt.work + "/record-" + std::to_string(delay) + ".jsonl";
  peer_process peer(opt.peer, delay, record);
  const std::string at = format("%d ms", delay);
  const double factor = kProjectedLines / opt.lines;
  const double n = static_cast<double>(bench.expected());

  std::vector<double> single, loops, ratios, grouped_times, connects,
      handler_cpus, bare_cpus;
  transfer_run one, grouped;
  for (int r = 0; r < rounds; ++r) {
    bare_run loop;
    if (r % 2 == 1) loop = bench.bare(peer, statements);
    one = bench.transfer(peer, record, false);
    if (r % 2 == 0) loop = bench.bare(peer, statements);
    grouped = bench.transfer(peer, record, true);
    if (!one.ok || !grouped.ok || !loop.ok) {
      report(at + ": handler and bare loop ran every statement", "no",
             "every statement", false);
      return false;
    }
    single.push_back(one.seconds);
    loops.push_back(loop.seconds);
    ratios.push_back(one.seconds / loop.seconds);
    connects.push_back(loop.connect_seconds);
    handler_cpus.push_back(one.cpu);
    bare_cpus.push_back(loop.cpu);
    grouped_times.push_back(grouped.seconds);
  }
  const char* which = rounds == 1 ? "" : " (best)";
  report(at + ", N = 1: handler" + which,
         format("%.3f s  %.2f ms/st", best(single), best(single) / n * 1e3));
  report(at + ", N = 1: round trips per statement", trips_text(one));
  report(at + ", N = 1: bare ODBC loop" + which,
         format("%.3f s  %.2f ms/st", best(loops), best(loops) / n * 1e3));
  report(at + ", N = 1: bare loop's login and catalog",
         format("%.1f ms", median(connects) * 1e3));
  report(at + ", N = 1: client processor time, handler / bare",
         format("%.3f s / %.3f s", median(handler_cpus), median(bare_cpus)));
  if (rounds > 1) {
    report(
        at + ", N = 1: handler / bare loop, each round",
        format("%.3f to %.3f", *std::min_element(ratios.begin(), ratios.end()),
               *std::max_element(ratios.begin(), ratios.end())));
  }
  const double ratio = median(ratios);
  report(at + ", N = 1: handler / bare loop" + (rounds == 1 ? "" : " (median)"),
         format("%.3f", ratio), format("<= %.2f", kGoalRatio),
         ratio <= kGoalRatio);
  report(at + ", N = 1: 20,000 lines (projected)",
         format("%.1f s", best(single) * factor));
  report(at + ", N = 100: handler" + which,
         format("%.3f s  %.2f ms/st", best(grouped_times),
                best(grouped_times) / n * 1e3));
  report(at + ", N = 100: round trips per statement", trips_text(grouped));
  const bool fewer = grouped.received.round_trips < grouped.received.statements;
  report(at + ", N = 100: batches / statements received",
         format("%lld / %lld", grouped.received.round_trips,
                grouped.received.statements),
         "fewer batches", fewer);
  const double projected = best(grouped_times) * factor;
  if (delay == kGoalDelayMs) {
    report(at + ", N = 100: 20,000 lines (projected)",
           format("%.1f s", projected),
           format("< %.0f s", kGoalProjectedSeconds),
           projected < kGoalProjectedSeconds);
  } else {
    report(at + ", N = 100: 20,000 lines (projected)",
           format("%.1f s", projected));
  }
  return true;
}

std::vector<int> parse_delays(const std::string& text) {
  std::vector<int> delays;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) delays.push_back(std::max(0, std::atoi(item.c_str())));
  return delays;
}

}  // namespace

int main(int argc, char** argv) {
  options opt;
  for (int k = 1; k < argc; ++k) {
    const std::string flag = argv[k];
    if (flag == "--quick") {
      opt.lines = 500;
      opt.delays = {0, 10};
      opt.repeat = 3;
      continue;
    }
    if (k + 1 >= argc) break;
    const std::string value = argv[++k];
    if (flag == "--lines") opt.lines = std::max(2, std::atoi(value.c_str()));
    if (flag == "--delays") opt.delays = parse_delays(value);
    if (flag == "--repeat") opt.repeat = std::max(1, std::atoi(value.c_str()));
    if (flag == "--work") opt.work = value;
    if (flag == "--peer") opt.peer = value;
  }
  if (opt.work.empty()) {
    opt.work = (std::filesystem::temp_directory_path() /
                ("dudiv-bench-far-" + std::to_string(::getpid())))
                   .string();
  }
  std::filesystem::create_directories(opt.work);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, end_with_peer);
  // The driver's name, as the TDS tests give it.
  ::setenv(names::kOdbcDriverVariable, far_bench::driver().c_str(), 1);

  std::printf(
      "Staging database far away: BOM transfer of %d distinct revisions, "
      "%d statements, through %s to the TDS peer; 20,000 lines projected "
      "as %.0f times the time\n",
      opt.lines, 2 * opt.lines, far_bench::driver().c_str(),
      kProjectedLines / opt.lines);
  if (std::getenv("ODBCSYSINI") == nullptr) {
    report("ODBC settings of the test environment", "not set (env.sh)", "set",
           false);
    return 1;
  }

  register_library();
  structure s(structure::style::plant);
  const std::string top = tree(s, opt.lines, 10);
  s.preference(names::kMappingPreference, plant_mapping());
  s.preference(names::kBomMappingPreference, plant_bom_mapping());
  far_bench bench(opt, s.text({top}, {kHandler}));

  try {
    // Warm-up at no delay; its log gives the bare loop its statements.
    std::vector<std::u16string> statements;
    {
      const std::string record = opt.work + "/record-warm-up.jsonl";
      peer_process peer(opt.peer, 0, record);
      const transfer_run warm = bench.transfer(peer, record, false);
      if (!warm.ok) {
        report("handler: statements run", format("%lld", warm.logged),
               format("%lld", bench.expected()), false);
        return 1;
      }
      for (const std::string& sql : warm.statements) {
        std::u16string wide;
        text::gbk_to_utf16(sql, &wide);
        statements.push_back(std::move(wide));
      }
    }
    for (int delay : opt.delays)
      measure(bench, opt, delay, delay == 0 ? opt.repeat : 1, statements);
  } catch (const std::exception& e) {
    report("the TDS peer", e.what(), "running", false);
  }
  return missed_goals() == 0 ? 0 : 1;
}
