/*
 * Turns the DUDIV_TEST_* variables into the login values the library takes, probes whether each
 * database answers, and gives the suites a client that sets up tables and reads rows back. Texts
 * are UTF-8 on the test's side and server text on the connection's side, so SQL and values are
 * converted on the way in and out. Database errors in the client become failures of the running
 * test instead of exceptions. The rest reads trace files and connection texts into parts, and
 * captures what a call prints.
 */
#include "support/staging_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "staging/odbc.h"
#include "support/harness.h"
#include "support/test_platform.h"
#include "text/server_text.h"

namespace dudiv::testing {
namespace {

// getenv gives null for an unset name, from which no std::string may be built; unset and empty
// both come out as "".
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Environment texts are UTF-8; the library's values are server text.
std::string env_server(const char* name) {
  std::string out;
  std::string value = env_text(name);
  // A value with no form in the server's character set is passed on as its raw UTF-8 bytes.
  return text::utf8_to_server(value, &out) ? out : value;
}

// Reorders the five values into a login: data source (0), catalog (4), user (2), password (3).
// Value 1 is skipped, and a list that is too short gives empty texts.
staging::odbc_login login_of(const db_info& info) {
  auto at = [&info](std::size_t k) {
    return k < info.size() ? info[k] : std::string();
  };
  return {at(0), at(4), at(2), at(3)};
}

// Without a data source name no connection is tried. The query proves that the database runs
// statements, beyond accepting a login.
bool answers(const db_info& info) {
  if (info.empty() || info[0].empty()) return false;
  try {
    staging::odbc_connection connection(login_of(info));
    connection.query("select 1");
    return true;
  } catch (const staging::odbc_error&) {
    return false;
  }
}

// The connection takes and gives server text (GBK or UTF-8, as the test
// process was registered).
std::string to_server(const std::string& utf8_text) {
  std::string out;
  // The test is marked as failed but goes on, with whatever the conversion left in `out`.
  if (!text::utf8_to_server(utf8_text, &out))
    ADD_FAILURE() << "no form in the server's character set: " << utf8_text;
  return out;
}

std::string to_utf8(const std::string& server_text) {
  std::string out;
  if (!text::server_to_utf8(server_text, &out)) {
    // The lossy form is still returned, so that the failing test can show the value.
    ADD_FAILURE() << "a value read back is not server text";
    return text::server_to_utf8_lossy(server_text);
  }
  return out;
}

// iostreams and C stdio may each hold text back, so both are flushed before a descriptor changes
// its target.
void flush_all() {
  std::cout.flush();
  std::cerr.flush();
  fflush(stdout);
  fflush(stderr);
}

}  // namespace

// The variables are read at each call, so a test that points them at another cluster gets that
// cluster's values from then on.
db_info postgres_db_info() {
  return {env_server("DUDIV_TEST_PG_DSN"), "", env_server("DUDIV_TEST_PG_USER"),
          env_server("DUDIV_TEST_PG_PASSWORD"),
          env_server("DUDIV_TEST_PG_DATABASE")};
}

db_info postgres_ansi_db_info() {
  db_info info = postgres_db_info();
  info[0] = env_server("DUDIV_TEST_PG_ANSI_DSN");
  return info;
}

std::string test_env_text(const char* name) { return env_text(name); }

db_info sqlite_db_info(const std::string& database_file) {
  std::string file;
  if (!text::utf8_to_server(database_file, &file)) file = database_file;
  return {env_server("DUDIV_TEST_SQLITE_DSN"), "", "", "", file};
}

std::string db_info_json(const db_info& info) {
  nlohmann::json values = nlohmann::json::array();
  // dump() throws on bytes that are not UTF-8, hence the lossy conversion of each value.
  for (const std::string& value : info)
    values.push_back(text::server_to_utf8_lossy(value));
  return values.dump();
}

bool postgres_available() {
  // The first call decides for the whole process; later changes to the variables or the server are
  // not noticed.
  static const bool available = answers(postgres_db_info());
  return available;
}

// By its data source alone: whether the driver connects is what its tests
// are about.
bool postgres_ansi_available() {
  static const bool available =
      postgres_available() &&
      staging::odbc_dsn_known(env_server("DUDIV_TEST_PG_ANSI_DSN"));
  return available;
}

bool sqlite_available() {
  static const bool available = [] {
    // The folder outlives the probe's connection, which is closed when answers() returns.
    temp_dir dir;
    return answers(sqlite_db_info(dir.file("probe.db")));
  }();
  return available;
}

bool freetds_available() { return staging::odbc_driver_known(kFreeTds); }

std::vector<trace_line> parse_trace(const std::string& text) {
  // For example, "process 12 thread 7 SQLFetch(0x1) SQL_SUCCESS 0.042ms" after the timestamp gives
  // thread "7", call "SQLFetch", arguments "0x1", result "SQL_SUCCESS" and empty diagnostics.
  static const std::regex form(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)"
      R"( process \d+ thread (\S+) (SQL[A-Za-z]+)\((.*)\))"
      R"( (SQL_[A-Z_]+|-?\d+) \d+\.\d{3}ms((?: \[.*\])*)$)");
  std::vector<trace_line> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch parts;
    if (!std::regex_match(line, parts, form)) {
      ADD_FAILURE() << "not a trace line: " << line;
      continue;
    }
    // The groups of the pattern stand in the order of trace_line's fields; a change to either must
    // keep them in step.
    lines.push_back({line, parts[1], parts[2], parts[3], parts[4], parts[5]});
  }
  // getline returns the last line alike with or without its line break, so a cut-off end has to be
  // checked apart.
  if (!text.empty() && text.back() != '\n')
    ADD_FAILURE() << "the trace does not end with a line break";
  return lines;
}

// "DSN=a;PWD={x;}}y};UID=b" gives DSN "a", PWD "x;}y" and UID "b": the ';' inside braces does not
// split, and "}}" adds one '}'. Keys stay as written, and a repeated key keeps all its values.
std::multimap<std::string, std::string> parse_connection_text(
    const std::string& text) {
  std::multimap<std::string, std::string> attributes;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t eq = text.find('=', at);
    // A rest without '=' is no attribute and ends the reading.
    if (eq == std::string::npos) break;
    std::string key = text.substr(at, eq - at);
    std::string value;
    at = eq + 1;
    if (at < text.size() && text[at] == '{') {
      ++at;
      while (at < text.size()) {
        if (text[at] == '}') {
          if (at + 1 < text.size() && text[at + 1] == '}') {
            value += '}';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        value += text[at++];
      }
    } else {
      std::size_t end = text.find(';', at);
      if (end == std::string::npos) end = text.size();
      value = text.substr(at, end - at);
      at = end;
    }
    attributes.emplace(key, value);
    if (at < text.size() && text[at] == ';') ++at;
  }
  return attributes;
}

staging_db::staging_db(const db_info& info) {
  try {
    // If this throws, connection_ stays null and kind_ stays `other`; connected() then reports
    // false.
    connection_ = std::make_unique<staging::odbc_connection>(login_of(info));
    kind_ = connection_->kind();
  } catch (const staging::odbc_error& e) {
    ADD_FAILURE() << "cannot reach the staging database: " << e.what();
  }
}

staging_db::~staging_db() = default;

bool staging_db::exec(const std::string& sql) {
  if (!connected()) {
    ADD_FAILURE() << "not connected: " << sql;
    return false;
  }
  try {
    connection_->execute(to_server(sql));
    return true;
  } catch (const staging::odbc_error& e) {
    ADD_FAILURE() << sql << ": " << e.what();
    return false;
  }
}

void staging_db::create_table(const std::string& table,
                              const std::vector<std::string>& columns) {
  // A table left by an earlier run would make CREATE TABLE fail.
  drop_table(table);
  std::string sql = "CREATE TABLE " + table + " (";
  for (std::size_t k = 0; k < columns.size(); ++k)
    sql += (k > 0 ? ", " : "") + columns[k] + " text";
  exec(sql + ")");
}

void staging_db::create_staging_table(
    const std::string& table, const std::vector<std::string>& mapped_columns) {
  // These two come first, so in table_rows() the mapped columns start at index 2.
  std::vector<std::string> columns = {"batch_id", "status"};
  columns.insert(columns.end(), mapped_columns.begin(), mapped_columns.end());
  create_table(table, columns);
}

void staging_db::drop_table(const std::string& table) {
  exec("DROP TABLE IF EXISTS " + table);
}

std::vector<text_row> staging_db::rows(const std::string& sql) {
  std::vector<text_row> out;
  if (!connected()) {
    ADD_FAILURE() << "not connected: " << sql;
    return out;
  }
  try {
    for (const staging::odbc_row& row :
         connection_->query(to_server(sql)).rows) {
      text_row converted;
      // NULL stays nullopt, apart from an empty text.
      for (const std::optional<std::string>& value : row)
        converted.push_back(value ? std::optional<std::string>(to_utf8(*value))
                                  : std::nullopt);
      out.push_back(std::move(converted));
    }
  } catch (const staging::odbc_error& e) {
    ADD_FAILURE() << sql << ": " << e.what();
  }
  return out;
}

// In PostgreSQL an UPDATE gives the row a new ctid, so the order holds for rows not updated since
// their insertion.
std::vector<text_row> staging_db::table_rows(const std::string& table) {
  // Both engines keep a fresh table's rows in insertion order under these
  // physical row ids.
  return rows(
      "SELECT * FROM " + table +
      (kind_ == driver_kind::sqlite ? " ORDER BY rowid" : " ORDER BY ctid"));
}

captured_output capture_output(const std::function<void()>& fn) {
  flush_all();
  descriptor_capture out(1);
  descriptor_capture err(2);
  try {
    fn();
  } catch (...) {
    // The descriptors are put back before the exception goes on, so that its report reaches the
    // real output.
    flush_all();
    out.finish();
    err.finish();
    throw;
  }
  // Text still in buffers must reach the capture files before finish() restores the descriptors.
  flush_all();
  std::string out_text = out.finish();
  std::string err_text = err.finish();
  return {std::move(out_text), std::move(err_text)};
}

}  // namespace dudiv::testing

namespace dudiv::staging {

void PrintTo(driver_kind kind, std::ostream* out) {
  *out << driver_kind_name(kind);
}

}  // namespace dudiv::staging
