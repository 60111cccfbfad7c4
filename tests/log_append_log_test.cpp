// A value as a log line holds it, in either of the server's character sets;
// and the event after a cut one.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "log/append_log.h"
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

}  // namespace
}  // namespace dudiv::log
