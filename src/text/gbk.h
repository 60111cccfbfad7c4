// GBK (code page 936), one of the server's character sets, and its
// conversions to and from UTF-8 and UTF-16. The rest of the tree converts
// through server_text.h, which picks the server's character set; these are
// its GBK half, and what tests and tools use when they mean GBK itself.
//
// All functions are stateless and thread-safe; they never touch the process
// locale. Each returns false, leaving *out unspecified, when the input is
// not valid in its encoding or has no form in the target encoding.
#ifndef DUDIV_TEXT_GBK_H_
#define DUDIV_TEXT_GBK_H_

#include <string>
#include <string_view>

namespace dudiv::text {

bool utf8_to_gbk(std::string_view in, std::string* out);
bool gbk_to_utf8(std::string_view in, std::string* out);
bool gbk_to_utf16(std::string_view in, std::u16string* out);
bool utf16_to_gbk(std::u16string_view in, std::string* out);

// Whether `part` stands in the GBK text `text` from the start of one of its
// characters. The trail byte of a two-byte character may be an ASCII byte,
// so a plain byte search would find "ECN" in the bytes B1 45 43 4E (a
// Chinese character, then "CN"); here a trail byte never begins a match.
// For ASCII text it is a plain substring test, case-sensitive.
bool gbk_contains(std::string_view text, std::string_view part);

// For display only: GBK text as UTF-8, with any byte that is not valid GBK
// shown as U+FFFD instead of failing.
std::string gbk_to_utf8_lossy(std::string_view in);

// GBK to UTF-16 or UTF-8 for many texts in a row, as a staging connection
// hands its statements to the driver: the conversions are opened once, and
// ASCII, most of a statement, is copied without them. Gives what
// gbk_to_utf16 and gbk_to_utf8 give. One owner at a time; never touches
// the process locale.
class gbk_converter {
 public:
  gbk_converter();
  ~gbk_converter();
  gbk_converter(const gbk_converter&) = delete;
  gbk_converter& operator=(const gbk_converter&) = delete;

  bool to_utf16(std::string_view in, std::u16string* out);
  bool to_utf8(std::string_view in, std::string* out);

 private:
  class conversion;
  conversion* utf16_ = nullptr;  // opened on first use
  conversion* utf8_ = nullptr;
};

}  // namespace dudiv::text

#endif  // DUDIV_TEXT_GBK_H_
