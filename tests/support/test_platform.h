// What the tests do that differs between Linux and Windows: environment
// variables, child processes, the standard descriptors and TCP sockets on
// 127.0.0.1. One implementation file per platform (test_platform_posix.cpp,
// test_platform_windows.cpp); no other test file includes a platform
// header. Texts and paths are UTF-8.
#ifndef DUDIV_TESTS_SUPPORT_TEST_PLATFORM_H_
#define DUDIV_TESTS_SUPPORT_TEST_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dudiv::testing {

// Sets a variable of this process; nullptr removes it.
void set_env(const char* name, const char* value);

int process_id();

// Writes straight to a standard descriptor (1 or 2), past stdio's buffers.
bool write_descriptor(int fd, const char* data, std::size_t length);

// A file's version resource as Windows reads it (GetFileVersionInfoW):
// its FileVersion and ProductVersion strings, and its fixed file version
// as "major.minor.patch.build". Empty where the file has none, and on
// Linux, where files have no such resource.
struct version_resource {
  std::string file_version;
  std::string product_version;
  std::string fixed_version;
  std::string original_filename;
};
version_resource read_version_resource(const std::string& path);

// Makes a FIFO at `path`; false where there are none (Windows).
bool make_fifo(const std::string& path);

// Signals sent to a process of this machine by its number, as a
// postmaster.pid names it: SIGQUIT, and whether it still runs. A Windows
// build runs its tests under Wine, where a Linux process number names no
// process it can reach; can_signal_processes() says whether these work.
bool can_signal_processes();
bool quit_process(long pid);
bool process_alive(long pid);

// What a child process did: its exit status (-1 when it did not exit) and
// what it wrote to its standard output and error.
struct child_outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in the folder `cwd`, with this process's
// environment less the variables named in `drop` and plus `add`, and waits
// for it.
child_outcome run_child(const std::string& program,
                        const std::vector<std::string>& args,
                        const std::string& cwd,
                        const std::vector<std::string>& drop,
                        const std::map<std::string, std::string>& add);

// The standard descriptor `fd` (1 or 2) redirected into a temporary file
// for the object's life.
class descriptor_capture {
 public:
  explicit descriptor_capture(int fd);
  ~descriptor_capture();
  descriptor_capture(const descriptor_capture&) = delete;
  descriptor_capture& operator=(const descriptor_capture&) = delete;

  // Puts the descriptor back (once) and gives what was written.
  std::string finish();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// A TCP socket of 127.0.0.1: a listener on a free port (which the kernel
// completes handshakes for, whether or not anybody accepts), one only bound
// to a free port (nothing answers there), or an accepted connection.
class tcp_socket {
 public:
  static tcp_socket listener();
  static tcp_socket bound_only();
  tcp_socket();
  ~tcp_socket();
  tcp_socket(tcp_socket&& other) noexcept;
  tcp_socket& operator=(tcp_socket&& other) noexcept;
  tcp_socket(const tcp_socket&) = delete;
  tcp_socket& operator=(const tcp_socket&) = delete;

  bool valid() const;
  int port() const { return port_; }
  // A connection that waits to be accepted, within `wait_ms`; an invalid
  // socket when none comes.
  tcp_socket accept(int wait_ms) const;
  // Sends the bytes; false when the peer has gone.
  bool send(const void* data, std::size_t length);
  void close();

 private:
  std::intptr_t handle_;
  int port_ = 0;
};

}  // namespace dudiv::testing

#endif  // DUDIV_TESTS_SUPPORT_TEST_PLATFORM_H_
