// The test databases that scripts/test-env starts, as the suites reach them:
// DuDivDbInfo values for each, whether each answers, and a small client that
// sets up staging tables and reads rows back.
//
// The environment comes from the variables that DIR/env.sh exports
// (DUDIV_TEST_PG_*, DUDIV_TEST_SQLITE_DSN and the DUDIV_TEST_*CN* values
// beyond ASCII, with ODBCSYSINI/ODBCINI naming
// the private driver files). Combine the availability checks with
// DUDIV_REQUIRE so that a missing server or driver fails under CI=true:
//
//   DUDIV_REQUIRE(postgres_available(), "the test PostgreSQL server");
//   staging_db db(postgres_db_info());
//   db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE", "LLFS"});
//   ... run a handler ...
//   auto rows = db.table_rows("PART_INFO_TABLE");
#ifndef DUDIV_TESTS_SUPPORT_STAGING_ENV_H_
#define DUDIV_TESTS_SUPPORT_STAGING_ENV_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "staging/odbc.h"
#include "staging/odbc_driver.h"

namespace dudiv::staging {
// How a failing test shows a driver kind (GoogleTest finds it beside the
// type): driver_kind_name's text.
void PrintTo(driver_kind kind, std::ostream* out);
}  // namespace dudiv::staging

namespace dudiv::testing {

// The suites tell drivers apart by the library's own kinds.
using staging::driver_kind;

// The five DuDivDbInfo values (GBK): data source, an unread value, user id,
// password, catalog.
using db_info = std::vector<std::string>;

// The test PostgreSQL server: its DSN, the staging role and database.
db_info postgres_db_info();
// The same server and role through psqlODBC's ANSI driver, which has no
// wide entry points: its DSN (DUDIV_TEST_PG_ANSI_DSN).
db_info postgres_ansi_db_info();
// The SQLite DSN, with `database_file` as the catalog (value 4); the file is
// created by the first connection.
db_info sqlite_db_info(const std::string& database_file);

// A variable DIR/env.sh exports (UTF-8): the Chinese role, password,
// database and data source names among them; "" when it is not set.
std::string test_env_text(const char* name);

// The values as a JSON array (UTF-8), for a fixture's "DuDivDbInfo".
std::string db_info_json(const db_info& info);

// Whether the server or driver answers a connection (checked once per
// process).
bool postgres_available();
bool postgres_ansi_available();
bool sqlite_available();
// The FreeTDS driver as the test environment installs it: what the SQL
// Server tests without a server name in DUDIV_ODBC_DRIVER (Linux's default;
// under Wine it is reached through the driver manager's bridge).
inline constexpr char kFreeTds[] = "FreeTDS";
bool freetds_available();

// The databases a suite that stores rows and reads them back runs on, one
// test of it each:
//   INSTANTIATE_TEST_SUITE_P(Databases, Suite,
//                            ::testing::ValuesIn(kEveryDatabase),
//                            driver_kind_test_name);
// The ANSI driver reaches the same PostgreSQL server through the narrow
// calls, which the text path suite covers; the TDS peer only records the
// statements of the SQL Server path, so it holds no rows to read back.
inline constexpr driver_kind kEveryDatabase[] = {driver_kind::postgresql,
                                                 driver_kind::sqlite};

// One row: a UTF-8 text per column, nullopt for NULL.
using text_row = std::vector<std::optional<std::string>>;

// A connection of the test's own to a staging database, made from the same
// four inputs the library uses. Every failure fails the running test
// (ADD_FAILURE) and leaves the object usable.
class staging_db {
 public:
  explicit staging_db(const db_info& info);
  ~staging_db();
  staging_db(const staging_db&) = delete;
  staging_db& operator=(const staging_db&) = delete;

  bool connected() const { return connection_ != nullptr; }

  // Runs one statement (UTF-8); false (and a test failure) when rejected.
  bool exec(const std::string& sql);
  // Creates `table` anew with text columns.
  void create_table(const std::string& table,
                    const std::vector<std::string>& columns);
  // Creates `table` anew with the text columns batch_id, status and
  // `mapped_columns`, as the staging tables have them.
  void create_staging_table(const std::string& table,
                            const std::vector<std::string>& mapped_columns);
  void drop_table(const std::string& table);  // no error when missing

  // The rows of a query (UTF-8 in and out).
  std::vector<text_row> rows(const std::string& sql);
  // Every row of `table`, every column, in the order they were inserted.
  std::vector<text_row> table_rows(const std::string& table);

 private:
  std::unique_ptr<staging::odbc_connection> connection_;
  driver_kind kind_ = driver_kind::other;
};

// The reference reading of a connection text, as the driver manager reads
// it: attributes split at ';' outside braces, "}}" inside braces standing
// for '}'. Every suite that checks a connection text reads it so.
std::multimap<std::string, std::string> parse_connection_text(
    const std::string& text);

// One line of a DUDIV_ODBC_TRACE file, in its parts (docs/troubleshooting.md
// gives its form).
struct trace_line {
  std::string text;  // the whole line
  std::string thread;
  std::string call;         // SQLExecDirectW
  std::string arguments;    // as written between the parentheses
  std::string result;       // SQL_SUCCESS, SQL_ERROR, ...
  std::string diagnostics;  // the [...] records, "" when none
};

// The lines of a trace; a line that is not of the trace's form fails the
// running test.
std::vector<trace_line> parse_trace(const std::string& text);

// What a call wrote to file descriptors 1 and 2 (C stdio and iostreams
// flushed).
struct captured_output {
  std::string out;
  std::string err;
};
captured_output capture_output(const std::function<void()>& fn);

}  // namespace dudiv::testing

#endif  // DUDIV_TESTS_SUPPORT_STAGING_ENV_H_
