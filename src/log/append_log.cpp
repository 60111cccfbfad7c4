#include "log/append_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "names/names.h"
#include "platform/platform.h"
#include "text/char_class.h"

namespace dudiv::log {
namespace {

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
  escaped_.assign(value.substr(0, first));
  text::append_escaped(set, text::destination::log, value.substr(first),
                       &escaped_);
  view_ = escaped_;
}

append_log::append_log(const std::string& path)
    : file_(platform::open_append(path)) {}

append_log::~append_log() { close(); }

void append_log::close() {
  release();
  platform::close_file(file_);
  file_ = platform::kNoFile;
}

void append_log::hold() { holding_ = true; }

void append_log::release() {
  holding_ = false;
  if (pending_.empty()) return;
  put(pending_);
  pending_.clear();
}

void append_log::defer(std::initializer_list<std::string_view> pieces) {
  if (file_ == platform::kNoFile) return;
  for (std::string_view piece : pieces) pending_.append(piece);
}

void append_log::printf(const char* format, ...) {
  if (file_ == platform::kNoFile) return;
  char small[512];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof small) {
    write(std::string_view(small, static_cast<std::size_t>(length)));
    return;
  }
  std::string big(static_cast<std::size_t>(length) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  big.pop_back();
  write(big);
}

void append_log::write(std::initializer_list<std::string_view> pieces) {
  if (file_ == platform::kNoFile) return;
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
  platform::append_bytes(file_, event.data(), event.size());
}

}  // namespace dudiv::log
