// The peer's sockets and stop signals on POSIX (Linux: accept4,
// SOCK_CLOEXEC, MSG_NOSIGNAL).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "peer_os.h"

namespace dudiv::tds_peer {
namespace {

// Each peer_socket wraps one file descriptor: listen_on_loopback() makes the listener,
// accept_within() polls it and wraps each client, and the remaining methods poll, read or write
// that descriptor. The stop signals meet the rest of the program in this one flag, which the
// handler sets and nothing here resets.
std::atomic<bool> g_stop{false};

extern "C" void on_stop_signal(int) { g_stop = true; }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

peer_socket::~peer_socket() { close(); }

void peer_socket::close() {
  // The handle is cleared as it is read, so a second close(), or the destructor after one, does
  // nothing and cannot close a descriptor number the system has since reused.
  if (is_open()) ::close(fd_of(std::exchange(handle_, kNone)));
}

peer_socket::peer_socket(peer_socket&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)) {}

peer_socket& peer_socket::operator=(peer_socket&& other) noexcept {
  // Without this test a self-move would close the socket it is meant to keep.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

peer_socket peer_socket::listen_on_loopback(int port, int* bound,
                                            std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return peer_socket();
  }
  // Owns the descriptor from here on, so the failure return below closes it. The reason is copied
  // from errno before that, as closing may change errno.
  peer_socket listener(fd);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  // getsockname() overwrites address with what was really bound: for port 0 it then holds the port
  // the system chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = std::strerror(errno);
    return peer_socket();
  }
  *bound = ntohs(address.sin_port);
  return listener;
}

peer_socket peer_socket::accept_within(int wait_ms) const {
  if (!readable_within(wait_ms)) return peer_socket();
  const int fd = ::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? peer_socket() : peer_socket(fd);
}

bool peer_socket::readable_within(int wait_ms) const {
  pollfd wait{fd_of(handle_), POLLIN, 0};
  // A poll cut short by a signal returns -1 and counts as nothing to read; callers then look at
  // the stop flag and try again.
  return ::poll(&wait, 1, wait_ms) > 0;
}

std::ptrdiff_t peer_socket::receive_some(char* out, std::size_t n) const {
  return ::recv(fd_of(handle_), out, n, 0);
}

bool peer_socket::send_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t sent =
        ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    // send() may take part of the data: of 10000 bytes with 4096 taken, the next round sends the
    // remaining 5904.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool peer_socket::closed_within(int wait_ms) const {
#ifdef POLLRDHUP
  // POLLIN is left out on purpose: unread data would wake each wait at once, and session::hold()
  // would spin instead of sleeping.
  pollfd wait{fd_of(handle_), POLLRDHUP, 0};
#else
  // Without POLLRDHUP only a hang-up or an error wakes the wait.
  pollfd wait{fd_of(handle_), 0, 0};
#endif
  return ::poll(&wait, 1, wait_ms) > 0 && wait.revents != 0;
}

const std::atomic<bool>& watch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return g_stop;
}

}  // namespace dudiv::tds_peer
