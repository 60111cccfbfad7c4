/*
 * Builds one JSON line per handler call and appends it to the file that the environment names. A
 * json_record grows its text member by member, with key() placing the commas and quoted()
 * converting and escaping the texts; line() closes the object. call_record_head() supplies the
 * common members, and a caller adds its own before passing the line to append_call_record(). The
 * time helpers split milliseconds into seconds and a remainder and derive the local offset by
 * comparing local with UTC time.
 */
#include "log/call_log.h"

#include <cstdio>
#include <ctime>

#include "names/names.h"
#include "platform/env.h"
#include "platform/platform.h"
#include "text/gbk.h"
#include "text/server_text.h"

namespace dudiv::log {
namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day falls at the end of its year; January and
  // February belong to the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306
  // and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted by 399 first to round down: -1
  // gives era -1, and yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For months after February the -3 wraps as unsigned, and the sum wraps back: March gives 0,
  // December 9.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads the fields as if they were UTC, ignoring tm_isdst. The difference between the local and
// the UTC fields of one instant is therefore the zone's offset, daylight saving included.
std::int64_t seconds_of(const std::tm& t) {
  return days_from_civil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                         static_cast<unsigned>(t.tm_mday)) *
             86400 +
         t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

std::string stamp(const std::tm& t, int millis) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec, millis);
  return text;
}

void split(std::int64_t milliseconds, std::time_t* seconds, int* millis) {
  std::int64_t s = milliseconds / 1000;
  std::int64_t ms = milliseconds % 1000;
  // The remainder takes the sign of the dividend, so times before 1970 need a correction: -1 gives
  // 0 and -1, which becomes second -1 and 999 ms.
  if (ms < 0) {
    ms += 1000;
    --s;
  }
  *seconds = static_cast<std::time_t>(s);
  *millis = static_cast<int>(ms);
}

// The UTF-8 text as a JSON string body: controls as \uXXXX (or \n and the
// like), U+2028 and U+2029 escaped as well, a byte that begins no character
// as U+FFFD.
void append_json_body(std::string_view utf8, std::string* out) {
  for (std::size_t at = 0; at < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[at]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          *out += "\\\"";
          break;
        case '\\':
          *out += "\\\\";
          break;
        case '\n':
          *out += "\\n";
          break;
        case '\r':
          *out += "\\r";
          break;
        case '\t':
          *out += "\\t";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            *out += escaped;
          } else {
            *out += static_cast<char>(c);
          }
      }
      ++at;
      continue;
    }
    const std::size_t length = text::char_length(text::charset::utf8, utf8, at);
    // Only the one bad byte is replaced, and reading resumes at the next, so a valid character
    // after it is kept.
    if (length == 0) {
      *out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    const std::string_view character = utf8.substr(at, length);
    if (character == "\xE2\x80\xA8") {
      *out += "\\u2028";
    } else if (character == "\xE2\x80\xA9") {
      *out += "\\u2029";
    } else if (length == 2 && c == 0xC2 &&
               static_cast<unsigned char>(utf8[at + 1]) < 0xA0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x",
                    static_cast<unsigned char>(utf8[at + 1]));
      *out += escaped;  // a C1 control
    } else {
      out->append(character);
    }
    at += length;
  }
}

}  // namespace

std::int64_t now_milliseconds() {
  return platform::current_env().now_milliseconds();
}

std::string iso_utc(std::int64_t milliseconds) {
  std::time_t seconds = 0;
  int millis = 0;
  split(milliseconds, &seconds, &millis);
  return stamp(platform::utc_time(seconds), millis) + "Z";
}

std::string iso_local(std::int64_t milliseconds) {
  std::time_t seconds = 0;
  int millis = 0;
  split(milliseconds, &seconds, &millis);
  const std::tm local = platform::local_time(seconds);
  // In minutes: 14:04 local against 13:04 UTC gives 60, written +01:00.
  const std::int64_t offset =
      (seconds_of(local) - seconds_of(platform::utc_time(seconds))) / 60;
  // The sign is printed separately, since dividing a negative offset would put a minus in both
  // parts: -210 becomes size 210 and "-03:30".
  const std::int64_t size = offset < 0 ? -offset : offset;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+',
                static_cast<int>(size / 60), static_cast<int>(size % 60));
  return stamp(local, millis) + zone;
}

std::string json_record::quoted(std::string_view value, bool server_text) {
  std::string utf8;
  // Text is taken as UTF-8 already when the caller says so or the server uses it; otherwise it is
  // converted from GBK before escaping, because append_json_body() reads UTF-8.
  if (!server_text || text::server_charset() == text::charset::utf8) {
    utf8.assign(value);
  } else {
    utf8 = text::gbk_to_utf8_lossy(value);
  }
  std::string out = "\"";
  append_json_body(utf8, &out);
  out += '"';
  return out;
}

// Each member starts here, so the comma goes before every key but the first.
void json_record::key(std::string_view name) {
  if (!first_) line_ += ',';
  first_ = false;
  line_ += quoted(name, false);
  line_ += ':';
}

json_record& json_record::text(std::string_view key_name,
                               std::string_view value) {
  key(key_name);
  line_ += quoted(value);
  return *this;
}

json_record& json_record::utf8_text(std::string_view key_name,
                                    std::string_view value) {
  key(key_name);
  line_ += quoted(value, false);
  return *this;
}

json_record& json_record::number(std::string_view key_name, long long value) {
  key(key_name);
  line_ += std::to_string(value);
  return *this;
}

json_record& json_record::texts(std::string_view key_name,
                                const std::vector<std::string>& values) {
  key(key_name);
  line_ += '[';
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k != 0) line_ += ',';
    line_ += quoted(values[k]);
  }
  line_ += ']';
  return *this;
}

json_record& json_record::raw(std::string_view key_name,
                              std::string_view json) {
  // The value is neither checked nor escaped: it must be one complete JSON value without line
  // breaks, or the record is no longer one valid line.
  key(key_name);
  line_ += json;
  return *this;
}

json_record call_record_head(std::string_view handler,
                             std::int64_t started_ms) {
  // The duration is measured up to this point, so the head should be built when the handler's work
  // is done.
  json_record record;
  record.utf8_text("time", iso_local(started_ms))
      .number("duration_ms", now_milliseconds() - started_ms)
      .utf8_text("host", platform::host_name())
      .number("process_id", platform::process_id())
      .utf8_text("user", platform::process_user())
      .text("handler", handler);
  return record;
}

void record_rule_call(std::string_view handler, std::int64_t started_ms,
                      bool go, int decision) {
  // Without a call log, the host, user and time lookups are skipped altogether.
  if (!call_log_path()) return;
  json_record record = call_record_head(handler, started_ms);
  record.texts("targets", {})
      .utf8_text("decision", go ? "go" : "nogo")
      .number("result", decision);
  append_call_record(record.line());
}

// The environment is asked on each call and nothing is cached.
std::optional<std::string> call_log_path() {
  std::optional<std::string> path =
      platform::environment(names::kCallLogVariable);
  if (!path || path->empty()) return std::nullopt;
  return path;
}

// The line must bring its own line break, as json_record::line() does. The file is closed before
// the result is returned, whether or not the write was whole.
bool append_call_record(const std::string& line) {
  const std::optional<std::string> path = call_log_path();
  if (!path) return false;
  const platform::file_handle file = platform::open_append(*path);
  if (file == platform::kNoFile) return false;
  const bool whole = platform::append_bytes(file, line.data(), line.size());
  platform::close_file(file);
  return whole;
}

}  // namespace dudiv::log
