/*
 * Sorts characters into letters, marks, digits and others, and writes text with its control
 * characters and broken bytes escaped. Classes come from a binary search in a table of code point
 * ranges, after ASCII has been answered directly. For escaping, escaped_length() alone decides
 * what is kept; first_escaped() and append_escaped() both walk the text by its answer, so they
 * agree on what needs an escape. UTF-8 is judged by whole characters, GBK byte by byte.
 */
#include "text/char_class.h"

#include <algorithm>
#include <iterator>

#include "text/gbk.h"

namespace dudiv::text {
namespace {

// Both ends belong to the range.
struct class_range {
  char32_t first;
  char32_t last;
  char_class kind;
};

constexpr char_class L = char_class::letter;
constexpr char_class M = char_class::mark;
constexpr char_class D = char_class::digit;

// Sorted, not overlapping. Ranges hold a few unassigned code points where
// that keeps the table short; none holds a character of another class.
// U+034F (combining grapheme joiner) and the Hangul fillers are left out:
// they are marks and letters that show nothing.
constexpr class_range kRanges[] = {
    {0x00AA, 0x00AA, L},   {0x00B5, 0x00B5, L},   {0x00BA, 0x00BA, L},
    {0x00C0, 0x00D6, L},   {0x00D8, 0x00F6, L},   {0x00F8, 0x02AF, L},
    {0x02B0, 0x02C1, L},   {0x02C6, 0x02D1, L},   {0x02E0, 0x02E4, L},
    {0x02EC, 0x02EC, L},   {0x02EE, 0x02EE, L},   {0x0300, 0x034E, M},
    {0x0350, 0x036F, M},   {0x0370, 0x0373, L},   {0x0376, 0x0377, L},
    {0x037A, 0x037D, L},   {0x037F, 0x037F, L},   {0x0386, 0x0386, L},
    {0x0388, 0x038A, L},   {0x038C, 0x038C, L},   {0x038E, 0x03A1, L},
    {0x03A3, 0x03F5, L},   {0x03F7, 0x0481, L},   {0x0483, 0x0487, M},
    {0x048A, 0x052F, L},   {0x1100, 0x115E, L},   {0x1161, 0x11FF, L},
    {0x1DC0, 0x1DFF, M},   {0x1E00, 0x1EFF, L},   {0x3005, 0x3007, L},
    {0x3041, 0x3096, L},   {0x3099, 0x309A, M},   {0x309D, 0x309F, L},
    {0x30A1, 0x30FA, L},   {0x30FC, 0x30FF, L},   {0x3105, 0x312F, L},
    {0x3131, 0x3163, L},   {0x3165, 0x318E, L},   {0x31A0, 0x31BF, L},
    {0x31F0, 0x31FF, L},   {0x3400, 0x4DBF, L},   {0x4E00, 0x9FFF, L},
    {0xAC00, 0xD7A3, L},   {0xF900, 0xFA6D, L},   {0xFA70, 0xFAD9, L},
    {0xFF10, 0xFF19, D},   {0xFF21, 0xFF3A, L},   {0xFF41, 0xFF5A, L},
    {0xFF66, 0xFF9F, L},   {0xFFA1, 0xFFBE, L},   {0xFFC2, 0xFFC7, L},
    {0xFFCA, 0xFFCF, L},   {0xFFD2, 0xFFD7, L},   {0xFFDA, 0xFFDC, L},
    {0x20000, 0x2A6DF, L}, {0x2A700, 0x2EBE0, L}, {0x2F800, 0x2FA1D, L},
    {0x30000, 0x323AF, L},
};

// Takes a length that char_length() found, never 0, and does not check the bytes again. The mask
// keeps the lead byte's payload: for E5 A4 A7 it is 0x7F >> 3 = 0x0F, leaving 5, and six bits from
// each further byte give U+5927.
char32_t utf8_code_point(const unsigned char* bytes, std::size_t length) {
  if (length == 1) return bytes[0];
  char32_t c = bytes[0] & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (bytes[k] & 0x3F);
  return c;
}

// Beyond ASCII these are the C1 controls and the two Unicode line ends, for every destination. A
// terminal also gets the bidirectional controls escaped, since they can show text in another order
// than it is stored.
bool escaped_code_point(char32_t c, destination where) {
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  if (c <= 0x9F || c == 0x2028 || c == 0x2029) return true;
  return where == destination::terminal &&
         ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069));
}

constexpr char kHex[] = "0123456789ABCDEF";

void append_byte_escape(unsigned char byte, std::string* out) {
  switch (byte) {
    case '\n':
      *out += "\\n";
      return;
    case '\r':
      *out += "\\r";
      return;
    case '\t':
      *out += "\\t";
      return;
    default:
      *out += "\\x";
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0x0F]);
  }
}

void append_code_point_escape(char32_t c, std::string* out) {
  *out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out->push_back(kHex[(c >> shift) & 0x0F]);
}

// The length of what begins at `at` and is written escaped, 0 when what
// begins there is kept (*kept its length).
std::size_t escaped_length(charset set, destination where,
                           std::string_view text, std::size_t at,
                           std::size_t* kept) {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  *kept = 1;
  if (byte < 0x80) return byte < 0x20 || byte == 0x7F ? 1 : 0;
  // A GBK byte beyond ASCII is a lead byte or a trail byte, and a trail
  // byte is never a control: neither ends a line in any reader.
  if (set == charset::gbk) return 0;
  const std::size_t length = char_length(charset::utf8, text, at);
  // A byte that begins no character is escaped alone, and the walk goes on at the next byte, where
  // a good character may begin.
  if (length == 0) return 1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (escaped_code_point(utf8_code_point(bytes + at, length), where))
    return length;
  *kept = length;
  return 0;
}

}  // namespace

std::optional<char32_t> code_point_at(charset set, std::string_view text,
                                      std::size_t at, std::size_t* length) {
  *length = char_length(set, text, at);
  if (*length == 0) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (set == charset::utf8) return utf8_code_point(bytes + at, *length);
  // A GBK byte beyond ASCII that stands alone still goes through the conversion below, which
  // decides whether it has a code point.
  if (*length == 1 && bytes[at] < 0x80) return bytes[at];
  std::u16string unit;
  // A result of two units is no single char32_t here and counts as a failure. *length is then 0,
  // as for a broken character, so a caller must test the result before it steps on by the length.
  if (!gbk_to_utf16(text.substr(at, *length), &unit) || unit.size() != 1) {
    *length = 0;
    return std::nullopt;
  }
  return unit[0];
}

char_class class_of(char32_t c) {
  if (c < 0x80) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      return char_class::letter;
    return c >= '0' && c <= '9' ? char_class::digit : char_class::other;
  }
  const class_range* end = std::end(kRanges);
  // Finds the first range that starts after `c`; the one before it is the only one that can hold
  // `c`. For U+3040 that is U+3005 to U+3007, which ends too early, so the class is other; for
  // U+3042 it is U+3041 to U+3096, a letter.
  const class_range* range = std::upper_bound(
      std::begin(kRanges), end, c,
      [](char32_t value, const class_range& r) { return value < r.first; });
  // `c` lies before the whole table, and there is no range to step back to.
  if (range == std::begin(kRanges)) return char_class::other;
  --range;
  return c <= range->last ? range->kind : char_class::other;
}

// Gives the position of the first thing to escape, or npos when the text can be written as it
// stands.
std::size_t first_escaped(charset set, destination where,
                          std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // Printable ASCII, nearly every byte of a log, without the rest.
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++at;
      continue;
    }
    std::size_t kept = 0;
    if (escaped_length(set, where, text, at, &kept) != 0) return at;
    at += kept;
  }
  return std::string_view::npos;
}

void append_escaped(charset set, destination where, std::string_view text,
                    std::string* out) {
  // `text` must not view *out, whose buffer may move here. The room is only a lower bound, since
  // each escape is longer than what it replaces.
  out->reserve(out->size() + text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t kept = 0;
    const std::size_t length = escaped_length(set, where, text, at, &kept);
    if (length == 0) {
      out->append(text, at, kept);
      at += kept;
      continue;
    }
    // One byte is an ASCII control or a broken byte and has no code point worth showing: 0x1B
    // gives \x1B. A longer length comes only from valid UTF-8, so decoding it below is right.
    if (length == 1) {
      append_byte_escape(static_cast<unsigned char>(text[at]), out);
    } else {
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
      append_code_point_escape(utf8_code_point(bytes + at, length), out);
    }
    at += length;
  }
}

}  // namespace dudiv::text
