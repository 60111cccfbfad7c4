// What a value becomes in a log line. The input is one value, after a first
// byte that chooses the server's character set (odd: UTF-8, even: GBK).
//
// Whatever it holds, its log form has no control character (so it cannot
// end its line or start another), in UTF-8 is valid UTF-8 without a C1
// control, U+2028 or U+2029 (which Unicode readers take as line breaks),
// keeps every other character in order, and log_safe gives the same text
// as log_value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "log/append_log.h"
#include "text/server_text.h"

namespace {

using dudiv::text::charset;

// The length of the UTF-8 character at `at` that a log line may hold as it
// is, 0 when the byte there must be escaped.
std::size_t kept_length(std::string_view text, std::size_t at) {
  const std::size_t length = dudiv::text::char_length(charset::utf8, text, at);
  if (length == 0) return 0;
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[at + k]);
  };
  if (length == 1) return byte(0) >= 0x20 && byte(0) != 0x7F ? 1 : 0;
  if (length == 2 && byte(0) == 0xC2 && byte(1) <= 0x9F) return 0;
  if (length == 3 && byte(0) == 0xE2 && byte(1) == 0x80 &&
      (byte(2) == 0xA8 || byte(2) == 0xA9))
    return 0;
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const charset set = data[0] % 2 != 0 ? charset::utf8 : charset::gbk;
  dudiv::text::set_server_charset(set);
  const std::string_view value(reinterpret_cast<const char*>(data + 1),
                               size - 1);
  const std::string shown = dudiv::log::log_value(value);
  const dudiv::log::log_safe piece(value);
  FUZZ_CHECK(std::string_view(piece) == shown, "log_safe and log::log_value");
  std::string kept;
  if (set == charset::utf8) {
    for (std::size_t at = 0; at < shown.size();) {
      const std::size_t length = kept_length(shown, at);
      FUZZ_CHECK(length != 0, "nothing a UTF-8 line may not hold");
      at += length;
    }
    for (std::size_t at = 0; at < value.size();) {
      const std::size_t length = kept_length(value, at);
      if (length != 0) kept.append(value.substr(at, length));
      at += length != 0 ? length : 1;
    }
  } else {
    for (char c : shown) {
      const unsigned char byte = static_cast<unsigned char>(c);
      FUZZ_CHECK(byte >= 0x20 && byte != 0x7F, "no control character");
    }
    for (char c : value) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte != 0x7F) kept.push_back(c);
    }
  }
  // The bytes that are not escaped, in order, with the escapes between
  // them.
  std::size_t at = 0;
  for (char c : kept) {
    at = shown.find(c, at);
    FUZZ_CHECK(at != std::string::npos, "every other byte is kept");
    ++at;
  }
  FUZZ_CHECK(shown.size() >= value.size(), "nothing is dropped");
  return 0;
}
