// Helpers every handler suite uses: the library registered with the
// stand-in as the server would, fixtures from inline JSON, private log
// files, GBK literals written as UTF-8.
#ifndef DUDIV_TESTS_SUPPORT_HARNESS_H_
#define DUDIV_TESTS_SUPPORT_HARNESS_H_

#include <string>
#include <string_view>
#include <vector>

#include "stand_in.h"

namespace dudiv::testing {

// Resets the stand-in and runs the library's registration (the entry
// point, then the module-initialisation exit), as a server start does.
// Returns the registration's console text (GBK).
std::string register_library();

// register_library(), then the fixture (UTF-8 JSON) as the model.
host::server& load(const std::string& fixture_json);

// UTF-8 literal to GBK, and back; aborts the test on a bad text.
std::string gbk(std::string_view utf8);
std::string utf8(std::string_view gbk_text);

std::string read_file(const std::string& path);  // "" when missing

// A transfer log with the value of every "length:N" line (the routing
// transfer's statement length in bytes of the server's character set)
// written as <n>, once the test has checked that N is the byte length of
// the statement the next line logs.
std::string statement_lengths_cut(const std::string& log);

// A fresh folder under the test temp dir, removed with the object.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// Points DUDIV_TRANSFER_LOG and DUDIV_MAIL_LOG at files of a temp dir for
// the object's life.
class private_logs {
 public:
  private_logs();
  ~private_logs();
  std::string transfer() const { return read_file(transfer_path_); }
  std::string mail() const { return read_file(mail_path_); }
  const std::string& transfer_path() const { return transfer_path_; }
  const std::string& mail_path() const { return mail_path_; }

 private:
  temp_dir dir_;
  std::string transfer_path_;
  std::string mail_path_;
};

// Sets the batch-id clock for the object's life.
class fixed_clock {
 public:
  explicit fixed_clock(long long seconds);
  ~fixed_clock();
};

// A refused statement's reason line in the transfer log holds the driver's
// own message, so logs are compared with every reason cut to kReasonCut
// (reasons_cut) and the reasons are checked on their own (logged_reasons).
inline constexpr char kReasonHead[] = "sql error reason:";
inline constexpr char kReasonCut[] = "sql error reason:<reason>\n";
std::string reasons_cut(const std::string& log);
// What follows "sql error reason:" on each reason line, in order.
std::vector<std::string> logged_reasons(const std::string& log);

// Whether CI=true: a missing server or driver then fails a test instead of
// skipping it.
bool in_ci();

}  // namespace dudiv::testing

// Skips the test, or fails it under CI, when `what` is not available.
#define DUDIV_REQUIRE(available, what)                                \
  do {                                                                \
    if (!(available)) {                                               \
      if (::dudiv::testing::in_ci()) FAIL() << what << " is missing"; \
      GTEST_SKIP() << what << " is missing";                          \
    }                                                                 \
  } while (0)

#endif  // DUDIV_TESTS_SUPPORT_HARNESS_H_
