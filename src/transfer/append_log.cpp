/*
 * Appends progress events to a log file and makes text fit for a log line. The constructor opens
 * the descriptor and keeps only regular files and character devices; after that an `fd_` below 0
 * means that events are dropped. printf() and both write() forms end in put() or, while hold() is
 * in force or deferred text waits, in `pending_`. release() and close() send that buffer out, so
 * text reaches the file in the order it was given.
 */
#include "transfer/append_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dudiv {
namespace {

// A variable set to an empty string counts as unset: both give the fallback.
std::string path_from_env(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

std::string transfer_log_path() {
  return path_from_env("DUDIV_TRANSFER_LOG", "C:\\testlog.log");
}

std::string mail_log_path() {
  return path_from_env("DUDIV_MAIL_LOG", "C:\\sendMail.log");
}

std::string log_value(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Where char is signed, GBK and UTF-8 bytes from 0x80 up are negative and would fail the test
    // for 0x20; as unsigned values they pass unescaped.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

// Copies only when a control character is found; otherwise `view_` still points at the caller's
// text, which must then outlive this object.
log_safe::log_safe(std::string_view value) : view_(value) {
  for (char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      escaped_ = log_value(value);
      view_ = escaped_;
      return;
    }
  }
}

append_log::append_log(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a reader, forever if none
  // comes. Only a file or a character device (a terminal, /dev/null) is a
  // log; anything else is not written, as a log that cannot be opened.
  fd_ = ::open(path.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd_ < 0) return;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 ||
      !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  // Non-blocking mode serves the open alone: put() gives up on EAGAIN, so a slow terminal would
  // otherwise lose text.
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

append_log::~append_log() { close(); }

void append_log::close() {
  // Pending text needs the descriptor, so it goes out before the close.
  release();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void append_log::hold() { holding_ = true; }

void append_log::release() {
  holding_ = false;
  if (pending_.empty()) return;
  put(pending_);
  pending_.clear();
}

// Queues text without a write of its own: the next write() sends it in front of its event, unless
// release() or close() sends it first.
void append_log::defer(std::initializer_list<std::string_view> pieces) {
  if (fd_ < 0) return;
  for (std::string_view piece : pieces) pending_.append(piece);
}

void append_log::printf(const char* format, ...) {
  if (fd_ < 0) return;
  char small[512];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return;
  // vsnprintf's length leaves out the terminating null: 511 characters fit in `small`, 512 need
  // `big`.
  if (static_cast<std::size_t>(length) < sizeof small) {
    write(std::string_view(small, static_cast<std::size_t>(length)));
    return;
  }
  std::string big(static_cast<std::size_t>(length) + 1, '\0');
  // The first vsnprintf used up `args`, so the list is started anew.
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  big.pop_back();
  write(big);
}

void append_log::write(std::initializer_list<std::string_view> pieces) {
  if (fd_ < 0) return;
  if (holding_ || !pending_.empty()) {
    for (std::string_view piece : pieces) pending_.append(piece);
    if (!holding_) release();
    return;
  }
  std::size_t length = 0;
  for (std::string_view piece : pieces) length += piece.size();
  char small[512];
  std::string big;
  char* out = small;
  // No terminating null is stored here, so exactly 512 bytes still fit in `small`.
  if (length > sizeof small) {
    big.resize(length);
    out = big.data();
  }
  std::size_t at = 0;
  for (std::string_view piece : pieces) {
    // An empty piece's data() may be null, which memcpy refuses.
    if (!piece.empty()) std::memcpy(out + at, piece.data(), piece.size());
    at += piece.size();
  }
  write(std::string_view(out, length));
}

void append_log::write(std::string_view event) {
  if (fd_ < 0) return;
  if (holding_) {
    pending_.append(event);
    return;
  }
  if (!pending_.empty()) {
    pending_.append(event);
    release();
    return;
  }
  put(event);
}

void append_log::put(std::string_view event) {
  // O_APPEND places the whole buffer at the end in one write; a short write
  // (a full disk) continues with what is left.
  const char* data = event.data();
  std::size_t left = event.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    // Any other error, or a write that takes nothing, drops the rest of the event instead of
    // looping.
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace dudiv
