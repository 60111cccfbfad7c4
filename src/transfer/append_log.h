// The two progress logs: the transfer log ("C:\testlog.log") and the mail
// log ("C:\sendMail.log"), or the files DUDIV_TRANSFER_LOG and
// DUDIV_MAIL_LOG name.
//
// A handler call opens its log for appending at its start and closes it on
// every way out. Each event is formatted in memory and reaches the file in
// one write, so calls in several server processes interleave only between
// events. A log that cannot be opened turns every write into nothing: no
// handler's work depends on its log.
#ifndef DUDIV_TRANSFER_APPEND_LOG_H_
#define DUDIV_TRANSFER_APPEND_LOG_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace dudiv {

std::string transfer_log_path();
std::string mail_log_path();

// A value as a log line shows it: control characters (below 0x20, and 0x7F)
// written as \n, \r, \t or \xHH, so that no value can end a line or forge
// one; every other byte as it is (GBK and UTF-8 never use these bytes inside
// a character).
std::string log_value(std::string_view value);

class append_log {
 public:
  append_log() = default;  // closed: writes go nowhere
  explicit append_log(const std::string& path);
  ~append_log();
  append_log(const append_log&) = delete;
  append_log& operator=(const append_log&) = delete;

  bool is_open() const { return fd_ >= 0; }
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
  void close();

 private:
  int fd_ = -1;
};

}  // namespace dudiv

#endif  // DUDIV_TRANSFER_APPEND_LOG_H_
