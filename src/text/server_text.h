// The server's multibyte character set and every conversion between it and
// the Unicode forms at the edges: UTF-8 (fixtures, the `dudiv` command's
// output, drivers without wide entry points) and UTF-16 (ODBC's wide calls).
//
// The character set is GBK (code page 936, the default) or UTF-8, one for
// the whole process: the library sets it once when it registers, the
// stand-in when it loads a fixture, the `dudiv` command when it starts
// (each from DUDIV_SERVER_CHARSET). Every text the handlers hold, compare,
// print and log is in it. The functions below are thread-safe and never
// touch the process locale; each returns false, leaving *out unspecified,
// when the input is not valid in its encoding or has no form in the target.
#ifndef DUDIV_TEXT_SERVER_TEXT_H_
#define DUDIV_TEXT_SERVER_TEXT_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dudiv::text {

enum class charset { gbk, utf8 };

// The variable that names the server's character set.
inline constexpr char kCharsetVariable[] = "DUDIV_SERVER_CHARSET";

charset server_charset();
void set_server_charset(charset set);

// The character set a value of DUDIV_SERVER_CHARSET names: "GBK" or
// "UTF-8", in any case; an unset or empty variable names GBK. nullopt for
// any other value.
std::optional<charset> charset_named(std::optional<std::string_view> value);
// "GBK" or "UTF-8".
const char* charset_name(charset set);

// The length of the character that begins at `at` of `text` in the server's
// character set; 0 when no valid character begins there.
std::size_t char_length(std::string_view text, std::size_t at);
std::size_t char_length(charset set, std::string_view text, std::size_t at);

bool server_to_utf8(std::string_view in, std::string* out);
bool utf8_to_server(std::string_view in, std::string* out);
bool server_to_utf16(std::string_view in, std::u16string* out);
bool utf16_to_server(std::u16string_view in, std::string* out);

// The 1-based position of the first character of the UTF-8 text `utf8`
// that has no form in the server's character set; 0 when each has one (or
// the text is not valid UTF-8, which is for its reader to refuse).
std::size_t first_without_form(std::string_view utf8);

// For display only: server text as UTF-8, any byte that begins no valid
// character shown as U+FFFD instead of failing.
std::string server_to_utf8_lossy(std::string_view in);

// Whether `part` stands in the server text `text` from the start of one of
// its characters: a GBK trail byte, which may be an ASCII byte, never
// begins a match (a plain byte search would find "ECN" in B1 45 43 4E, a
// Chinese character and then "CN"). For ASCII text it is a plain substring
// test, case-sensitive.
bool contains(std::string_view text, std::string_view part);

// Server text to UTF-16 or UTF-8 for many texts in a row, as a staging
// connection hands its statements to the driver: the conversions are
// opened once. Gives what server_to_utf16 and server_to_utf8 give, in the
// character set the process had when the converter was made. One owner at
// a time.
class server_converter {
 public:
  server_converter();
  ~server_converter();
  server_converter(const server_converter&) = delete;
  server_converter& operator=(const server_converter&) = delete;

  bool to_utf16(std::string_view in, std::u16string* out);
  bool to_utf8(std::string_view in, std::string* out);

 private:
  class gbk;
  class utf8;
  charset set_;
  std::unique_ptr<gbk> gbk_;
  std::unique_ptr<utf8> utf8_;
};

}  // namespace dudiv::text

#endif  // DUDIV_TEXT_SERVER_TEXT_H_
