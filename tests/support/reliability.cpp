#include "support/reliability.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/dudiv_process.h"

namespace dudiv::testing {
namespace {

constexpr char kPgBin[] = "/usr/lib/postgresql/15/bin";

std::string test_env_script() {
  return std::string(DUDIV_SOURCE_DIR) + "/scripts/test-env";
}

// Runs scripts/test-env with its output kept; gives the exit status and
// the output in *output.
int run_test_env(const std::string& verb, const std::string& dir,
                 std::string* output) {
  temp_dir capture;
  const std::string log = capture.file("test-env.log");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (out == nullptr || dup2(fileno(stdout), 2) < 0) _exit(127);
    const std::string script = test_env_script();
    execl(script.c_str(), script.c_str(), verb.c_str(), dir.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  *output = read_file(log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  if (const char* old = std::getenv(name)) old_ = old;
  if (value != nullptr)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

scoped_env::~scoped_env() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

silent_server::silent_server() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::listen(fd_, 16) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
}

silent_server::~silent_server() {
  for (int peer : accepted_) ::close(peer);
  if (fd_ >= 0) ::close(fd_);
}

std::size_t silent_server::connections() const {
  // Accepting them is the way to count them; nobody reads them.
  for (;;) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, 0) != 1 || (wait.revents & POLLIN) == 0) break;
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) break;
    accepted_.push_back(peer);
  }
  return accepted_.size();
}

std::string silent_server::sql_server_address() const {
  return "127.0.0.1," + std::to_string(port_);
}

dripping_server::dripping_server()
    : stop_(std::make_shared<std::atomic<bool>>(false)),
      dripped_(std::make_shared<std::atomic<std::size_t>>(0)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::listen(fd_, 16) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([fd = fd_, stop = stop_, dripped = dripped_] {
    std::vector<std::thread> peers;
    while (!*stop) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 100) != 1) continue;
      const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      peers.emplace_back([peer, stop, dripped] {
        // A tabular-result packet of 4,096 bytes, then its payload.
        const unsigned char head[8] = {0x04, 0x01, 0x10, 0x00, 0, 0, 1, 0};
        for (std::size_t k = 0; !*stop; ++k) {
          const unsigned char byte = k < sizeof head ? head[k] : 0;
          if (::send(peer, &byte, 1, MSG_NOSIGNAL) != 1) break;
          ++*dripped;
          for (int tick = 0; tick < 5 && !*stop; ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(peer);
      });
    }
    for (std::thread& peer : peers) peer.join();
  });
}

dripping_server::~dripping_server() {
  *stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string dripping_server::sql_server_address() const {
  return "127.0.0.1," + std::to_string(port_);
}

private_postgres::private_postgres() = default;

private_postgres::~private_postgres() {
  if (started_) {
    std::string output;
    if (run_test_env("stop", dir_.path(), &output) != 0)
      ADD_FAILURE() << "the private PostgreSQL did not stop: " << output;
  }
  // The settings go back last, once nothing of the cluster is used.
  while (!env_.empty()) env_.pop_back();
}

bool private_postgres::installable() {
  return ::access((std::string(kPgBin) + "/initdb").c_str(), X_OK) == 0 &&
         ::access(test_env_script().c_str(), X_OK) == 0;
}

bool private_postgres::start() {
  static std::atomic<int> clusters{0};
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
    env_.push_back(std::make_unique<scoped_env>(name.c_str(), value.c_str()));
  }
  return true;
}

void private_postgres::stop_immediately() {
  std::istringstream pid_file(read_file(dir_.file("pg/data/postmaster.pid")));
  long pid = 0;
  if (!(pid_file >> pid) || pid <= 1) {
    ADD_FAILURE() << "the private PostgreSQL has no postmaster.pid";
    return;
  }
  // SIGQUIT is PostgreSQL's immediate shutdown: every backend ends at once.
  if (::kill(static_cast<pid_t>(pid), SIGQUIT) != 0)
    ADD_FAILURE() << "the private PostgreSQL could not be signalled";
  for (int k = 0; k < 600 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++n;
  return n;
}

}  // namespace dudiv::testing
