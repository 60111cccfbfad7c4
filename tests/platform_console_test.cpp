// The command's output on a Windows console: which way standard output and
// standard error are written, and the UTF-16 a console is given. Under
// CTest (and Wine in CI) both streams are pipes, never a console, so the
// wide call itself is not reached here; both builds run the same table of
// conversions.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace dudiv::testing {
namespace {

TEST(ConsoleOutput, TheConversionIsTheSameOnBothBuilds) {
  const struct {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"report: 0 failed\n", u"report: 0 failed\n"},
      {"对象拥有所有权 (rule)", u"对象拥有所有权 (rule)"},
      {"Φ125 ＫＩＴ €", u"Φ125 ＫＩＴ €"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
      {"\x80", u"\uFFFD"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::console_text(c.utf8), c.utf16) << c.utf8;
  }
}

TEST(ConsoleOutput, ARedirectedStreamGetsTheBytes) {
  // What `dudiv` writes there: a report, a refusal naming a fixture, the
  // progress line's return to the line's start.
  const struct {
    platform::standard_stream stream;
    const char* text;
  } cases[] = {
      {platform::standard_stream::output, "引用带更改通知单\n\xFF"},
      {platform::standard_stream::error,
       "dudiv: 夹具.json: no such fixture file\n\xFF"},
      {platform::standard_stream::error, "\rdudiv: handler 1 of 7   \r"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(platform::standard_stream_is_console(c.stream)) << c.text;
    platform::output_capture capture(c.stream);
    platform::write_standard_stream(c.stream, c.text);
    EXPECT_EQ(capture.finish(), c.text);
  }
}

}  // namespace
}  // namespace dudiv::testing
