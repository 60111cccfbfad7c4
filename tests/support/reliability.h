// What the fault, load and concurrency suites share: environment settings
// for one scope, a server that accepts and never answers, a throwaway
// PostgreSQL cluster of a test's own (which it may stop at any moment), and
// a call run against a deadline.
#ifndef DUDIV_TESTS_SUPPORT_RELIABILITY_H_
#define DUDIV_TESTS_SUPPORT_RELIABILITY_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/staging_env.h"
#include "support/test_platform.h"

namespace dudiv::testing {

// Sets (or, with nullptr, removes) one environment variable for the
// object's life.
class scoped_env {
 public:
  scoped_env(const char* name, const char* value);
  ~scoped_env();
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A TCP socket on a free port of 127.0.0.1 that listens and never accepts:
// the kernel completes every handshake, nobody ever reads or answers.
class silent_server {
 public:
  silent_server();
  ~silent_server();
  silent_server(const silent_server&) = delete;
  silent_server& operator=(const silent_server&) = delete;

  bool listening() const { return socket_.valid(); }
  int port() const { return socket_.port(); }
  // How many connections have come in so far: who has tried this port.
  std::size_t connections() const;
  // "127.0.0.1,PORT": a SQL Server address as DuDivDbInfo value 0 holds it.
  std::string sql_server_address() const;

 private:
  tcp_socket socket_;
  mutable std::vector<tcp_socket> accepted_;
};

// A TCP server on a free port of 127.0.0.1 that answers every connection
// with the head of a large TDS packet, one byte every half second, and
// never finishes it: a server, or a device between, that drips. Stops when
// destroyed.
class dripping_server {
 public:
  dripping_server();
  ~dripping_server();
  dripping_server(const dripping_server&) = delete;
  dripping_server& operator=(const dripping_server&) = delete;

  bool listening() const { return socket_.valid(); }
  std::string sql_server_address() const;
  // How many bytes it has dripped, over all connections.
  std::size_t dripped() const { return *dripped_; }

 private:
  tcp_socket socket_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<std::size_t>> dripped_;
  std::thread thread_;
};

// A PostgreSQL cluster of the test's own, started by scripts/test-env in a
// temp folder, with the same staging role and database as the shared one.
// start() points this process's data sources (ODBCINI) and the
// DUDIV_TEST_PG_* variables at it, so postgres_db_info() names it; the
// destructor stops it and puts the settings back.
//
// unixODBC reads its data source file once per process, so a process can
// reach one such cluster, before any other data source is used: a test that
// needs one runs in a process of its own, as CTest runs every test. A
// second start in one process fails the test.
class private_postgres {
 public:
  private_postgres();
  ~private_postgres();
  private_postgres(const private_postgres&) = delete;
  private_postgres& operator=(const private_postgres&) = delete;

  // Whether this machine can run one (PostgreSQL 15's initdb is there).
  static bool installable();
  // Starts the cluster; false (with a test failure naming why) when it
  // does not come up.
  bool start();
  db_info info() const { return postgres_db_info(); }
  // Ends the server at once, as a crash or a pulled cable would: every
  // session's connection breaks without a goodbye.
  void stop_immediately();

 private:
  temp_dir dir_;
  std::vector<std::unique_ptr<scoped_env>> env_;
  bool started_ = false;
};

// Runs `fn` on a thread of its own and gives its result, or nullopt when it
// has not returned within `limit`; the thread is then left behind, as a
// hung workflow would be.
template <typename T>
std::optional<T> run_within(std::chrono::seconds limit, std::function<T()> fn) {
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> result = done->get_future();
  std::thread([done, fn = std::move(fn)] { done->set_value(fn()); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// How often `part` occurs in `text`.
std::size_t count_of(const std::string& text, const std::string& part);

}  // namespace dudiv::testing

#endif  // DUDIV_TESTS_SUPPORT_RELIABILITY_H_
