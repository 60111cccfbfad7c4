/*
 * Sends each conversion, length and search down the GBK or the UTF-8 path according to one
 * process-wide setting. The GBK path mostly hands over to gbk.h; the UTF-8 path rests on
 * utf8_length, which decides what counts as a valid character for validation, lossy display and
 * position counting alike. The free functions read the setting on every call, whereas
 * server_converter reads it once when constructed, so the setting has to be in place before a
 * converter is made.
 */
#include "text/server_text.h"

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "text/gbk.h"

namespace dudiv::text {
namespace {

using platform::encoding;

// GBK until set_server_charset is called. Relaxed access is enough because no other data is
// published through this value.
std::atomic<charset> g_charset{charset::gbk};

// Needs at < n. Zero means invalid: B1 45 gives 2, while B1 at the end of the text or B1 7F gives
// 0.
std::size_t gbk_length(const unsigned char* bytes, std::size_t n,
                       std::size_t at) {
  const unsigned char c = bytes[at];
  if (c < 0x80) return 1;
  if (c == 0x80) return 1;  // code page 936's euro sign
  if (c == 0xFF || n - at < 2) return 0;
  const unsigned char trail = bytes[at + 1];
  return trail >= 0x40 && trail != 0x7F && trail != 0xFF ? 2 : 0;
}

// A well-formed UTF-8 sequence: no overlong form, no surrogate, nothing
// past U+10FFFF.
std::size_t utf8_length(const unsigned char* bytes, std::size_t n,
                        std::size_t at) {
  const unsigned char c = bytes[at];
  if (c < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // E0 followed by less than A0 would be an overlong form of a shorter sequence.
    if (c == 0xE0) low = 0xA0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Checked before any later byte is read, so a sequence cut short by the end never reads past it.
  if (n - at < length) return 0;
  if (bytes[at + 1] < low || bytes[at + 1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (bytes[at + k] < 0x80 || bytes[at + k] > 0xBF) return 0;
  return length;
}

bool valid_utf8(std::string_view in) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  for (std::size_t at = 0; at < in.size();) {
    const std::size_t length = utf8_length(bytes, in.size(), at);
    // A zero length must end the loop here, since adding it to the offset would never advance.
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool utf8_to_utf16(std::string_view in, std::u16string* out) {
  // Checked first, so what is accepted follows utf8_length and not the platform converter's own
  // leniency.
  if (!valid_utf8(in)) return false;
  platform::converter c(encoding::utf8, encoding::utf16le);
  std::string bytes;
  if (!c.append(in.data(), in.size(), &bytes)) return false;
  out->assign(bytes.size() / 2, u'\0');
  if (!out->empty()) std::memcpy(out->data(), bytes.data(), out->size() * 2);
  return true;
}

bool utf16_to_utf8(std::u16string_view in, std::string* out) {
  platform::converter c(encoding::utf16le, encoding::utf8);
  out->clear();
  return c.append(reinterpret_cast<const char*>(in.data()), in.size() * 2, out);
}

}  // namespace

charset server_charset() { return g_charset.load(std::memory_order_relaxed); }

void set_server_charset(charset set) {
  g_charset.store(set, std::memory_order_relaxed);
}

std::optional<charset> charset_named(std::optional<std::string_view> value) {
  if (!value || value->empty()) return charset::gbk;
  std::string upper;
  // Upper-cased by hand for ASCII only, which keeps the locale out of it. "utf-8" is accepted;
  // "utf8", without the hyphen, gives nullopt.
  for (char c : *value)
    upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
                                         : c);
  if (upper == "GBK") return charset::gbk;
  if (upper == "UTF-8") return charset::utf8;
  return std::nullopt;
}

const char* charset_name(charset set) {
  return set == charset::utf8 ? "UTF-8" : "GBK";
}

std::size_t char_length(charset set, std::string_view text, std::size_t at) {
  // Keeps the helpers' precondition that a byte exists at the offset; the end of the text
  // therefore also reads as 0.
  if (at >= text.size()) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  return set == charset::utf8 ? utf8_length(bytes, text.size(), at)
                              : gbk_length(bytes, text.size(), at);
}

std::size_t char_length(std::string_view text, std::size_t at) {
  return char_length(server_charset(), text, at);
}

bool server_to_utf8(std::string_view in, std::string* out) {
  if (server_charset() == charset::gbk) return gbk_to_utf8(in, out);
  // Both sides are UTF-8, so the conversion is a check and a copy.
  if (!valid_utf8(in)) return false;
  out->assign(in);
  return true;
}

bool utf8_to_server(std::string_view in, std::string* out) {
  if (server_charset() == charset::gbk) return utf8_to_gbk(in, out);
  if (!valid_utf8(in)) return false;
  out->assign(in);
  return true;
}

bool server_to_utf16(std::string_view in, std::u16string* out) {
  if (server_charset() == charset::gbk) return gbk_to_utf16(in, out);
  return utf8_to_utf16(in, out);
}

bool utf16_to_server(std::u16string_view in, std::string* out) {
  if (server_charset() == charset::gbk) return utf16_to_gbk(in, out);
  return utf16_to_utf8(in, out);
}

// Converts one character at a time and counts characters, not bytes: in "A中😀" the emoji starts at
// byte offset 4 but the result is 3. A character without a form that stands before the first
// invalid byte is still reported.
std::size_t first_without_form(std::string_view utf8) {
  if (server_charset() == charset::utf8) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  std::string ignored;
  std::size_t position = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t length = utf8_length(bytes, utf8.size(), at);
    if (length == 0) return 0;
    ++position;
    // ASCII is the same in GBK, so the conversion is spared.
    if (length > 1 && !utf8_to_gbk(utf8.substr(at, length), &ignored))
      return position;
    at += length;
  }
  return 0;
}

std::string server_to_utf8_lossy(std::string_view in) {
  if (server_charset() == charset::gbk) return gbk_to_utf8_lossy(in);
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  for (std::size_t at = 0; at < in.size();) {
    const std::size_t length = utf8_length(bytes, in.size(), at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // One byte at a time, so E4 B8 41 shows as two U+FFFD and then "A".
      ++at;
    } else {
      out.append(in, at, length);
      at += length;
    }
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  if (server_charset() == charset::gbk) return gbk_contains(text, part);
  // UTF-8 never holds a character's start inside another character.
  return text.find(part) != std::string_view::npos;
}

// Gives the nested name declared in the header the two conversions of gbk_converter.
class server_converter::gbk : public gbk_converter {};

class server_converter::utf8 {
 public:
  bool to_utf16(std::string_view in, std::u16string* out) {
    out->clear();
    if (!valid_utf8(in)) return false;
    // UTF-16 never needs more units than UTF-8 has bytes; four bytes become at most two units.
    out->reserve(in.size());
    // ASCII, most of a statement, needs no conversion.
    std::size_t ascii = 0;
    // Only the leading ASCII is copied. From the first other byte on, the whole remainder goes to
    // the converter, later ASCII included; the cut falls between characters because an ASCII byte
    // is always a whole one.
    while (ascii < in.size() && static_cast<unsigned char>(in[ascii]) < 0x80)
      ++ascii;
    for (std::size_t k = 0; k < ascii; ++k)
      out->push_back(static_cast<char16_t>(in[k]));
    if (ascii == in.size()) return true;
    units_.clear();
    if (!conversion_.append(in.data() + ascii, in.size() - ascii, &units_))
      return false;
    const std::size_t first = out->size();
    // Appends after the copied prefix: 2 ASCII units and 6 converted bytes make a length of 5.
    out->resize(first + units_.size() / 2);
    std::memcpy(out->data() + first, units_.data(), (out->size() - first) * 2);
    return true;
  }

 private:
  platform::converter conversion_{encoding::utf8, encoding::utf16le};
  std::string units_;
};

// Fixed for the object's life; a later set_server_charset does not reach it.
server_converter::server_converter() : set_(server_charset()) {}

// Defined here because unique_ptr can delete gbk and utf8 only where they are complete types.
server_converter::~server_converter() = default;

bool server_converter::to_utf16(std::string_view in, std::u16string* out) {
  if (set_ == charset::gbk) {
    if (!gbk_) gbk_ = std::make_unique<gbk>();
    return gbk_->to_utf16(in, out);
  }
  // Made on the first call, so a converter used just for to_utf8 in this character set never opens
  // one.
  if (!utf8_) utf8_ = std::make_unique<utf8>();
  return utf8_->to_utf16(in, out);
}

bool server_converter::to_utf8(std::string_view in, std::string* out) {
  if (set_ == charset::gbk) {
    if (!gbk_) gbk_ = std::make_unique<gbk>();
    return gbk_->to_utf8(in, out);
  }
  if (!valid_utf8(in)) return false;
  out->assign(in);
  return true;
}

}  // namespace dudiv::text
