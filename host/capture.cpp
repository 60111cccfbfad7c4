// Capture of standard output for the console text of handlers and
// registration. File descriptor 1 itself is redirected, so text written by
// printf, TC_printf or a plain write(1, ...) is seen alike and in order.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "stand_in.h"

namespace dudiv::host {
namespace {

// Restores file descriptor 1 on every way out of a capture.
class Redirect {
 public:
  Redirect() {
    file_ = std::tmpfile();
    if (file_ == nullptr) throw std::runtime_error("no temporary file");
    std::fflush(stdout);
    saved_ = ::dup(1);
    if (saved_ < 0 || ::dup2(::fileno(file_), 1) < 0) {
      if (saved_ >= 0) ::close(saved_);
      std::fclose(file_);
      throw std::runtime_error("standard output cannot be redirected");
    }
  }
  ~Redirect() {
    restore();
    std::fclose(file_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

  std::string finish() {
    restore();
    std::string text;
    int fd = ::fileno(file_);
    if (::lseek(fd, 0, SEEK_SET) < 0) return text;
    char buffer[4096];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }

  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace

std::string capture_stdout(const std::function<void()>& fn) {
  Redirect redirect;
  fn();
  return redirect.finish();
}

}  // namespace dudiv::host
