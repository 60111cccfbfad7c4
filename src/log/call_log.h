// The call record: one JSON line per handler call in the file that
// DUDIV_CALL_LOG names, for machines to read beside the progress logs.
//
// The line is UTF-8 whatever the server's character set (each text is
// converted; a byte that begins no character becomes U+FFFD), with every
// control character, U+2028 and U+2029 escaped, so that a line is one
// record. It reaches the file in one write to a file opened for appending
// for this call alone: a site's rotation may move the file between calls,
// and on Linux the lines of many processes never interleave. The caller
// puts nothing in a record that holds a credential.
#ifndef DUDIV_LOG_CALL_LOG_H_
#define DUDIV_LOG_CALL_LOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dudiv::log {

// Milliseconds since 1970-01-01 UTC.
std::int64_t now_milliseconds();
// "2026-12-21T13:04:05.123Z".
std::string iso_utc(std::int64_t milliseconds);
// Local time with its offset: "2026-12-21T14:04:05.123+01:00".
std::string iso_local(std::int64_t milliseconds);

// Builds one record's JSON object, key by key in the order added. Texts are
// in the server's character set unless said otherwise.
class json_record {
 public:
  json_record() { line_ = "{"; }
  json_record& text(std::string_view key, std::string_view value);
  json_record& utf8_text(std::string_view key, std::string_view value);
  json_record& number(std::string_view key, long long value);
  json_record& texts(std::string_view key,
                     const std::vector<std::string>& values);
  // A member whose value is already JSON.
  json_record& raw(std::string_view key, std::string_view json);
  std::string object() const { return line_ + "}"; }
  std::string line() const { return line_ + "}\n"; }

  // `value` as a JSON string.
  static std::string quoted(std::string_view value, bool server_text = true);

 private:
  void key(std::string_view name);
  std::string line_;
  bool first_ = true;
};

// The members every record opens with: time (local, with its offset),
// duration_ms, host, process_id, user and handler (server text).
json_record call_record_head(std::string_view handler, std::int64_t started_ms);

// A rule handler's record: the head, no targets (a rule reads no
// object_string), its decision ("go" or "nogo") and the value returned.
void record_rule_call(std::string_view handler, std::int64_t started_ms,
                      bool go, int decision);

// The file DUDIV_CALL_LOG names; nullopt when it is unset or empty.
std::optional<std::string> call_log_path();

// Appends `line` to the call record in one write; false when there is no
// record or the write failed (no handler's work depends on it).
bool append_call_record(const std::string& line);

}  // namespace dudiv::log

#endif  // DUDIV_LOG_CALL_LOG_H_
