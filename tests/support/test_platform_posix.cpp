/*
 * Carries out the platform calls of the tests with POSIX and Linux functions. Child processes and
 * descriptor captures both write to files, which are read back once writing is over, so no pipe
 * has to be drained meanwhile. Captures and sockets own their descriptors and use -1 for "none",
 * which makes a second finish() or close() harmless.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/harness.h"
#include "support/test_platform.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace dudiv::testing {

void set_env(const char* name, const char* value) {
  if (value != nullptr)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

int process_id() { return static_cast<int>(::getpid()); }

bool write_descriptor(int fd, const char* data, std::size_t length) {
  // A write of only part of the bytes counts as a failure.
  return ::write(fd, data, length) == static_cast<ssize_t>(length);
}

bool make_fifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

bool can_signal_processes() { return true; }

// True means that the signal was sent, not that the process has ended; process_alive() tells that.
bool quit_process(long pid) {
  return ::kill(static_cast<pid_t>(pid), SIGQUIT) == 0;
}

// Signal 0 delivers nothing and only checks the process number. A child that has ended but was not
// waited for still counts as alive.
bool process_alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

child_outcome run_child(const std::string& program,
                        const std::vector<std::string>& args,
                        const std::string& cwd,
                        const std::vector<std::string>& drop,
                        const std::map<std::string, std::string>& add) {
  temp_dir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");

  // Everything the child needs is built before fork().
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // A name in `add` drops the inherited entry, so the child sees it once: HOME=/a here and
    // HOME=/b in `add` leave only HOME=/b.
    bool dropped = add.count(name) != 0;
    for (const std::string& d : drop) dropped = dropped || name == d;
    if (!dropped) env_texts.push_back(entry);
  }
  for (const auto& [name, value] : add) env_texts.push_back(name + "=" + value);
  // The pointers lead into env_texts, which must not change from here on; the same holds for argv
  // and argv_texts.
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);
  // In a process with threads, the child may find the allocator's lock held by a thread that does
  // not exist in it. Up to exec it therefore makes plain system calls only.
  pid_t pid = fork();
  if (pid == 0) {
    int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The files are opened before chdir(), so their paths are still read against the parent's
    // folder.
    if (out_fd < 0 || err_fd < 0 || chdir(cwd.c_str()) != 0 ||
        dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) {
      _exit(127);
    }
    // A bare name is looked up in this process's PATH, not in the PATH given through `add`. A
    // relative path with a slash is read against `cwd`.
    if (program.find('/') == std::string::npos)
      execvpe(program.c_str(), argv.data(), envp.data());
    else
      execve(program.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers copied from the parent. The caller sees a failed start as
    // status 127.
    _exit(127);
  }
  child_outcome result;
  int status = 0;
  // If fork() fails or a signal ends the child, the status stays -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

struct descriptor_capture::state {
  int fd;
  // -1 once the descriptor has been put back.
  int saved = -1;
  std::FILE* file = nullptr;
};

descriptor_capture::descriptor_capture(int fd)
    : state_(std::make_unique<state>()) {
  state_->fd = fd;
  state_->file = std::tmpfile();
  // Text printed earlier still goes to the old target.
  std::fflush(nullptr);
  state_->saved = ::dup(fd);
  if (state_->file != nullptr) ::dup2(::fileno(state_->file), fd);
}

descriptor_capture::~descriptor_capture() {
  finish();
  if (state_->file != nullptr) std::fclose(state_->file);
}

std::string descriptor_capture::finish() {
  std::string text;
  if (state_->saved < 0) return text;
  // Buffered text has to go out while `fd` still leads to the file.
  std::fflush(nullptr);
  ::dup2(state_->saved, state_->fd);
  ::close(state_->saved);
  state_->saved = -1;
  if (state_->file == nullptr) return text;
  // The stream and the redirected descriptor share one file position, which stands at the end
  // after the writes.
  std::rewind(state_->file);
  char buffer[4096];
  for (std::size_t n;
       (n = std::fread(buffer, 1, sizeof buffer, state_->file)) > 0;)
    text.append(buffer, n);
  return text;
}

tcp_socket::tcp_socket() : handle_(-1) {}

tcp_socket::~tcp_socket() { close(); }

tcp_socket::tcp_socket(tcp_socket&& other) noexcept
    : handle_(other.handle_), port_(other.port_) {
  // Otherwise both destructors would close the same descriptor.
  other.handle_ = -1;
}

tcp_socket& tcp_socket::operator=(tcp_socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    port_ = other.port_;
    other.handle_ = -1;
  }
  return *this;
}

namespace {

// A socket bound to a free port of 127.0.0.1, listening or not; -1 when
// there is none.
int loopback(bool listening, int* port) {
  // The address keeps port 0, which lets the kernel choose a free port; getsockname reads the
  // choice back. SOCK_CLOEXEC keeps programs started by run_child from holding the port open.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (listening && ::listen(fd, 16) != 0)) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

tcp_socket tcp_socket::listener() {
  tcp_socket out;
  out.handle_ = loopback(true, &out.port_);
  return out;
}

tcp_socket tcp_socket::bound_only() {
  tcp_socket out;
  out.handle_ = loopback(false, &out.port_);
  return out;
}

bool tcp_socket::valid() const { return handle_ >= 0; }

tcp_socket tcp_socket::accept(int wait_ms) const {
  tcp_socket out;
  if (handle_ < 0) return out;
  // A wait of 0 only looks, and a negative one waits without limit.
  pollfd wait{static_cast<int>(handle_), POLLIN, 0};
  if (::poll(&wait, 1, wait_ms) != 1 || (wait.revents & POLLIN) == 0)
    return out;
  out.handle_ =
      ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  out.port_ = port_;
  return out;
}

bool tcp_socket::send(const void* data, std::size_t length) {
  if (handle_ < 0) return false;
  // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE and end the test
  // process.
  return ::send(static_cast<int>(handle_), data, length, MSG_NOSIGNAL) ==
         static_cast<ssize_t>(length);
}

void tcp_socket::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

version_resource read_version_resource(const std::string&) { return {}; }

}  // namespace dudiv::testing
