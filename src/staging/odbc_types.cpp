/*
 * Builds the errors the odbc files throw and two texts they need: an attribute value in braces,
 * and a driver's UTF-8 as server text. The conversion does not fail on a bad character but puts
 * '?' in its place, so it can serve for messages.
 */
#include "staging/odbc_types.h"

#include <utility>

#include "text/server_text.h"

namespace dudiv::staging {

const char* driver_kind_name(driver_kind kind) {
  switch (kind) {
    case driver_kind::sql_server:
      return "SQL Server";
    case driver_kind::freetds:
      return "FreeTDS";
    case driver_kind::postgresql:
      return "PostgreSQL";
    case driver_kind::sqlite:
      return "SQLite";
    case driver_kind::other:
      break;
  }
  return "ODBC";
}

// The base is built first, from `sqlstate` and `message` while they are still whole; only then are
// they moved into the members.
odbc_error::odbc_error(std::string sqlstate, long native, std::string message)
    : std::runtime_error(sqlstate + " (" + std::to_string(native) +
                         "): " + message),
      sqlstate_(std::move(sqlstate)),
      native_(native),
      message_(std::move(message)) {}

odbc_config_error::odbc_config_error(int position, driver_kind kind)
    : odbc_config_error(
          position, "DuDivDbInfo value " + std::to_string(position) +
                        " cannot be passed to the " + driver_kind_name(kind) +
                        " driver as one setting") {}

odbc_config_error::odbc_config_error(int position, std::string message)
    : odbc_error("HY024", 0, std::move(message)), position_(position) {}

// A value a}b becomes {a}}b}, and an empty one {}.
std::string odbc_braced(std::string_view value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string server_text_of_utf8(std::string_view utf8) {
  std::string out;
  if (text::utf8_to_server(utf8, &out)) return out;
  // The whole text did not convert, so it is built again character by character, and one bad byte
  // costs only itself: a, 0xFF, b gives "a?b".
  out.clear();
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t length = text::char_length(text::charset::utf8, utf8, at);
    std::string piece;
    if (length == 0) {
      out += '?';
      ++at;
      continue;
    }
    out += text::utf8_to_server(utf8.substr(at, length), &piece) ? piece : "?";
    at += length;
  }
  return out;
}

}  // namespace dudiv::staging
