// How dudiv-capture stops: the exit statuses, and the two kinds of
// failure main() tells apart by them.
#ifndef DUDIV_CAPTURE_PROGRAM_ERROR_H_
#define DUDIV_CAPTURE_PROGRAM_ERROR_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace dudiv::capture {

inline constexpr int kExitOk = 0;  // the fixture was written
inline constexpr int kExitFailed = 1;
inline constexpr int kExitRefused = 2;

// An input the program refuses (its command line, a password file, the
// stand-in's fixture): exit 2. what() is one line, escaped, that names the
// input and never a password.
class refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Anything else that stops a capture (the login, a target not found, the
// output not written): exit 1. what() as for refused.
class failed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A UTF-8 text as a terminal or a report line gets it: controls, line
// separators, bidirectional overrides and bytes that begin no character
// written as escapes (\n, \xHH, \uHHHH), so that no value forges a line.
std::string shown(std::string_view utf8);

// shown() in quotes: what a message names.
std::string in_quotes(std::string_view utf8);

// A UTF-8 text to standard output or standard error: a Windows console
// gets it as wide text, so that it shows in any code page.
void print(const std::string& utf8);
void print_error(const std::string& utf8);

}  // namespace dudiv::capture

#endif  // DUDIV_CAPTURE_PROGRAM_ERROR_H_
