// The call record's texts: JSON strings that stay one line and one value
// whatever a value holds, in UTF-8 from either server character set; the
// times it writes; and what a record does when its file fails it (through
// the tests' env, on both platforms).
#include <gtest/gtest.h>

#include <time.h>

#include <nlohmann/json.hpp>
#include <string>

#include "log/call_log.h"
#include "names/names.h"
#include "support/fake_env.h"
#include "support/harness.h"
#include "support/reliability.h"
#include "text/server_text.h"

namespace dudiv::testing {
namespace {

// The C library reads TZ anew only when told.
void tzset_for_tests() {
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
}

TEST(CallLog, TextsAsJsonStrings) {
  const struct {
    text::charset set;
    std::string value;
    const char* quoted;
  } cases[] = {
      {text::charset::utf8, "plain 支架", "\"plain 支架\""},
      {text::charset::utf8, "a\"b\\c", "\"a\\\"b\\\\c\""},
      {text::charset::utf8, "1\n2\r3\t4\x01\x7f",
       "\"1\\n2\\r3\\t4\\u0001\\u007f\""},
      {text::charset::utf8, "x\xE2\x80\xA8y\xE2\x80\xA9z",
       "\"x\\u2028y\\u2029z\""},
      {text::charset::utf8, "nel\xC2\x85", "\"nel\\u0085\""},
      {text::charset::utf8, "bad\xFF", "\"bad\xEF\xBF\xBD\""},
      {text::charset::gbk, gbk("支架"), "\"支架\""},
      {text::charset::gbk, gbk("支") + "\n\xFF", "\"支\\n\xEF\xBF\xBD\""},
  };
  const text::charset before = text::server_charset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    text::set_server_charset(c.set);
    const std::string quoted = log::json_record::quoted(c.value);
    EXPECT_EQ(quoted, c.quoted);
    // Every record line parses, and holds no line break but its last.
    const std::string line = log::json_record().text("v", c.value).line();
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object());
  }
  text::set_server_charset(before);
}

TEST(CallLog, Times) {
  EXPECT_EQ(log::iso_utc(1700000000123), "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(log::iso_utc(1700000000999), "2023-11-14T22:13:20.999Z");
  EXPECT_EQ(log::iso_utc(1704067199000), "2023-12-31T23:59:59.000Z");
  // The local time with its offset, which must name the same instant.
  for (const char* zone : {"UTC0", "CST-8", "EST5EDT", "IST-5:30"}) {
    SCOPED_TRACE(zone);
    scoped_env tz("TZ", zone);
    tzset_for_tests();
    const std::string local = log::iso_local(1700000000123);
    ASSERT_EQ(local.size(), 29u) << local;
    const int sign = local[23] == '-' ? -1 : 1;
    const int offset = sign * (std::stoi(local.substr(24, 2)) * 60 +
                               std::stoi(local.substr(27, 2)));
    const int minutes =
        std::stoi(local.substr(11, 2)) * 60 + std::stoi(local.substr(14, 2));
    // 22:13 UTC.
    EXPECT_EQ(((minutes - offset) % 1440 + 1440) % 1440, 22 * 60 + 13) << local;
    EXPECT_EQ(local.substr(16, 7), ":20.123");
  }
  tzset_for_tests();
}

// A record reaches its file whole or the call says it did not: a short
// write is continued, a full disk, a refused open and a file that is no
// regular file or device give false. Each record opens the file anew and
// closes it, whatever happened.
TEST(CallLogFaults, ARecordIsWholeOrReportedLost) {
  const std::string line = "{\"handler\":\"zr_stock_send_erp\"}\n";
  const struct {
    const char* name;
    file_faults faults;
    bool whole;
    std::string written;
  } cases[] = {
      {"no fault", file_faults{}, true, line},
      {"a short write", writes_of_at_most(3), true, line},
      {"the disk fills up", disk_with_room(5), false, line.substr(0, 5)},
      {"a full disk (ENOSPC)", disk_with_room(0), false, ""},
      {"no access (EACCES)", refused_open(), false, ""},
      {"a FIFO", said_to_be(platform::file_kind::pipe), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string path = dir.file("calls.jsonl");
    fake_env env;
    env.set_variable_for_library(names::kCallLogVariable, path);
    env.set_faults(path, c.faults);
    EXPECT_EQ(log::append_call_record(line), c.whole);
    EXPECT_EQ(log::append_call_record(line), c.whole);
    const file_calls calls = env.calls(path);
    EXPECT_EQ(calls.opens, 2);
    EXPECT_EQ(env.open_files(), 0);
    EXPECT_EQ(calls.written, c.whole ? line + line : c.written);
    EXPECT_EQ(read_file(path), calls.written);
  }
}

// The record's file and clock are the env's: a rule call's record goes to
// the file the library's DUDIV_CALL_LOG names (the process's own is not
// set), with the call's time and duration by the env's clock.
TEST(CallLogFaults, FileAndClockComeFromTheEnv) {
  temp_dir dir;
  const std::string path = dir.file("calls.jsonl");
  scoped_env unset(names::kCallLogVariable, nullptr);
  fake_env env;
  env.set_variable_for_library(names::kCallLogVariable, path);
  env.set_now(1700000000123);
  EXPECT_EQ(log::now_milliseconds(), 1700000000123);
  log::record_rule_call("rule", 1700000000000, true, 1);
  const nlohmann::json record = nlohmann::json::parse(read_file(path));
  EXPECT_EQ(record["duration_ms"], 123);
  EXPECT_EQ(record["decision"], "go");
  EXPECT_EQ(record["time"].get<std::string>().substr(16, 7), ":20.000");
  EXPECT_GE(env.variable_reads(names::kCallLogVariable), 1);
}

}  // namespace
}  // namespace dudiv::testing
