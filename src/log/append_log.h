// The two progress logs: the transfer log ("C:\testlog.log") and the mail
// log ("C:\sendMail.log"), or the files DUDIV_TRANSFER_LOG and
// DUDIV_MAIL_LOG name.
//
// A handler call opens its log for appending at its start and closes it on
// every way out. Each event is formatted in memory and reaches the file
// whole, in one write, so calls in several server processes interleave only
// between events. Several events may share one write (hold() and defer()),
// never split: the BOM walk's events of one revision's reading, or a
// statement's outcome with the next statement's start line. A log that
// cannot be opened turns every write into nothing: no handler's work
// depends on its log. Only a regular file or a character device is a log:
// a FIFO or a socket, which could hold a call forever, is not written.
//
// A write that the system takes only in part (a full disk) leaves its event
// cut, and several processes append without a lock, so nothing can take it
// back. Instead this process's next write to that file (by its path, from
// any thread and any later handler call) starts with a line break, so that
// a cut event never runs on into the next one.
#ifndef DUDIV_LOG_APPEND_LOG_H_
#define DUDIV_LOG_APPEND_LOG_H_

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace dudiv::log {

std::string transfer_log_path();
std::string mail_log_path();

// A value as a log line shows it, in the server's character set: control
// characters (below 0x20, and 0x7F) written as \n, \r, \t or \xHH, so that
// no value can end a line or forge one. In UTF-8 also the C1 controls,
// U+2028 and U+2029, which readers that split Unicode lines take as line
// breaks, written as \u0085, \u2028 and so on, and a byte that begins no
// character as \xHH. Every other character stays byte for byte (in GBK
// every byte from 0x80 up, which only lead and trail bytes use).
std::string log_value(std::string_view value);

// log_value() as a piece of an event, without a copy for a value that needs
// no escaping (nearly every one). Lives as long as `value`.
class log_safe {
 public:
  explicit log_safe(std::string_view value);
  operator std::string_view() const { return view_; }

 private:
  std::string escaped_;
  std::string_view view_;
};

class append_log {
 public:
  append_log() = default;  // closed: writes go nowhere
  explicit append_log(const std::string& path);
  ~append_log();
  append_log(const append_log&) = delete;
  append_log& operator=(const append_log&) = delete;

  bool is_open() const { return file_ != platform::kNoFile; }
  // One event: printf-style text, no line break added.
  void printf(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void write(std::string_view event);
  // One event from its pieces, joined in order: the bytes printf would give
  // for "%s%s..." with them, without the formatting.
  void write(std::initializer_list<std::string_view> pieces);

  // From hold() to release(), events collect in memory and then reach the
  // file together, in one write.
  void hold();
  void release();
  // `event` waits for the next event and goes with it in one write (or at
  // release() or close()). For a statement's outcome: the next statement's
  // start line must reach the file before that statement runs, and the
  // outcome before it.
  void defer(std::initializer_list<std::string_view> pieces);

  // Writes what is held or deferred, then closes.
  void close();

  // `gate` runs before each event that reaches this log from outside it
  // (write, printf, hold, close), whether or not the file is open, so that
  // a writer keeping events of its own waiting (statements awaiting their
  // round trip) writes them first. What the gate itself writes does not
  // run it again. An empty function: none.
  void set_gate(std::function<void()> gate);

 private:
  void put(std::string_view bytes);
  void pass_gate();

  std::string path_;
  platform::file_handle file_ = platform::kNoFile;
  bool holding_ = false;
  std::string pending_;  // held or deferred events, whole
  std::function<void()> gate_;
  bool in_gate_ = false;
};

}  // namespace dudiv::log

#endif  // DUDIV_LOG_APPEND_LOG_H_
