// The staging connection against real drivers: PostgreSQL through psqlODBC,
// SQLite through its ODBC driver (no wide entry points), and FreeTDS without
// a server.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapping/column_mapping.h"
#include "mapping/statement.h"
#include "staging/erp_db.h"
#include "staging/odbc.h"
#include "staging/odbc_driver.h"
#include "staging/odbc_secrets.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/test_platform.h"
#include "support/transfer_case.h"

namespace dudiv::staging {
namespace {

using testing::captured_output;
using testing::db_info;
using testing::gbk;
using testing::staging_db;

constexpr const char* kTable = "dudiv_odbc_test";

using testing::scoped_env;

// Sets the character-type locale for the object's life.
class scoped_ctype {
 public:
  explicit scoped_ctype(const char* name)
      : saved_(std::setlocale(LC_CTYPE, nullptr)) {
    std::setlocale(LC_CTYPE, name);
  }
  ~scoped_ctype() { std::setlocale(LC_CTYPE, saved_.c_str()); }

 private:
  std::string saved_;
};

std::string ctype() { return std::setlocale(LC_CTYPE, nullptr); }

int connect(erp_db_connection& connection, const db_info& info) {
  return erp_db_connect(connection, info[2], info[3], {info[0], info[4]});
}

// One row's insert statement, as the transfers build it.
std::string insert_of(const std::vector<std::string>& gbk_values,
                      int extra_values = 0) {
  std::vector<std::string> row = gbk_values;
  for (int k = 0; k < extra_values; ++k) row.push_back("extra");
  return mapping::build_statement(mapping::build_column_part(kTable, {"VALUE"}),
                                  mapping::build_value_list(1234, row));
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool contains(const std::string& text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string::npos;
}

// ---- the same cases on both databases ---------------------------------

class StagingDatabase : public ::testing::TestWithParam<driver_kind> {
 protected:
  void SetUp() override {
    if (GetParam() == driver_kind::postgresql) {
      DUDIV_REQUIRE(testing::postgres_available(),
                    "the test PostgreSQL server (scripts/test-env)");
      info_ = testing::postgres_db_info();
    } else {
      DUDIV_REQUIRE(testing::sqlite_available(),
                    "the SQLite ODBC driver (scripts/test-env)");
      info_ = testing::sqlite_db_info(dir_.file("staging.db"));
    }
    db_ = std::make_unique<staging_db>(info_);
    ASSERT_TRUE(db_->connected());
    db_->create_staging_table(kTable, {"VALUE"});
  }
  void TearDown() override {
    if (db_ && db_->connected()) db_->drop_table(kTable);
  }

  // The VALUE column of every row, in insertion order.
  std::vector<std::string> values() {
    std::vector<std::string> out;
    for (const testing::text_row& row : db_->table_rows(kTable))
      out.push_back(row.at(2).value_or("<NULL>"));
    return out;
  }

  testing::temp_dir dir_;
  db_info info_;
  std::unique_ptr<staging_db> db_;
};

TEST_P(StagingDatabase, RejectedStatementLeavesTheHandleUsable) {
  erp_db_connection connection;
  ASSERT_EQ(connect(connection, info_), 0);
  int rejected = -1, accepted = -1;
  captured_output output = testing::capture_output([&] {
    rejected = erp_db_execute(connection, insert_of({"a"}, 1));
    accepted = erp_db_execute(connection, insert_of({"b"}));
  });
  EXPECT_EQ(rejected, 1);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(values(), std::vector<std::string>{"b"});
  EXPECT_EQ(erp_db_close(connection), 0);
}

TEST_P(StagingDatabase, FailedSecondStatementKeepsTheFirstRow) {
  erp_db_connection connection;
  ASSERT_EQ(connect(connection, info_), 0);
  EXPECT_EQ(erp_db_execute(connection, insert_of({"first"})), 0);
  EXPECT_EQ(erp_db_execute(connection, "insert into no_such_table values('x')"),
            1);
  // The first row is committed: another connection sees it while this one
  // is still open.
  EXPECT_EQ(values(), std::vector<std::string>{"first"});
  EXPECT_EQ(erp_db_close(connection), 0);
}

// A value from the user-defined or unassigned areas of GBK has no form the
// database could store, on either platform: that statement is not sent,
// and the next one is.
TEST_P(StagingDatabase, StatementOutsideGbkIsNotSent) {
  erp_db_connection connection;
  ASSERT_EQ(connect(connection, info_), 0);
  for (const char* odd : {"P-\xA1\x40", "\xAA\xA1", "\xF8\xA1", "\xFE\xFE"}) {
    SCOPED_TRACE(testing::utf8(odd));
    EXPECT_EQ(erp_db_execute(connection, insert_of({odd})), 1);
    EXPECT_EQ(connection.last_error().sqlstate, "22021");
    EXPECT_EQ(connection.last_error().message,
              "the statement is not valid GBK");
  }
  EXPECT_EQ(erp_db_execute(connection, insert_of({gbk("直接领料")})), 0);
  EXPECT_EQ(values(), std::vector<std::string>{"直接领料"});
  EXPECT_EQ(erp_db_close(connection), 0);
}

// A group of statements, each with its own outcome, whatever the database
// makes of groups: one refused by the database, one with no GBK form
// (never sent), one with a value too many; the others stored, in order.
TEST_P(StagingDatabase, GroupGivesEachStatementItsOutcome) {
  erp_db_connection connection;
  ASSERT_EQ(connect(connection, info_), 0);
  const std::vector<std::string> statements = {
      insert_of({"a"}),    insert_of({"\xAA\xA1"}), insert_of({"b"}),
      insert_of({"c"}, 1), insert_of({"d"}),        insert_of({"e"})};
  EXPECT_EQ(erp_db_round_trip_limit(connection, 100),
            GetParam() == driver_kind::postgresql ? 100u : 1u);
  EXPECT_EQ(erp_db_round_trip_limit(connection, 1), 1u);
  std::vector<staging::erp_db_error> outcomes;
  EXPECT_EQ(erp_db_execute_group(connection, statements, &outcomes), 2u);
  ASSERT_EQ(outcomes.size(), statements.size());
  std::vector<std::string> states;
  for (const staging::erp_db_error& o : outcomes) states.push_back(o.sqlstate);
  EXPECT_EQ(states[1], "22021");
  EXPECT_EQ(outcomes[1].message, "the statement is not valid GBK");
  EXPECT_NE(states[3], "");
  for (std::size_t k : {0, 2, 4, 5}) EXPECT_EQ(states[k], "") << k;
  EXPECT_EQ(values(), (std::vector<std::string>{"a", "b", "d", "e"}));
  // Every statement stored: one round trip where the database groups.
  EXPECT_EQ(erp_db_execute_group(
                connection, {insert_of({"f"}), insert_of({"g"})}, &outcomes),
            0u);
  EXPECT_EQ(values(), (std::vector<std::string>{"a", "b", "d", "e", "f", "g"}));
  EXPECT_EQ(erp_db_close(connection), 0);
}

TEST_P(StagingDatabase, TextIsStoredAsUtf8AndReadBackByteForByte) {
  std::string long_text;
  for (int k = 0; k < 3000; ++k) long_text += "料";  // read in several pieces
  long_text += "'end";
  const std::vector<std::string> cases = {
      long_text,
      "直接领料",         // Chinese
      "O'Brien",          // a single quote
      "'",                // nothing but a quote
      "料号'A''B'",       // Chinese and doubled quotes
      "誠乗",             // GBK forms whose second byte is a backslash
      "C:\\testlog.log",  // a backslash
      "",                 // empty
      "  blanks kept  ",  // blanks at the ends
  };
  // The C locale: a driver manager that narrowed UTF-16 by it would keep
  // one byte of every Chinese character.
  scoped_ctype locale("C");
  erp_db_connection connection;
  ASSERT_EQ(connect(connection, info_), 0);
  for (const std::string& value : cases)
    EXPECT_EQ(erp_db_execute(connection, insert_of({gbk(value)})), 0) << value;
  EXPECT_EQ(erp_db_close(connection), 0);

  EXPECT_EQ(values(), cases);

  // The bytes in the database are UTF-8, whatever the process locale.
  std::string stored_hex = GetParam() == driver_kind::postgresql
                               ? "encode(convert_to(VALUE, 'UTF8'), 'hex')"
                               : "hex(VALUE)";
  std::vector<testing::text_row> stored =
      db_->rows("SELECT " + stored_hex + " FROM " + kTable +
                (GetParam() == driver_kind::postgresql ? " ORDER BY ctid"
                                                       : " ORDER BY rowid"));
  ASSERT_EQ(stored.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(lower(stored[k].at(0).value_or("")), hex(cases[k])) << cases[k];

  // The query path gives the library's GBK bytes back.
  odbc_connection reader({info_[0], info_[4], info_[2], info_[3]});
  odbc_result result = reader.query(gbk("SELECT VALUE FROM ") + kTable +
                                    " WHERE VALUE = '" + gbk("直接领料") + "'");
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0].at(0), gbk("直接领料"));
}

TEST_P(StagingDatabase, ProcessLocaleIsLeftAsItWas) {
  for (const char* name : {"C", "C.UTF-8"}) {
    scoped_ctype locale(name);
    const std::string before = ctype();
    erp_db_connection connection;
    ASSERT_EQ(connect(connection, info_), 0);
    EXPECT_EQ(ctype(), before);
    EXPECT_EQ(erp_db_execute(connection, insert_of({gbk("直接领料")})), 0);
    EXPECT_EQ(ctype(), before);
    EXPECT_EQ(erp_db_close(connection), 0);
    EXPECT_EQ(ctype(), before);
  }
}

TEST_P(StagingDatabase, CloseEmptiesTheHandle) {
  erp_db_connection connection;
  EXPECT_EQ(erp_db_close(connection), 1);
  EXPECT_EQ(erp_db_execute(connection, insert_of({"x"})), 1);

  ASSERT_EQ(connect(connection, info_), 0);
  // A second connect replaces the first.
  ASSERT_EQ(connect(connection, info_), 0);
  EXPECT_EQ(erp_db_close(connection), 0);
  EXPECT_TRUE(connection.empty());
  EXPECT_EQ(erp_db_close(connection), 1);
  EXPECT_EQ(erp_db_execute(connection, insert_of({"x"})), 1);
  EXPECT_EQ(values(), std::vector<std::string>{});
}

TEST_P(StagingDatabase, CatalogHoldingAnAttributeReachesNoDatabase) {
  // Unquoted, "<x>;Database=<real>" would name the real database again.
  db_info info = info_;
  info[4] = "other;Database=" + info_[4];
  // SQLite reads the braced value as a relative file name: keep whatever it
  // makes of it inside the test's folder.
  std::string cwd = std::filesystem::current_path().u8string();
  std::filesystem::current_path(dir_.path());
  int connected = -1;
  {
    erp_db_connection connection;
    connected = connect(connection, info);
    if (connected == 0) {
      EXPECT_EQ(erp_db_execute(connection, insert_of({"x"})), 1);
    }
  }
  std::filesystem::current_path(cwd);
  if (GetParam() == driver_kind::postgresql) {
    EXPECT_EQ(connected, 1);
  }
  EXPECT_EQ(values(), std::vector<std::string>{});
}

TEST_P(StagingDatabase, ColumnsAreListedInTableOrder) {
  odbc_connection connection({info_[0], info_[4], info_[2], info_[3]});
  std::vector<std::string> names;
  for (const odbc_column& column : connection.columns(kTable))
    names.push_back(lower(column.name));
  EXPECT_EQ(names, (std::vector<std::string>{"batch_id", "status", "value"}));
  EXPECT_EQ(connection.columns("no_such_table").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, StagingDatabase,
                         ::testing::ValuesIn(testing::kEveryDatabase),
                         testing::driver_kind_test_name);

// ---- DuDivDbInfo through a transfer ------------------------------------

class StagingPreference : public testing::staging_test {};

// Value 1 is not read: whatever it holds, the call logs, connects and
// writes the same.
TEST_P(StagingPreference, ValueOneChangesNothing) {
  const std::vector<std::string> value_ones = {
      "", "anything", "Provider=x;Data Source=elsewhere;", "任意的值"};
  std::optional<std::string> first_log;
  for (const std::string& one : value_ones) {
    SCOPED_TRACE(one);
    db_->create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
    db_info info = info_;
    info[1] = one;  // the fixture is UTF-8
    testing::plant_fixture fixture({testing::kStockHandler});
    fixture.target_part({{"item_id", "P-100"}}, {})
        .mapping(testing::values{"I.item_id=ITEM_CODE"})
        .db(info);
    host::server& server = testing::load(fixture.text());
    const std::size_t before = logs_.transfer().size();
    host::handler_run run = testing::run_stock(server);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.console, "");
    std::string log = logs_.transfer().substr(before);
    EXPECT_NE(log.find("success connect to db"), std::string::npos) << log;
    if (!first_log)
      first_log = log;
    else
      EXPECT_EQ(log, *first_log);
    EXPECT_EQ(part_rows(),
              std::vector<testing::text_row>{testing::stored({"P-100"})});
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, StagingPreference,
                         ::testing::ValuesIn(testing::kEveryDatabase),
                         testing::driver_kind_test_name);

// ---- PostgreSQL ------------------------------------------------------

class StagingPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    DUDIV_REQUIRE(testing::postgres_available(),
                  "the test PostgreSQL server (scripts/test-env)");
    info_ = testing::postgres_db_info();
  }
  db_info info_;
};

// Every text the module can produce for a refused login: the console, the
// error output and the driver's message.
TEST_F(StagingPostgres, RefusedLoginShowsNoCredential) {
  struct login_case {
    const char* what;
    std::string user;
    std::string password;
    std::string catalog;
  };
  const std::string wrong = "wr;o}ng{pass ";
  const std::vector<login_case> cases = {
      {"wrong password", info_[2], wrong, info_[4]},
      // The server names the user or the missing database in its message.
      {"user named like the password", wrong, wrong, info_[4]},
      {"catalog named like the password", info_[2], info_[3], info_[3]},
  };
  for (const login_case& c : cases) {
    SCOPED_TRACE(c.what);
    erp_db_connection connection;
    int result = -1;
    captured_output output = testing::capture_output([&] {
      result =
          erp_db_connect(connection, c.user, c.password, {info_[0], c.catalog});
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(connection.empty());
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");

    try {
      odbc_connection direct({info_[0], c.catalog, c.user, c.password});
      ADD_FAILURE() << "connected";
    } catch (const odbc_error& e) {
      EXPECT_EQ(e.sqlstate().size(), 5u);
      EXPECT_FALSE(e.message().empty());
      for (const std::string& secret :
           {c.password, odbc_braced(c.password), c.user}) {
        EXPECT_FALSE(contains(e.what(), secret)) << e.what();
        EXPECT_FALSE(contains(e.message(), secret)) << e.message();
      }
    }
  }
}

// Credentials the scrub's own mark holds ("***"): the scrub of the
// server's message ends whatever it replaces.
TEST_F(StagingPostgres, ScrubEndsWhateverTheSecret) {
  for (const char* secret : {"*", "**", "***", "****", "*x*"}) {
    SCOPED_TRACE(secret);
    auto refused = std::async(std::launch::async, [&] {
      try {
        odbc_connection direct({info_[0], info_[4], secret, secret});
        return std::string("connected");
      } catch (const odbc_error& e) {
        return e.message();
      }
    });
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(30)),
              std::future_status::ready)
        << "the scrub did not end";
    EXPECT_NE(refused.get(), "connected");
  }
}

TEST_F(StagingPostgres, PasswordWithSeparatorsReachesTheServer) {
  // scripts/test-env gives the staging role such a password on purpose.
  ASSERT_NE(info_[3].find_first_of(";"), std::string::npos);
  ASSERT_NE(info_[3].find_first_of("}"), std::string::npos);
  erp_db_connection connection;
  EXPECT_EQ(connect(connection, info_), 0);
  EXPECT_EQ(erp_db_close(connection), 0);
}

TEST_F(StagingPostgres, EmptyCatalogKeepsTheDsnDatabase) {
  odbc_connection connection({info_[0], "", info_[2], info_[3]});
  odbc_result result = connection.query("select current_database()");
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0].at(0), info_[4]);
  EXPECT_EQ(connection.kind(), driver_kind::postgresql);
  EXPECT_TRUE(connection.wide_text());
}

// ---- SQLite --------------------------------------------------------

TEST(StagingSqlite, ReachedThroughTheDriverNameWithoutDsn) {
  DUDIV_REQUIRE(testing::sqlite_available(),
                "the SQLite ODBC driver (scripts/test-env)");
  testing::temp_dir dir;
  scoped_env driver("DUDIV_ODBC_DRIVER", "SQLite3");
  db_info info = testing::sqlite_db_info(dir.file("direct.db"));
  info[0] = "no-such-dsn";
  staging_db db(info);
  db.create_staging_table(kTable, {"VALUE"});
  erp_db_connection connection;
  ASSERT_EQ(connect(connection, info), 0);
  EXPECT_EQ(erp_db_execute(connection, insert_of({gbk("直接领料")})), 0);
  EXPECT_EQ(erp_db_close(connection), 0);
  std::vector<testing::text_row> rows = db.table_rows(kTable);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at(2), "直接领料");
  odbc_connection direct({info[0], info[4], "", ""});
  EXPECT_EQ(direct.kind(), driver_kind::sqlite);
#ifdef _WIN32
  EXPECT_TRUE(direct.wide_text());  // Windows' driver manager: wide calls only
#else
  EXPECT_FALSE(direct.wide_text());
#endif
}

// A catalog with Chinese text reaches the SQLite driver (no wide entry
// points) byte for byte, through its DSN and without one: the rows land in
// the file of that name and in no other.
TEST(StagingSqlite, ChineseCatalogNamesTheFile) {
  DUDIV_REQUIRE(testing::sqlite_available(),
                "the SQLite ODBC driver (scripts/test-env)");
  for (bool dsn : {true, false}) {
    SCOPED_TRACE(dsn ? "through the DSN" : "through the driver name");
    testing::temp_dir dir;
    scoped_env driver("DUDIV_ODBC_DRIVER", "SQLite3");
    db_info info = testing::sqlite_db_info(gbk(dir.file("库存 数据.db")));
    if (!dsn) info[0] = "no-such-dsn";
    erp_db_connection connection;
    ASSERT_EQ(connect(connection, info), 0);
    EXPECT_EQ(erp_db_execute(connection, "create table " + std::string(kTable) +
                                             " (VALUE text)"),
              0);
    EXPECT_EQ(
        erp_db_execute(connection, "insert into " + std::string(kTable) +
                                       " values('" + gbk("直接领料") + "')"),
        0);
    EXPECT_EQ(erp_db_close(connection), 0);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      files.push_back(entry.path().filename().u8string());
    EXPECT_EQ(files, std::vector<std::string>{"库存 数据.db"});
    staging_db db(info);
    std::vector<testing::text_row> rows =
        db.rows("select VALUE from " + std::string(kTable));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(0), "直接领料");
  }
}

// ---- the SQL Server driver without a DSN ---------------------------

// FreeTDS on Linux; on Windows the first installed of Microsoft's drivers,
// newest first. scripts/test --windows installs FreeTDS under the second
// name only, so the first is passed over.
TEST(StagingDriverChoice, DefaultIsThePlatformsSqlServerDriver) {
  scoped_env driver("DUDIV_ODBC_DRIVER", nullptr);
#ifdef _WIN32
  DUDIV_REQUIRE(odbc_driver_known("ODBC Driver 17 for SQL Server"),
                "scripts/test --windows's ODBC Driver 17 for SQL Server");
  EXPECT_FALSE(odbc_driver_known("ODBC Driver 18 for SQL Server"));
  EXPECT_EQ(odbc_server_driver(), "ODBC Driver 17 for SQL Server");
#else
  EXPECT_EQ(odbc_server_driver(), "FreeTDS");
#endif
  scoped_env chosen("DUDIV_ODBC_DRIVER", "Some Driver");
  EXPECT_EQ(odbc_server_driver(), "Some Driver");
}

// ---- FreeTDS, no server ---------------------------------------------

// A local port as DuDivDbInfo value 0 names a SQL Server: "host,port".
std::string server_address(const testing::tcp_socket& socket) {
  return "127.0.0.1," + std::to_string(socket.port());
}

class StagingSqlServerDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    DUDIV_REQUIRE(testing::freetds_available(),
                  "the FreeTDS ODBC driver (tdsodbc)");
  }
  scoped_env driver_{"DUDIV_ODBC_DRIVER", testing::kFreeTds};
  scoped_env timeout_{"DUDIV_DB_LOGIN_TIMEOUT", "2"};
};

// Runs erp_db_connect on a thread of its own and gives its result, or
// nullopt when it has not returned within `limit` (the thread is then left
// behind, as a hung workflow would be).
std::optional<int> connect_within(const std::string& server,
                                  const std::string& password,
                                  std::chrono::seconds limit,
                                  captured_output* output) {
  auto result = std::make_shared<std::promise<int>>();
  std::future<int> done = result->get_future();
  std::optional<int> got;
  *output = testing::capture_output([&] {
    std::thread([result, server, password] {
      erp_db_connection connection;
      result->set_value(
          erp_db_connect(connection, "sa", password, {server, "STAGING"}));
    }).detach();
    if (done.wait_for(limit) == std::future_status::ready) got = done.get();
  });
  return got;
}

TEST_F(StagingSqlServerDriver, NothingListeningFailsSilently) {
  std::string server;
  {
    testing::tcp_socket unused = testing::tcp_socket::bound_only();
    ASSERT_TRUE(unused.valid());
    server = server_address(unused);
  }  // closed again: nothing listens there now
  captured_output output;
  std::optional<int> result =
      connect_within(server, "Secret;1}", std::chrono::seconds(60), &output);
  ASSERT_TRUE(result.has_value()) << "the connect did not return";
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "");
}

TEST_F(StagingSqlServerDriver, SilentServerFailsWithinTheLoginTimeout) {
  // The kernel completes the handshake for a listening socket; nobody ever
  // reads the login packet.
  testing::tcp_socket silent = testing::tcp_socket::listener();
  ASSERT_TRUE(silent.valid());
  captured_output output;
  const auto start = std::chrono::steady_clock::now();
  std::optional<int> result = connect_within(server_address(silent), "Secret-1",
                                             std::chrono::seconds(60), &output);
  ASSERT_TRUE(result.has_value())
      << "the connect waited past its login time-out";
  EXPECT_EQ(*result, 1);
  // It went to the server and waited for it, the login time-out long.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(1500));
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "");
}

// A password that FreeTDS could only take in braces, which it does not
// undo: refused before anything connects, naming its position only.
TEST_F(StagingSqlServerDriver, PasswordFreeTdsCannotTakeIsRefused) {
  testing::tcp_socket silent = testing::tcp_socket::listener();
  ASSERT_TRUE(silent.valid());
  for (const char* password : {"Secret;1}", "a;PWD=b", "{x}", " lead"}) {
    SCOPED_TRACE(password);
    erp_db_connection connection;
    captured_output output = testing::capture_output([&] {
      EXPECT_EQ(erp_db_connect(connection, "sa", password,
                               {server_address(silent), "STAGING"}),
                1);
    });
    EXPECT_EQ(connection.last_error().sqlstate, "HY024");
    EXPECT_EQ(connection.last_error().config_position, 3);
    EXPECT_EQ(connection.last_error().message.find(password),
              std::string::npos);
    EXPECT_EQ(output.out, "");
    // Nobody tried the port: no connection waits to be accepted.
    EXPECT_FALSE(silent.accept(0).valid());
  }
}

}  // namespace
}  // namespace dudiv::staging
