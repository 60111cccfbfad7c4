// Characters by what they are, for the two rules that look past ASCII:
// which characters a column name may be made of (mapping's identifier
// rule), and which no line of a log or of the terminal may hold as they are
// (the log's and the `dudiv` command's escaping).
//
// Every function here is pure and thread-safe; the tables are compiled in
// (no Unicode library).
#ifndef DUDIV_TEXT_CHAR_CLASS_H_
#define DUDIV_TEXT_CHAR_CLASS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/server_text.h"

namespace dudiv::text {

// The code point of the character of `set` that begins at `at` of `text`,
// and its length in bytes in *length; nullopt and a length of 0 when no
// valid character begins there.
std::optional<char32_t> code_point_at(charset set, std::string_view text,
                                      std::size_t at, std::size_t* length);

enum class char_class { other, letter, mark, digit };

// ASCII letters and digits, and beyond ASCII the letters, combining marks
// and decimal digits of the scripts a column name is written in: Latin,
// Greek, Cyrillic, the CJK ideographs, kana, bopomofo, Hangul and the
// fullwidth letters and digits. Everything else is `other`: punctuation
// (fullwidth too), symbols, spaces and separators, controls, format
// characters (bidirectional controls, zero-width characters), invisible
// fillers, private use and the scripts not listed.
char_class class_of(char32_t c);

// Where a text is shown, and so what it must not hold as it is.
enum class destination {
  // A log line: C0 controls and DEL; in UTF-8 also the C1 controls (NEL,
  // U+0085, among them), U+2028, U+2029 and any byte that begins no
  // character, each of which some reader takes as a line break or a
  // terminal as a command.
  log,
  // A terminal line (UTF-8): as a log line, and the bidirectional
  // embeddings, overrides and isolates (U+202A to U+202E, U+2066 to
  // U+2069), which reorder the text after them.
  terminal,
};

// The offset of the first byte of `text` (in `set`) that begins something
// `where` writes escaped; npos when there is none.
std::size_t first_escaped(charset set, destination where,
                          std::string_view text);

// `text` appended to *out as `where` shows it: a line break as \n, a
// carriage return as \r, a tab as \t, any other byte so written as \xHH,
// a code point as \uHHHH. Every other character stays byte for byte, so a
// text with nothing to escape is appended as it is.
void append_escaped(charset set, destination where, std::string_view text,
                    std::string* out);

}  // namespace dudiv::text

#endif  // DUDIV_TEXT_CHAR_CLASS_H_
