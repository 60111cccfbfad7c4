// A value as a log line holds it, in either of the server's character sets;
// what a log does when its file fails it (through the tests' env, on both
// platforms), and the event after a cut one.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>

#include "log/append_log.h"
#include "support/fake_env.h"
#include "support/harness.h"
#include "text/server_text.h"

namespace dudiv::log {
namespace {

using text::charset;

class server_charset {
 public:
  explicit server_charset(charset set) { text::set_server_charset(set); }
  ~server_charset() { text::set_server_charset(charset::gbk); }
};

// In GBK a byte from 0x80 up is a lead or trail byte, never a control, so
// only C0 and DEL are escaped; in UTF-8 also the C1 controls and the two
// separators, which Unicode readers take as line breaks, and bytes that
// begin no character. Nothing else changes: Chinese in either set, the
// bidirectional override (a terminal's matter, not a line's).
TEST(LogValue, EscapesWhatEndsALineInTheServersSet) {
  const struct {
    charset set;
    std::string value;
    std::string logged;
  } cases[] = {
      {charset::gbk, "a\nb\r\tc\x1B\x7F", "a\\nb\\r\\tc\\x1B\\x7F"},
      {charset::gbk, "\xB5\xA5\xCE\xBB", "\xB5\xA5\xCE\xBB"},  // 单位
      {charset::gbk, "\xC2\x85\xE2\x80\xA8", "\xC2\x85\xE2\x80\xA8"},
      {charset::gbk, "\x80\xFF", "\x80\xFF"},
      {charset::utf8, "a\nb\x7F", "a\\nb\\x7F"},
      {charset::utf8, "\xE5\x8D\x95\xE4\xBD\x8D", "\xE5\x8D\x95\xE4\xBD\x8D"},
      {charset::utf8,
       "a\xC2\x85"
       "b",
       "a\\u0085b"},
      {charset::utf8, "\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0",
       "\\u0080\\u009B\\u009F\xC2\xA0"},
      {charset::utf8,
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u2028b\\u2029"},
      {charset::utf8, "\xE2\x80\xAE\xE2\x80\xA7", "\xE2\x80\xAE\xE2\x80\xA7"},
      {charset::utf8, "\x85\xFF\xC2", "\\x85\\xFF\\xC2"},
      {charset::utf8, "\xE2\x80", "\\xE2\\x80"},
      {charset::utf8, "\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {charset::utf8, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(text::charset_name(c.set)) + " " + c.logged);
    server_charset set(c.set);
    EXPECT_EQ(log_value(c.value), c.logged);
    EXPECT_EQ(std::string_view(log_safe(c.value)), c.logged);
  }
}

// log_safe copies nothing of a value with nothing to escape: the piece is
// the value's own bytes.
TEST(LogValue, SafeValueIsNotCopied) {
  for (charset set_of_server : {charset::gbk, charset::utf8}) {
    server_charset set(set_of_server);
    const std::string value = "ITEM_CODE \xE5\x8D\x95\xE4\xBD\x8D";
    const log_safe piece(value);
    EXPECT_EQ(std::string_view(piece).data(), value.data());
  }
}

using platform::file_kind;
using testing::disk_with_room;
using testing::fake_env;
using testing::file_calls;
using testing::file_faults;
using testing::refused_open;
using testing::said_to_be;
using testing::writes_of_at_most;

// Two events through a log whose file fails it in each way it can: what
// reaches the file and which calls the log made. Every file opened is
// closed; a file that is no log is closed at once and never written; a
// short write is continued and the event stays whole; a full disk cuts the
// event where it fills and takes no later one.
TEST(LogFaults, WhatReachesTheFile) {
  const std::string first = "0123456789\n";
  const std::string second = "next\n";
  const struct {
    const char* name;
    file_faults faults;
    bool open;
    int writes;
    std::string written;
  } cases[] = {
      {"no fault", file_faults{}, true, 2, first + second},
      {"a character device", said_to_be(file_kind::character_device), true, 2,
       first + second},
      {"a short write", writes_of_at_most(4), true, 5, first + second},
      {"the disk fills up in the first event", disk_with_room(4), true, 3,
       "0123"},
      {"a full disk (ENOSPC)", disk_with_room(0), true, 2, ""},
      {"no access (EACCES)", refused_open(), false, 0, ""},
      {"a FIFO", said_to_be(file_kind::pipe), false, 0, ""},
      {"a socket or a folder", said_to_be(file_kind::other), false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::temp_dir dir;
    const std::string path = dir.file("testlog.log");
    fake_env env;
    env.set_faults(path, c.faults);
    {
      append_log log(path);
      EXPECT_EQ(log.is_open(), c.open);
      log.write(first);
      log.write(second);
    }
    const file_calls calls = env.calls(path);
    EXPECT_EQ(calls.opens, 1);
    EXPECT_EQ(calls.kinds, c.faults.open_refused ? 0 : 1);
    EXPECT_EQ(calls.closes, c.faults.open_refused ? 0 : 1);
    EXPECT_EQ(calls.writes, c.writes);
    EXPECT_EQ(calls.written, c.written);
    EXPECT_EQ(env.open_files(), 0);
    EXPECT_EQ(testing::read_file(path), c.written);
  }
}

// Held and deferred events reach a short-writing file whole and in order,
// however many writes it takes.
TEST(LogFaults, HeldEventsSurviveShortWrites) {
  testing::temp_dir dir;
  const std::string path = dir.file("testlog.log");
  fake_env env;
  env.set_faults(path, writes_of_at_most(1));
  {
    append_log log(path);
    log.hold();
    log.write("walk\n");
    log.write({"line ", "1\n"});
    log.release();
    log.write("insert\n");
    log.defer({"done\n"});
    log.write("end");
  }
  EXPECT_EQ(testing::read_file(path), "walk\nline 1\ninsert\ndone\nend");
}

// The disk fills up in the middle of an event: the event stays cut, and
// once there is room again this process's next event to that path, from a
// log opened anew and from any thread, starts on a line of its own. One
// break only, and only after a cut: a short write is no cut, and another
// log's events are as ever.
TEST(LogFaults, CutEventEndsBeforeTheNext) {
  testing::temp_dir dir;
  const std::string path = dir.file("testlog.log");
  const std::string other = dir.file("other.log");
  fake_env env;
  env.set_faults(path, disk_with_room(10));
  env.set_faults(other, writes_of_at_most(2));
  {
    append_log full(path);
    full.write("0123456789ABCDEF\n");
    full.write("lost\n");
  }
  ASSERT_EQ(testing::read_file(path), "0123456789");
  append_log(other).write("end");
  env.set_faults(path, {});
  std::thread first([&path] { append_log(path).write("a\n"); });
  std::thread second([&path] { append_log(path).write("b\n"); });
  first.join();
  second.join();
  append_log(path).write("end");
  append_log(path).write("start\n");
  append_log(other).write("start\n");
  const std::string log = testing::read_file(path);
  EXPECT_TRUE(log == "0123456789\na\nb\nendstart\n" ||
              log == "0123456789\nb\na\nendstart\n")
      << log;
  EXPECT_EQ(testing::read_file(other), "endstart\n");
}

}  // namespace
}  // namespace dudiv::log
