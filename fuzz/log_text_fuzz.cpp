// What a value becomes in a log line. The input is one value.
//
// Whatever it holds, its log form has no control character (so it cannot
// end its line or start another), keeps every other byte in order, and
// log_safe gives the same text as log_value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "log/append_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::string shown = dudiv::log::log_value(value);
  const dudiv::log::log_safe piece(value);
  FUZZ_CHECK(std::string_view(piece) == shown, "log_safe and log::log_value");
  std::string kept;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(shown[k]);
    FUZZ_CHECK(c >= 0x20 && c != 0x7F, "no control character");
  }
  for (char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) kept.push_back(c);
  }
  // The bytes that are not control characters, in order, with the escapes
  // between them.
  std::size_t at = 0;
  for (char c : kept) {
    at = shown.find(c, at);
    FUZZ_CHECK(at != std::string::npos, "every other byte is kept");
    ++at;
  }
  FUZZ_CHECK(shown.size() >= value.size(), "nothing is dropped");
  return 0;
}
