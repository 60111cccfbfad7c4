#include "support/harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mapping/column_mapping.h"
#include "mapping/statement.h"
#include "support/test_platform.h"
#include "text/gbk.h"

extern "C" int duDiv_register_callbacks();

namespace dudiv::testing {
namespace {

// The clock hook is given a plain function, so the time has to live in a global; a second
// fixed_clock alive at once overwrites it.
long long g_fixed_seconds = 0;
std::int64_t fixed_seconds() { return g_fixed_seconds; }

}  // namespace

std::string register_library() {
  host::server& server = host::server::get();
  server.reset();
  return host::capture_stdout([&server] {
    duDiv_register_callbacks();
    int decision = 0;
    server.run_exit("USER_gs_shell_init_module", &decision);
  });
}

host::server& load(const std::string& fixture_json) {
  register_library();
  host::server& server = host::server::get();
  // Comes after register_library(), which resets the server.
  server.load_fixture_text(fixture_json, "test-fixture.json");
  return server;
}

// A text with no GBK form records a failure, but the test goes on with whatever out holds.
std::string gbk(std::string_view utf8_text) {
  std::string out;
  if (!text::utf8_to_gbk(utf8_text, &out)) {
    ADD_FAILURE() << "no GBK form: " << utf8_text;
  }
  return out;
}

std::string utf8(std::string_view gbk_text) {
  return text::gbk_to_utf8_lossy(gbk_text);
}

// Example: "length:5\ninsert sql:abcde \n" passes the check and becomes "length:<n>\ninsert
// sql:abcde \n". The statement ends at a space and newline, so it may itself span lines. A length
// line with no statement after it is cut without a check.
std::string statement_lengths_cut(const std::string& log) {
  const std::string head = "length:";
  const std::string statement = "\ninsert sql:";
  std::string out;
  std::size_t at = 0;
  for (std::size_t found = log.find(head); found != std::string::npos;
       found = log.find(head, at)) {
    const std::size_t number_end = log.find('\n', found);
    if (number_end == std::string::npos) break;
    const std::string number =
        log.substr(found + head.size(), number_end - found - head.size());
    if (log.compare(number_end, statement.size(), statement) == 0) {
      const std::size_t sql = number_end + statement.size();
      const std::size_t sql_end = log.find(" \n", sql);
      EXPECT_EQ(number, std::to_string(sql_end - sql))
          << "a length that is not its statement's";
    }
    out.append(log, at, found - at);
    out += head + "<n>";
    // Stays on the newline, which the next append copies.
    at = number_end;
  }
  out.append(log, at, std::string::npos);
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process id keeps test processes running side by side apart, and the counter keeps objects
// within one process apart.
temp_dir::temp_dir() {
  static std::atomic<int> counter{0};
  std::filesystem::path base = std::filesystem::temp_directory_path();
  const char* tmp = std::getenv("DUDIV_TEST_TMPDIR");
  if (tmp != nullptr && *tmp != '\0') base = std::filesystem::u8path(tmp);
  std::string name = "dudiv-test-" + std::to_string(process_id()) + "-" +
                     std::to_string(counter++);
  // Forward slashes, which Windows takes too: under Wine the ODBC drivers
  // are Linux's and read a database file's name as Linux does.
  path_ = (base / name).generic_u8string();
  // Clears what an earlier process with the same id may have left.
  std::filesystem::remove_all(std::filesystem::u8path(path_));
  std::filesystem::create_directories(std::filesystem::u8path(path_));
}

temp_dir::~temp_dir() {
  // The overload with an error code does not throw for a file that cannot be removed, as a
  // destructor must not.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::u8path(path_), ignored);
}

std::string temp_dir::file(std::string_view name) const {
  return (std::filesystem::u8path(path_) / std::filesystem::u8path(name))
      .generic_u8string();
}

// dir_ is declared first, so it exists when the paths are built from it.
private_logs::private_logs()
    : transfer_path_(dir_.file("testlog.log")),
      mail_path_(dir_.file("sendMail.log")) {
  set_env("DUDIV_TRANSFER_LOG", transfer_path_.c_str());
  set_env("DUDIV_MAIL_LOG", mail_path_.c_str());
}

// Runs before dir_ is destroyed, so the variables let go of the files before the folder is
// removed.
private_logs::~private_logs() {
  set_env("DUDIV_TRANSFER_LOG", nullptr);
  set_env("DUDIV_MAIL_LOG", nullptr);
}

fixed_clock::fixed_clock(long long seconds) {
  g_fixed_seconds = seconds;
  mapping::set_clock_for_tests(fixed_seconds);
}

fixed_clock::~fixed_clock() { mapping::set_clock_for_tests(nullptr); }

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::string reasons_cut(const std::string& log) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t found = log.find(kReasonHead, at);
    if (found == std::string::npos) break;
    std::size_t end = log.find('\n', found);
    if (end == std::string::npos) break;
    out.append(log, at, found - at);
    out += kReasonCut;
    // Skips the log's own newline, because kReasonCut already ends with one.
    at = end + 1;
  }
  out.append(log, at, std::string::npos);
  return out;
}

// An empty reason still gives an entry, so the size matches the number of finished reason lines.
std::vector<std::string> logged_reasons(const std::string& log) {
  std::vector<std::string> reasons;
  const std::string head = kReasonHead;
  for (std::size_t at = log.find(head); at != std::string::npos;
       at = log.find(head, at)) {
    at += head.size();
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) break;
    reasons.push_back(log.substr(at, end - at));
    at = end;
  }
  return reasons;
}

}  // namespace dudiv::testing
