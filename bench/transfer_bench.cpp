// The BOM transfer against a bare ODBC client. A generated structure of
// 10,000 distinct revisions (20,000 insert statements) goes through the
// zr_bom_send_erp handler, its transfer log in a real file; then the same
// 20,000 statement texts, read from that log, go through a bare loop on one
// connection of the same driver: autocommit, the same login and statement
// time-outs, the texts converted beforehand the way the library converts
// them (UTF-16 through SQLExecDirectW, or UTF-8 through SQLExecDirect for a
// driver without wide entry points), one statement handle for the whole
// loop. The handler's time over the bare loop's is the library's overhead:
// the median, over the rounds, of the ratio of two runs made one after the
// other.
//
//   dudiv_bench_transfer [--repeat N] [--lines N] [--work DIR]
//                        [--only postgresql|sqlite]
//
// The databases are those of scripts/test-env (DIR/env.sh exported); the
// SQLite file and the transfer log go into --work (default: a new folder
// under TMPDIR).
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "staging/odbc.h"
#include "staging/odbc_driver.h"
#include "stand_in.h"
#include "text/gbk.h"

namespace {

using namespace dudiv;
using namespace dudiv::bench;

// The handler's time over the bare loop's: a server-side database (every
// statement a round trip) leaves less room than SQLite in the process.
constexpr double kGoalRatioPostgres = 1.05;
constexpr double kGoalRatioSqlite = 1.10;
constexpr char kHandler[] = "zr_bom_send_erp";

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct database {
  std::string name;
  std::vector<std::string> db_info;  // DuDivDbInfo, GBK (ASCII here)
  bool sqlite = false;
};

staging::odbc_login login_of(const database& db) {
  return {db.db_info[0], db.db_info[4], db.db_info[2], db.db_info[3]};
}

// A plain ODBC client: one connection, one statement handle.
class bare_client {
 public:
  explicit bare_client(const database& db) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(
        env_, SQL_ATTR_ODBC_VERSION,
        reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_OV_ODBC3)),
        0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLSetConnectAttr(
        dbc_, SQL_ATTR_LOGIN_TIMEOUT,
        reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(15)), 0);
    // The library's own way to these inputs: a DSN here.
    staging::odbc_connection_plan plan =
        staging::plan_connection(login_of(db), true,
                                 db.sqlite ? staging::driver_kind::sqlite
                                           : staging::driver_kind::postgresql,
                                 "");
    SQLRETURN rc;
    if (plan.sqlconnect) {
      std::u16string name, user, password;
      text::gbk_to_utf16(plan.dsn, &name);
      text::gbk_to_utf16(db.db_info[2], &user);
      text::gbk_to_utf16(db.db_info[3], &password);
      rc = SQLConnectW(dbc_, reinterpret_cast<SQLWCHAR*>(name.data()),
                       static_cast<SQLSMALLINT>(name.size()),
                       reinterpret_cast<SQLWCHAR*>(user.data()),
                       static_cast<SQLSMALLINT>(user.size()),
                       reinterpret_cast<SQLWCHAR*>(password.data()),
                       static_cast<SQLSMALLINT>(password.size()));
    } else {
      std::u16string wide;
      text::gbk_to_utf16(plan.text, &wide);
      SQLSMALLINT out_length = 0;
      rc = SQLDriverConnectW(dbc_, nullptr,
                             reinterpret_cast<SQLWCHAR*>(wide.data()),
                             static_cast<SQLSMALLINT>(wide.size()), nullptr, 0,
                             &out_length, SQL_DRIVER_NOPROMPT);
    }
    if (!SQL_SUCCEEDED(rc)) return;
    connected_ = true;
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(
                          static_cast<std::uintptr_t>(SQL_AUTOCOMMIT_ON)),
                      0);
    SQLCHAR name[256] = {};
    SQLSMALLINT name_length = 0;
    SQLGetInfo(dbc_, SQL_DRIVER_NAME, name, sizeof name, &name_length);
    wide_ = std::strstr(reinterpret_cast<char*>(name), "sqlite") == nullptr;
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

  // The statements in the form this driver is handed them.
  void prepare(const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) {
      if (wide_) {
        std::u16string text;
        text::gbk_to_utf16(sql, &text);
        wide_texts_.push_back(std::move(text));
      } else {
        std::string text;
        text::gbk_to_utf8(sql, &text);
        narrow_texts_.push_back(std::move(text));
      }
    }
  }

  // Runs every prepared statement; the number that failed.
  int run() {
    int failed = 0;
    if (wide_) {
      for (std::u16string& text : wide_texts_) {
        SQLRETURN rc =
            SQLExecDirectW(stmt_, reinterpret_cast<SQLWCHAR*>(text.data()),
                           static_cast<SQLINTEGER>(text.size()));
        if (!SQL_SUCCEEDED(rc)) ++failed;
        SQLFreeStmt(stmt_, SQL_CLOSE);
      }
    } else {
      for (std::string& text : narrow_texts_) {
        SQLRETURN rc =
            SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(text.data()),
                          static_cast<SQLINTEGER>(text.size()));
        if (!SQL_SUCCEEDED(rc)) ++failed;
        SQLFreeStmt(stmt_, SQL_CLOSE);
      }
    }
    return failed;
  }

 private:
  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
  SQLHSTMT stmt_ = SQL_NULL_HANDLE;
  bool connected_ = false;
  bool wide_ = true;
  std::vector<std::u16string> wide_texts_;
  std::vector<std::string> narrow_texts_;
};

// Other work on the machine only ever adds time, so the best run is the
// one closest to the cost itself.
double best(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// The machine's speed drifts over minutes (shared hosts, other builds), so
// the ratios come from runs made next to each other, and their median
// stands for all rounds.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct options {
  int repeat = 5;
  int lines = 10000;
  std::string work;
  std::string sqlite_dir;
  std::string only;
};

// One database: warm-up, then `repeat` rounds of handler and bare loop in
// alternating order. False when the database cannot be used.
bool measure(const database& db, const options& opt, const std::string& log,
             long long expected_statements) {
  std::printf("\n%s (%s)\n", db.name.c_str(),
              db.sqlite ? "SQLite ODBC driver" : "psqlODBC, PostgreSQL 15");
  std::unique_ptr<staging::odbc_connection> setup;
  try {
    setup = std::make_unique<staging::odbc_connection>(login_of(db));
  } catch (const staging::odbc_error& e) {
    report(db.name + ": database reachable", "no", "reachable", false);
    return false;
  }
  host::server& server = host::server::get();
  server.set_preference("DuDivDbInfo", db.db_info);

  // This process's instructions, user and kernel, in the last run: the
  // client's own work, which load on the machine does not change. The
  // database server's work is the same statements on both sides.
  instruction_counter counter;
  double last_instructions = 0;
  double last_cpu = 0;
  auto run_handler = [&](const std::string& log_path) {
    ::setenv("DUDIV_TRANSFER_LOG", log_path.c_str(), 1);
    if (log_path == log) std::filesystem::remove(log);
    create_plant_tables(*setup);
    stopwatch clock;
    cpu_clock cpu;
    counter.start();
    host::handler_run run = server.run_handler(kHandler);
    last_instructions = counter.stop();
    last_cpu = cpu.seconds();
    const double seconds = clock.seconds();
    if (run.result != 0 || run.leaks.memory != 0 || run.leaks.bom_windows != 0)
      std::fprintf(stderr, "handler: result %d, %zu blocks, %zu windows\n",
                   run.result, run.leaks.memory, run.leaks.bom_windows);
    return seconds;
  };

  // Warm-up: caches, the server's catalog, the statements to replay.
  run_handler(log);
  const std::string log_text = read_file(log);
  const std::vector<std::string> statements = logged_statements(log_text);
  const long long stored = plant_table_rows(*setup);
  if (static_cast<long long>(statements.size()) != expected_statements ||
      stored != expected_statements) {
    report(db.name + ": statements run by the handler",
           format("%zu (%lld stored)", statements.size(), stored),
           format("%lld", expected_statements), false);
    return false;
  }
  std::size_t statement_bytes = 0;
  for (const std::string& sql : statements) statement_bytes += sql.size();

  bare_client bare(db);
  if (!bare.connected()) {
    report(db.name + ": bare client connects", "no", "connects", false);
    return false;
  }
  bare.prepare(statements);
  auto run_bare = [&]() {
    create_plant_tables(*setup);
    stopwatch clock;
    cpu_clock cpu;
    counter.start();
    const int failed = bare.run();
    last_instructions = counter.stop();
    last_cpu = cpu.seconds();
    const double seconds = clock.seconds();
    if (failed != 0) std::fprintf(stderr, "bare loop: %d failed\n", failed);
    return seconds;
  };

  // The library's own connection running the same statements, without the
  // handler around it: what the ODBC funnel itself costs.
  auto run_library = [&]() {
    create_plant_tables(*setup);
    stopwatch clock;
    staging::odbc_connection connection(login_of(db));
    for (const std::string& sql : statements) connection.execute(sql);
    connection.close();
    return clock.seconds();
  };

  // Where the log's cost goes: the same handler with its log on a device
  // that takes writes for nothing, and with no log at all (a path that
  // cannot be opened turns every log write into nothing). They need fewer
  // rounds than the goal's figure.
  const std::string null_log = "/dev/null";
  const std::string no_log = opt.work + "/no-such-folder/testlog.log";
  constexpr int kExplainingRounds = 3;
  std::vector<double> handler_times, bare_times, ratios, null_ratios,
      none_ratios, library_ratios, cpu_ratios, handler_cpus, bare_cpus,
      event_costs;
  double handler_instructions = 0, bare_instructions = 0, none_instructions = 0;
  // Every log event but a handful ends its line.
  const auto events =
      static_cast<double>(std::count(log_text.begin(), log_text.end(), '\n'));
  for (int r = 0; r < opt.repeat; ++r) {
    const bool explain = r < kExplainingRounds;
    double handler = 0, bare_loop = 0, to_null = 0, none = 0, library = 0;
    // Every other round in the opposite order, so that a drift does not
    // favour one side.
    double handler_cpu = 0, bare_cpu = 0;
    if (r % 2 == 0) {
      handler = run_handler(log);
      handler_cpu = last_cpu;
      handler_instructions = last_instructions;
      bare_loop = run_bare();
      bare_cpu = last_cpu;
      bare_instructions = last_instructions;
      if (explain) to_null = run_handler(null_log);
      if (explain) none = run_handler(no_log);
      if (explain) none_instructions = last_instructions;
      if (explain) library = run_library();
    } else {
      if (explain) library = run_library();
      if (explain) none = run_handler(no_log);
      if (explain) to_null = run_handler(null_log);
      bare_loop = run_bare();
      bare_cpu = last_cpu;
      handler = run_handler(log);
      handler_cpu = last_cpu;
    }
    cpu_ratios.push_back(handler_cpu / bare_cpu);
    handler_cpus.push_back(handler_cpu);
    bare_cpus.push_back(bare_cpu);
    handler_times.push_back(handler);
    bare_times.push_back(bare_loop);
    ratios.push_back(handler / bare_loop);
    if (explain) {
      null_ratios.push_back(to_null / bare_loop);
      none_ratios.push_back(none / bare_loop);
      library_ratios.push_back(library / bare_loop);
      event_costs.push_back((handler - none) / events);
    }
  }
  const double ratio = median(ratios);
  const double goal = db.sqlite ? kGoalRatioSqlite : kGoalRatioPostgres;
  const double lowest = *std::min_element(ratios.begin(), ratios.end());
  const double highest = *std::max_element(ratios.begin(), ratios.end());
  const double n = static_cast<double>(statements.size());

  report(db.name + ": statements per run",
         format("%zu (%.0f B avg)", statements.size(),
                static_cast<double>(statement_bytes) / n));
  report(db.name + ": transfer log per run",
         format("%.1f MB, %.0f events",
                static_cast<double>(log_text.size()) / 1e6, events));
  report(db.name + ": handler, log to a file (best)",
         format("%.3f s  %.1f us/st", best(handler_times),
                best(handler_times) / n * 1e6));
  report(db.name + ": bare ODBC loop (best)",
         format("%.3f s  %.1f us/st", best(bare_times),
                best(bare_times) / n * 1e6));
  report(db.name + ": handler / bare loop, each round",
         format("%.3f to %.3f", lowest, highest));
  report(db.name + ": handler / bare loop (median)", format("%.3f", ratio),
         format("<= %.2f", goal), ratio <= goal);
  report(db.name + ": handler, log to /dev/null / bare",
         format("%.3f", median(null_ratios)));
  report(db.name + ": handler, no log / bare",
         format("%.3f", median(none_ratios)));
  report(db.name + (db.sqlite ? ": processor time, handler / bare (median)"
                              : ": client processor time, handler / bare"),
         format("%.3f (%.3f s / %.3f s)", median(cpu_ratios),
                median(handler_cpus), median(bare_cpus)));
  report(db.name + ": the library's connection alone / bare",
         format("%.3f", median(library_ratios)));
  report(db.name + ": one log event to the file",
         format("%.2f us", median(event_costs) * 1e6));
  if (counter.available()) {
    // With the log to the file, without a log, the bare loop.
    report(db.name + ": client instr./statement: log, none, bare",
           format("%.0f / %.0f / %.0f", handler_instructions / n,
                  none_instructions / n, bare_instructions / n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  options opt;
  for (int k = 1; k + 1 < argc; k += 2) {
    const std::string flag = argv[k];
    if (flag == "--repeat") opt.repeat = std::max(1, std::atoi(argv[k + 1]));
    if (flag == "--lines") opt.lines = std::max(2, std::atoi(argv[k + 1]));
    if (flag == "--work") opt.work = argv[k + 1];
    if (flag == "--sqlite-dir") opt.sqlite_dir = argv[k + 1];
    if (flag == "--only") opt.only = argv[k + 1];
  }
  if (opt.work.empty()) {
    opt.work = (std::filesystem::temp_directory_path() /
                ("dudiv-bench-" + std::to_string(::getpid())))
                   .string();
  }
  std::filesystem::create_directories(opt.work);
  // SQLite commits every autocommitted insert with an fsync; on a disk that
  // is the disk's time, not the driver's, so the database file lives in
  // memory unless told otherwise. The log stays in --work, on disk.
  if (opt.sqlite_dir.empty())
    opt.sqlite_dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : opt.work;
  const std::string sqlite_file =
      opt.sqlite_dir + "/dudiv-bench-" + std::to_string(::getpid()) + ".db";
  const std::string log = opt.work + "/testlog.log";

  register_library();
  structure s(structure::style::plant);
  const std::string top = tree(s, opt.lines, 10);
  s.preference("DuDivMapping", plant_mapping());
  s.preference("DuDivBomMapping", plant_bom_mapping());
  host::server::get().load_fixture_text(s.text({top}, {kHandler}),
                                        "bench.json");

  std::printf(
      "BOM transfer against the bare client: %d distinct revisions, %d "
      "statements, %d rounds\n",
      opt.lines, 2 * opt.lines, opt.repeat);

  std::vector<database> databases;
  if (opt.only.empty() || opt.only == "postgresql") {
    databases.push_back(
        {"PostgreSQL",
         {env_text("DUDIV_TEST_PG_DSN"), "", env_text("DUDIV_TEST_PG_USER"),
          env_text("DUDIV_TEST_PG_PASSWORD"),
          env_text("DUDIV_TEST_PG_DATABASE")},
         false});
  }
  if (opt.only.empty() || opt.only == "sqlite") {
    databases.push_back(
        {"SQLite",
         {env_text("DUDIV_TEST_SQLITE_DSN"), "", "", "", sqlite_file},
         true});
  }
  for (const database& db : databases) {
    if (db.db_info[0].empty()) {
      std::printf("\n%s\n", db.name.c_str());
      report(db.name + ": test environment", "not set (env.sh)", "set", false);
      continue;
    }
    measure(db, opt, log, 2LL * opt.lines);
  }
  std::filesystem::remove(sqlite_file);
  return missed_goals() == 0 ? 0 : 1;
}
