/*
 * Gives tests controlled surroundings for failure cases: environment variables restored at scope
 * end, a server that never answers, one that answers a byte at a time, and a PostgreSQL cluster of
 * the test's own. The servers listen on a local port and give their address in SQL Server's
 * "host,port" form. The cluster is run through scripts/test-env, whose env.sh is read back and
 * applied as scoped variables. Destructors do the undoing, so the order of steps in them matters.
 */
#include "support/reliability.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/dudiv_process.h"
#include "support/test_platform.h"

namespace dudiv::testing {
namespace {

constexpr char kPgBin[] = "/usr/lib/postgresql/15/bin";

std::string test_env_script() {
  return std::string(DUDIV_SOURCE_DIR) + "/scripts/test-env";
}

// Runs scripts/test-env; gives the exit status and both outputs in
// *output.
int run_test_env(const std::string& verb, const std::string& dir,
                 std::string* output) {
  // Standard output comes first and standard error after it, so the order in which the two were
  // written is not kept.
  child_outcome child =
      run_child(test_env_script(), {verb, dir},
                std::filesystem::current_path().u8string(), {}, {});
  *output = child.out + child.err;
  return child.status;
}

// The variables of an env.sh that scripts/test-env wrote: lines of
// "export NAME='VALUE'".
std::vector<std::pair<std::string, std::string>> exports_of(
    const std::string& text) {
  std::vector<std::pair<std::string, std::string>> found;
  std::istringstream lines(text);
  std::string line;
  const std::string head = "export ";
  while (std::getline(lines, line)) {
    if (line.compare(0, head.size(), head) != 0) continue;
    std::size_t eq = line.find('=');
    // The least accepted is NAME='' (eq + 3 characters), so that one quote cannot count as both
    // the opening and the closing one. For export PGPORT='5433', eq is 13 and the size 20: the
    // name is 6 characters from 7, the value 20 - 13 - 3 = 4 characters from 15.
    if (eq == std::string::npos || line.size() < eq + 3 ||
        line[eq + 1] != '\'' || line.back() != '\'')
      continue;
    found.emplace_back(line.substr(head.size(), eq - head.size()),
                       line.substr(eq + 2, line.size() - eq - 3));
  }
  return found;
}

}  // namespace

scoped_env::scoped_env(const char* name, const char* value) : name_(name) {
  // Copied before set_env(), since the pointer from getenv() may not survive a change to the
  // variable. No old value is kept apart from an empty one, and the destructor then passes null.
  if (const char* old = std::getenv(name)) old_ = old;
  set_env(name, value);
}

scoped_env::~scoped_env() {
  set_env(name_.c_str(), old_ ? old_->c_str() : nullptr);
}

silent_server::silent_server() : socket_(tcp_socket::listener()) {}

silent_server::~silent_server() = default;

std::size_t silent_server::connections() const {
  // Accepting them is the way to count them; nobody reads them.
  for (tcp_socket peer; (peer = socket_.accept(0)).valid();)
    accepted_.push_back(std::move(peer));
  // The accepted sockets are kept, so the count covers all calls so far and the clients go on
  // waiting on an open connection.
  return accepted_.size();
}

std::string silent_server::sql_server_address() const {
  return "127.0.0.1," + std::to_string(socket_.port());
}

dripping_server::dripping_server()
    : socket_(tcp_socket::listener()),
      stop_(std::make_shared<std::atomic<bool>>(false)),
      dripped_(std::make_shared<std::atomic<std::size_t>>(0)) {
  // Without a listener no thread is started, which is why the destructor asks joinable().
  if (!socket_.valid()) return;
  thread_ = std::thread([this, stop = stop_, dripped = dripped_] {
    std::vector<std::thread> peers;
    while (!*stop) {
      // Comes back without a peer from time to time, so the stop flag is looked at even when
      // nobody connects.
      tcp_socket peer = socket_.accept(100);
      if (!peer.valid()) continue;
      // A thread per connection, so one slow peer does not hold up the next; each starts again at
      // the first header byte, while the byte count is shared by all.
      peers.emplace_back([peer = std::move(peer), stop, dripped]() mutable {
        // A tabular-result packet of 4,096 bytes, then its payload.
        const unsigned char head[8] = {0x04, 0x01, 0x10, 0x00, 0, 0, 1, 0};
        // One byte, then 5 pauses of 100 ms: about two bytes a second, so the 4,096-byte packet
        // would take some 34 minutes. The pause is split so that a stop is noticed within about
        // 100 ms. A failed send ends this connection only.
        for (std::size_t k = 0; !*stop; ++k) {
          const unsigned char byte = k < sizeof head ? head[k] : 0;
          if (!peer.send(&byte, 1)) break;
          ++*dripped;
          for (int tick = 0; tick < 5 && !*stop; ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
    }
    // Destroying a thread that is still joinable ends the process, so the peers are joined before
    // the vector goes.
    for (std::thread& peer : peers) peer.join();
  });
}

dripping_server::~dripping_server() {
  *stop_ = true;
  // The flag has to be set before this, or the join would wait for good. The thread uses socket_
  // through this, so it must end before the members are destroyed.
  if (thread_.joinable()) thread_.join();
}

std::string dripping_server::sql_server_address() const {
  return "127.0.0.1," + std::to_string(socket_.port());
}

private_postgres::private_postgres() = default;

private_postgres::~private_postgres() {
  // Also true after a failed start(). The variables are then popped from the back, the reverse of
  // how they were set, so a name set twice gets its first saved value back last.
  if (started_) {
    std::string output;
    if (run_test_env("stop", dir_.path(), &output) != 0)
      ADD_FAILURE() << "the private PostgreSQL did not stop: " << output;
  }
  // The settings go back last, once nothing of the cluster is used.
  while (!env_.empty()) env_.pop_back();
}

// The error_code overloads make a path that cannot be examined count as absent instead of
// throwing.
bool private_postgres::installable() {
  std::error_code ignored;
  return can_signal_processes() &&
         std::filesystem::exists(std::string(kPgBin) + "/initdb", ignored) &&
         std::filesystem::exists(test_env_script(), ignored);
}

bool private_postgres::start() {
  static std::atomic<int> clusters{0};
  // Counts attempts, not successes: after a failed start a second one in the same process is
  // refused too.
  if (++clusters > 1) {
    ADD_FAILURE() << "a second private PostgreSQL in one process: unixODBC "
                     "has read the first one's data sources; run one test "
                     "per process (ctest does)";
    return false;
  }
  std::string output;
  started_ = true;  // a half-started cluster is stopped too
  if (run_test_env("start", dir_.path(), &output) != 0) {
    ADD_FAILURE() << "scripts/test-env start " << dir_.path()
                  << " failed: " << output;
    return false;
  }
  const auto exports = exports_of(read_file(dir_.file("env.sh")));
  if (exports.empty()) {
    ADD_FAILURE() << "scripts/test-env wrote no settings";
    return false;
  }
  for (const auto& [name, value] : exports) {
    // unixODBC reads ODBCSYSINI once per process; the drivers it names are
    // the same in every test environment, so a set one is kept.
    if (name == "ODBCSYSINI" && std::getenv("ODBCSYSINI") != nullptr) continue;
    // Each scoped_env saves the value it replaces; the destructor puts them back.
    env_.push_back(std::make_unique<scoped_env>(name.c_str(), value.c_str()));
  }
  return true;
}

void private_postgres::stop_immediately() {
  std::istringstream pid_file(read_file(dir_.file("pg/data/postmaster.pid")));
  long pid = 0;
  // The file's first line is the postmaster's process id. Values up to 1 are refused because
  // kill() takes 0 and negative numbers as process groups, and 1 is the init process.
  if (!(pid_file >> pid) || pid <= 1) {
    ADD_FAILURE() << "the private PostgreSQL has no postmaster.pid";
    return;
  }
  // SIGQUIT is PostgreSQL's immediate shutdown: every backend ends at once.
  if (!quit_process(pid))
    ADD_FAILURE() << "the private PostgreSQL could not be signalled";
  // Waits for the process to go, at most 600 times 50 ms, or 30 seconds.
  for (int k = 0; k < 600 && process_alive(pid); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Counts without overlap, since the search resumes behind each match: "aa" is found twice in
// "aaaa", at 0 and 2. `part` must not be empty, as its length is what moves the search on.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++n;
  return n;
}

}  // namespace dudiv::testing
