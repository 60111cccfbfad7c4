/*
 * Appends events to a log file in single writes, and escapes values so that each stays on one
 * line. The write, printf, hold and close calls first run the gate; an event then either joins
 * pending_ or goes to put(), the one place that writes to the file. Pending text leaves on
 * release(), on close(), or in front of the next event when it was deferred. Whether the last
 * write to a path was cut short is remembered for the whole process, shared by all append_log
 * objects under one lock.
 */
#include "log/append_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "names/names.h"
#include "platform/platform.h"
#include "text/char_class.h"

namespace dudiv::log {
namespace {

// The logs whose last write from this process was cut short. The lock is
// held across each write, so that no thread's event can slip in behind a
// cut one before the cut is known.
struct cut_logs {
  std::mutex lock;
  std::set<std::string> paths;
};

cut_logs& cut() {
  static cut_logs logs;
  return logs;
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string path_from_env(const char* variable, const std::string& fallback) {
  std::optional<std::string> value = platform::environment(variable);
  return value && !value->empty() ? *value : fallback;
}

}  // namespace

std::string transfer_log_path() {
  return path_from_env(
      names::kTransferLogVariable,
      std::string(names::kLogFolderDefault) + names::kTransferLogFile);
}

std::string mail_log_path() {
  return path_from_env(
      names::kMailLogVariable,
      std::string(names::kLogFolderDefault) + names::kMailLogFile);
}

std::string log_value(std::string_view value) {
  std::string out;
  text::append_escaped(text::server_charset(), text::destination::log, value,
                       &out);
  return out;
}

log_safe::log_safe(std::string_view value) : view_(value) {
  const text::charset set = text::server_charset();
  const std::size_t first =
      text::first_escaped(set, text::destination::log, value);
  if (first == std::string_view::npos) return;
  // The clean start is copied as it is and escaping begins at the first character that needs it:
  // for "ab", a line feed and "c", first is 2. view_ is set last, because appending can move
  // escaped_'s buffer.
  escaped_.assign(value.substr(0, first));
  text::append_escaped(set, text::destination::log, value.substr(first),
                       &escaped_);
  view_ = escaped_;
}

append_log::append_log(const std::string& path)
    : path_(path), file_(platform::open_append(path)) {}

// The gate runs from here too, so whatever it refers to must still exist when the log is
// destroyed.
append_log::~append_log() { close(); }

void append_log::set_gate(std::function<void()> gate) {
  gate_ = std::move(gate);
}

// in_gate_ lets the gate write to this same log without calling itself again. For one event printf
// and then write both come here, so a gate has to bear being run twice.
void append_log::pass_gate() {
  if (!gate_ || in_gate_) return;
  in_gate_ = true;
  // A destructor clears the flag, so that it is also cleared when the gate throws.
  struct reopen {
    bool& in_gate;
    ~reopen() { in_gate = false; }
  } after{in_gate_};
  gate_();
}

void append_log::close() {
  // The order matters: the gate may still add events, release() needs the open file to write them,
  // and only then is the handle given up.
  pass_gate();
  release();
  platform::close_file(file_);
  file_ = platform::kNoFile;
}

void append_log::hold() {
  pass_gate();
  holding_ = true;
}

void append_log::release() {
  holding_ = false;
  if (pending_.empty()) return;
  put(pending_);
  pending_.clear();
}

// Unlike write(), this does not run the gate; the text just waits in pending_.
void append_log::defer(std::initializer_list<std::string_view> pieces) {
  if (file_ == platform::kNoFile) return;
  for (std::string_view piece : pieces) pending_.append(piece);
}

void append_log::printf(const char* format, ...) {
  pass_gate();
  if (file_ == platform::kNoFile) return;
  char small[512];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return;
  // vsnprintf returns the full length without the terminator, so 511 bytes still fit in small and
  // 512 need the larger buffer.
  if (static_cast<std::size_t>(length) < sizeof small) {
    write(std::string_view(small, static_cast<std::size_t>(length)));
    return;
  }
  std::string big(static_cast<std::size_t>(length) + 1, '\0');
  // The first vsnprintf used up args, so the list must be started again.
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  big.pop_back();
  write(big);
}

void append_log::write(std::initializer_list<std::string_view> pieces) {
  pass_gate();
  if (file_ == platform::kNoFile) return;
  // Text already waiting is older than this event, so the event goes behind it and both leave in
  // one write.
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
  // No terminator is stored here, so exactly 512 bytes still fit, unlike in printf.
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
  pass_gate();
  if (file_ == platform::kNoFile) return;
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
  // One write per event where the system allows: a full disk takes fewer
  // bytes, and the rest of the event is not written.
  cut_logs& logs = cut();
  std::lock_guard<std::mutex> hold(logs.lock);
  const auto was_cut = logs.paths.find(path_);
  bool whole = false;
  if (was_cut == logs.paths.end()) {
    whole = platform::append_bytes(file_, event.data(), event.size());
  } else {
    std::string bytes;
    bytes.reserve(event.size() + 1);
    bytes.push_back('\n');
    bytes.append(event);
    whole = platform::append_bytes(file_, bytes.data(), bytes.size());
  }
  // The mark changes only when the outcome differs from the last one. If the write after a cut one
  // fails too, the path stays marked and the following write again starts with a line break.
  if (whole && was_cut != logs.paths.end()) {
    logs.paths.erase(was_cut);
  } else if (!whole && was_cut == logs.paths.end()) {
    logs.paths.insert(path_);
  }
}

}  // namespace dudiv::log
