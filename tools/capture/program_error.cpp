/*
 * Turns text into a form fit for messages and writes messages to the standard streams; print and
 * print_error escape nothing themselves, so a value must pass through shown() or in_quotes()
 * beforehand.
 */
#include "capture/program_error.h"

#include "platform/platform.h"
#include "text/char_class.h"

namespace dudiv::capture {

std::string shown(std::string_view utf8) {
  std::string out;
  text::append_escaped(text::charset::utf8, text::destination::terminal, utf8,
                       &out);
  return out;
}

// The quotes are added after the escaping, so an empty text still shows, as ''.
std::string in_quotes(std::string_view utf8) { return "'" + shown(utf8) + "'"; }

void print(const std::string& utf8) {
  platform::write_standard_stream(platform::standard_stream::output, utf8);
}

void print_error(const std::string& utf8) {
  platform::write_standard_stream(platform::standard_stream::error, utf8);
}

}  // namespace dudiv::capture
