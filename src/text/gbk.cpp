/*
 * Turns GBK text into UTF-8 or UTF-16 and back, finds one GBK text inside another, and renders
 * damaged GBK for display. The free conversions open a platform converter on each call, while
 * gbk_converter keeps up to two of them open between calls. Its two methods share by_runs, which
 * cuts a text into ASCII stretches, copied directly, and the rest, which goes through the
 * converter.
 */
#include "text/gbk.h"

#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace dudiv::text {
namespace {

using platform::encoding;

bool convert(encoding from, encoding to, std::string_view in,
             std::string* out) {
  // append adds to its target, so *out is cleared first and ends up holding this text alone.
  platform::converter c(from, to);
  out->clear();
  return c.append(in.data(), in.size(), out);
}

}  // namespace

bool utf8_to_gbk(std::string_view in, std::string* out) {
  return convert(encoding::utf8, encoding::cp936, in, out);
}

bool gbk_to_utf8(std::string_view in, std::string* out) {
  return convert(encoding::cp936, encoding::utf8, in, out);
}

bool gbk_to_utf16(std::string_view in, std::u16string* out) {
  std::string bytes;
  if (!convert(encoding::cp936, encoding::utf16le, in, &bytes)) return false;
  // The converter delivers UTF-16LE bytes, two to a unit; memcpy gives the right char16_t values
  // on a little-endian host.
  out->assign(bytes.size() / 2, u'\0');
  if (!out->empty()) std::memcpy(out->data(), bytes.data(), out->size() * 2);
  return true;
}

bool utf16_to_gbk(std::u16string_view in, std::string* out) {
  return convert(
      encoding::utf16le, encoding::cp936,
      std::string_view(reinterpret_cast<const char*>(in.data()), in.size() * 2),
      out);
}

// Completes the class the header only names, which keeps platform.h out of gbk.h.
class gbk_converter::conversion : public platform::converter {
 public:
  using platform::converter::converter;
};

gbk_converter::gbk_converter() = default;

gbk_converter::~gbk_converter() {
  delete utf16_;
  delete utf8_;
}

namespace {

// GBK is ASCII below 0x80. A byte from 0x81 to 0xFE leads a two-byte
// character whose second byte may lie in the ASCII range, so a run of
// non-ASCII text takes that byte with it; 0x80 and 0xFF stand alone and
// are left to the conversion to accept or refuse.
template <typename Ascii, typename Other>
bool by_runs(std::string_view in, Ascii ascii, Other other) {
  // Unsigned, because a signed char would make every byte from 0x80 up compare below 0x80. The
  // bytes 41 B1 45 43 give ascii(41), other(B1 45), ascii(43).
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t at = 0;
  while (at < n) {
    std::size_t start = at;
    while (at < n && bytes[at] < 0x80) ++at;
    if (at > start) ascii(in.data() + start, at - start);
    if (at == n) break;
    start = at;
    while (at < n && bytes[at] >= 0x80)
      at += bytes[at] >= 0x81 && bytes[at] <= 0xFE ? 2 : 1;
    if (at > n) at = n;  // a lead byte at the end: the conversion refuses it
    if (!other(in.data() + start, at - start)) return false;
  }
  return true;
}

}  // namespace

bool gbk_converter::to_utf16(std::string_view in, std::u16string* out) {
  out->clear();
  // Enough for the longest result: an ASCII byte gives one unit and a two-byte character also one,
  // so B1 45 43 4E needs three.
  out->reserve(in.size());
  std::string units;
  return by_runs(
      in,
      [out](const char* ascii, std::size_t length) {
        for (std::size_t k = 0; k < length; ++k)
          out->push_back(static_cast<char16_t>(ascii[k]));
      },
      [this, out, &units](const char* run, std::size_t length) {
        if (utf16_ == nullptr)
          utf16_ = new conversion(encoding::cp936, encoding::utf16le);
        // Reused between runs, so it must be emptied or the previous run's units would be added
        // again.
        units.clear();
        if (!utf16_->append(run, length, &units)) return false;
        const std::size_t first = out->size();
        out->resize(first + units.size() / 2);
        std::memcpy(out->data() + first, units.data(),
                    (out->size() - first) * 2);
        return true;
      });
}

bool gbk_converter::to_utf8(std::string_view in, std::string* out) {
  out->clear();
  // A Chinese character grows from two bytes to three, hence half as much again.
  out->reserve(in.size() + in.size() / 2);
  return by_runs(
      in,
      [out](const char* ascii, std::size_t length) {
        out->append(ascii, length);
      },
      [this, out](const char* run, std::size_t length) {
        if (utf8_ == nullptr)
          utf8_ = new conversion(encoding::cp936, encoding::utf8);
        return utf8_->append(run, length, out);
      });
}

// Steps character by character: "ECN" is tried at offset 0 of B1 45 43 4E, then the step of two
// leaves too little room, so the answer is false. An empty part matches at once, even in an empty
// text.
bool gbk_contains(std::string_view text, std::string_view part) {
  const std::size_t n = text.size();
  if (part.size() > n) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at + part.size() <= n;) {
    if (text.compare(at, part.size(), part) == 0) return true;
    at += bytes[at] >= 0x81 && bytes[at] <= 0xFE ? 2 : 1;
  }
  return false;
}

std::string gbk_to_utf8_lossy(std::string_view in) {
  std::string out;
  if (gbk_to_utf8(in, &out)) return out;
  out.clear();
  platform::converter c(encoding::cp936, encoding::utf8);
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t len = static_cast<unsigned char>(in[i]) < 0x80 ? 1 : 2;
    // A lead byte cut off by the end of the text is tried alone.
    if (i + len > in.size()) len = 1;
    std::string piece;
    if (c.append(in.data() + i, len, &piece)) {
      out += piece;
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moving one byte, not two, keeps a valid character that follows a bad byte: if FF 41 is
      // refused, the 41 is still read as "A".
      i += 1;
    }
  }
  return out;
}

}  // namespace dudiv::text
