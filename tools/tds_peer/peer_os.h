// The peer's seam to the operating system: its sockets and its stop
// signals. Everything OS-level the peer does lives behind these
// declarations, in peer_os_posix.cpp; no other file of the peer includes a
// platform header. The peer is POSIX only, so there is no other
// implementation.
//
// Ownership: a peer_socket owns its socket and closes it when it goes; it
// moves, never copies. Threads: a socket has one user at a time (main()
// the listener, each session the connection moved to its thread); the
// stop flag may be read from any thread.
#ifndef DUDIV_TOOLS_TDS_PEER_PEER_OS_H_
#define DUDIV_TOOLS_TDS_PEER_PEER_OS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dudiv::tds_peer {

class peer_socket {
 public:
  // No socket.
  peer_socket() = default;
  ~peer_socket();
  peer_socket(peer_socket&& other) noexcept;
  peer_socket& operator=(peer_socket&& other) noexcept;
  peer_socket(const peer_socket&) = delete;
  peer_socket& operator=(const peer_socket&) = delete;

  bool is_open() const { return handle_ != kNone; }
  // Closes the socket now; no socket after.
  void close();

  // A socket listening on 127.0.0.1:port (0: a free port), its port in
  // *bound; no socket, and the system's reason in *error, when it cannot.
  static peer_socket listen_on_loopback(int port, int* bound,
                                        std::string* error);

  // The next connection to this listening socket, waiting up to wait_ms
  // for one; no socket when none came or accepting it failed.
  peer_socket accept_within(int wait_ms) const;

  // True when, within wait_ms, there is something to read (or the client
  // went); false when nothing came or the wait was cut short.
  bool readable_within(int wait_ms) const;

  // Reads up to n bytes into out: the count, or 0 or less when the client
  // went or the socket failed.
  std::ptrdiff_t receive_some(char* out, std::size_t n) const;

  // Writes all of bytes; false when the socket fails or the client went
  // (which raises no signal).
  bool send_all(std::string_view bytes) const;

  // True when, within wait_ms, the client closed its side or the socket
  // failed.
  bool closed_within(int wait_ms) const;

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit peer_socket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;
};

// From now on SIGTERM and SIGINT set the flag returned (and stop nothing
// else), and a write to a closed pipe raises no signal. main() calls it
// once, before any session thread starts.
const std::atomic<bool>& watch_stop_signals();

}  // namespace dudiv::tds_peer

#endif  // DUDIV_TOOLS_TDS_PEER_PEER_OS_H_
