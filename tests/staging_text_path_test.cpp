// Which calls carry a connection's texts, told by the driver's library, on
// every driver installed here: PostgreSQL through psqlODBC's Unicode and
// ANSI drivers and SQLite (FreeTDS: staging_tds_test.cpp). Chinese text in
// statements and in every connection value arrives whole, a driver's
// message keeps its Chinese, and a library whose calls cannot be told is a
// connection error naming the driver. unixODBC only: Windows' driver
// managers convert every text themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "staging/erp_db.h"
#include "staging/odbc.h"
#include "staging/odbc_driver.h"
#include "staging/odbc_driver_file.h"
#include "support/harness.h"
#include "support/plant_fixture.h"
#include "support/reliability.h"
#include "support/staging_env.h"
#include "support/test_platform.h"
#include "support/transfer_case.h"
#include "text/server_text.h"

namespace dudiv::testing {
namespace {

// What every case here reaches: the drivers of scripts/test-env.
enum class test_driver { postgres_unicode, postgres_ansi, sqlite };

const char* name_of(test_driver driver) {
  switch (driver) {
    case test_driver::postgres_unicode:
      return "PostgreSQLUnicode";
    case test_driver::postgres_ansi:
      return "PostgreSQLAnsi";
    case test_driver::sqlite:
      break;
  }
  return "SQLite";
}

std::string test_name(const ::testing::TestParamInfo<test_driver>& param) {
  return name_of(param.param);
}

void PrintTo(test_driver driver, std::ostream* out) { *out << name_of(driver); }

bool available(test_driver driver) {
  switch (driver) {
    case test_driver::postgres_unicode:
      return postgres_available();
    case test_driver::postgres_ansi:
      return postgres_ansi_available();
    case test_driver::sqlite:
      break;
  }
  return sqlite_available();
}

db_info info_of(test_driver driver, const temp_dir& dir) {
  switch (driver) {
    case test_driver::postgres_unicode:
      return postgres_db_info();
    case test_driver::postgres_ansi:
      return postgres_ansi_db_info();
    case test_driver::sqlite:
      break;
  }
  return sqlite_db_info(dir.file("staging.db"));
}

bool postgres(test_driver driver) { return driver != test_driver::sqlite; }

// Server text of a UTF-8 literal, in the character set of the moment.
std::string server(const std::string& utf8_text) {
  std::string out;
  EXPECT_TRUE(text::utf8_to_server(utf8_text, &out)) << utf8_text;
  return out;
}

int connect(staging::erp_db_connection& connection, const db_info& info) {
  return staging::erp_db_connect(connection, info[2], info[3],
                                 {info[0], info[4]});
}

// The server's character set for the object's life, GBK again after.
class charset_scope {
 public:
  explicit charset_scope(text::charset set) { text::set_server_charset(set); }
  ~charset_scope() { text::set_server_charset(text::charset::gbk); }
  charset_scope(const charset_scope&) = delete;
  charset_scope& operator=(const charset_scope&) = delete;
};

// zh_CN.GBK as the process locale's source for whatever reads it from the
// environment (psqlODBC's ANSI driver does when it connects): a GBK server
// on Linux.
class gbk_locale_env {
 public:
  gbk_locale_env()
      : path_("LOCPATH", test_env_text("DUDIV_TEST_GBK_LOCPATH").c_str()),
        all_("LC_ALL", "zh_CN.GBK") {}

 private:
  scoped_env path_;
  scoped_env all_;
};

const char* const kCanaryId = "大); drop table canary; --";

class TextPath : public ::testing::TestWithParam<test_driver> {
 protected:
  void SetUp() override {
    DUDIV_REQUIRE(available(GetParam()), std::string(name_of(GetParam())) +
                                             " through scripts/test-env");
    info_ = info_of(GetParam(), dir_);
  }

  bool table_exists(staging_db& db, const std::string& table) {
    const std::string sql =
        postgres(GetParam())
            ? "select count(*) from pg_tables where tablename = '" + table + "'"
            : "select count(*) from sqlite_master where name = '" + table + "'";
    const std::vector<text_row> rows = db.rows(sql);
    return rows.size() == 1 && rows[0].at(0) == std::string("1");
  }

  temp_dir dir_;
  db_info info_;
};

// An item id whose first character a driver manager cut to one byte per
// UTF-16 unit would end the literal (大 is U+5927: 0x27 is a quote) and run
// the rest as a statement of its own. Through the item master transfer it
// is stored as it is, one row, and the canary table stays: with the
// process's locale and with zh_CN.GBK, from which psqlODBC's ANSI driver
// would otherwise take GBK as the client encoding.
TEST_P(TextPath, InjectedItemIdIsStoredByteForByte) {
  for (bool gbk_locale : {false, true}) {
    SCOPED_TRACE(gbk_locale ? "zh_CN.GBK" : "the process's locale");
    if (gbk_locale) {
      DUDIV_REQUIRE(!test_env_text("DUDIV_TEST_GBK_LOCPATH").empty(),
                    "scripts/test-env's zh_CN.GBK (localedef)");
    }
    staging_db db(info_);
    ASSERT_TRUE(db.connected());
    db.create_table("canary", {"x"});
    db.create_staging_table("PART_INFO_TABLE", {"ITEM_CODE"});
    private_logs logs;
    fixed_clock clock(kCallSeconds);
    plant_fixture fixture({kStockHandler});
    fixture.target_part({{"item_id", kCanaryId}}, {})
        .mapping(values{"I.item_id=ITEM_CODE"})
        .db(info_);
    host::server& stand_in = load(fixture.text());
    host::handler_run run;
    {
      std::optional<gbk_locale_env> locale;
      if (gbk_locale) locale.emplace();
      run = run_stock(stand_in);
    }
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.failed_statements.empty());
    EXPECT_EQ(db.table_rows("PART_INFO_TABLE"),
              std::vector<text_row>{stored({kCanaryId})});
    EXPECT_TRUE(table_exists(db, "canary"));
    db.drop_table("canary");
  }
}

// "staging主Port丽<P>": cut to one byte per unit it reads
// "staging;Port=<P>", a second setting that would send the login to port P.
// Whole, it names a database that does not exist (PostgreSQL) or the file
// of that very name (SQLite); nothing reaches port P.
TEST_P(TextPath, ChineseCatalogReachesNoOtherPort) {
  tcp_socket other = tcp_socket::listener();
  ASSERT_TRUE(other.valid());
  const std::string catalog = "staging主Port丽" + std::to_string(other.port());
  db_info info = info_;
  info[4] = gbk(postgres(GetParam()) ? catalog : dir_.file(catalog));
  staging::erp_db_connection connection;
  const int result = connect(connection, info);
  if (postgres(GetParam())) {
    // The server names the database it was asked for ("staging", the user
    // id, is masked in it).
    EXPECT_EQ(result, 1);
    EXPECT_NE(connection.last_error().message.find(
                  gbk("主Port丽" + std::to_string(other.port()) + "\"")),
              std::string::npos)
        << utf8(connection.last_error().message);
  } else {
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::u8path(dir_.file(catalog))));
  }
  EXPECT_FALSE(other.accept(0).valid())
      << "the login went to port " << other.port();
}

// The user id, password and catalog of a role that scripts/test-env made
// in Chinese, in both server character sets: the server takes the login
// and names them back; SQLite, which takes no user, gets the catalog.
TEST_P(TextPath, ChineseConnectionValuesArriveWhole) {
  for (text::charset set : {text::charset::gbk, text::charset::utf8}) {
    SCOPED_TRACE(text::charset_name(set));
    charset_scope scope(set);
    const std::string file =
        std::string("库存 数据 ") + text::charset_name(set) + ".db";
    db_info info = info_of(GetParam(), dir_);
    if (postgres(GetParam())) {
      info[2] = server(test_env_text("DUDIV_TEST_PG_CN_USER"));
      info[3] = server(test_env_text("DUDIV_TEST_PG_CN_PASSWORD"));
      info[4] = server(test_env_text("DUDIV_TEST_PG_CN_DATABASE"));
      ASSERT_NE(info[2], "");
    } else {
      info[4] = server(dir_.file(file));
    }
    staging::odbc_connection connection({info[0], info[4], info[2], info[3]});
    if (postgres(GetParam())) {
      const staging::odbc_result named =
          connection.query("select current_user, current_database()");
      ASSERT_EQ(named.rows.size(), 1u);
      EXPECT_EQ(named.rows[0].at(0), info[2]);
      EXPECT_EQ(named.rows[0].at(1), info[4]);
    } else {
      connection.execute("create table t (x text)");
      EXPECT_TRUE(
          std::filesystem::exists(std::filesystem::u8path(dir_.file(file))));
    }
  }
}

// A driver's message that quotes a Chinese name keeps it, in either server
// character set: read on the connection's own path.
TEST_P(TextPath, DriverMessageKeepsItsChinese) {
  for (text::charset set : {text::charset::gbk, text::charset::utf8}) {
    SCOPED_TRACE(text::charset_name(set));
    charset_scope scope(set);
    const db_info info = info_of(GetParam(), dir_);
    staging_db db(info);
    db.create_table("dudiv_text_path", {"VALUE"});
    staging::erp_db_connection connection;
    ASSERT_EQ(connect(connection, info), 0);
    EXPECT_EQ(staging::erp_db_execute(
                  connection,
                  server("insert into dudiv_text_path (物料编码) values('x')")),
              1);
    const std::string& message = connection.last_error().message;
    EXPECT_NE(message.find(server("物料编码")), std::string::npos)
        << text::server_to_utf8_lossy(message);
    EXPECT_EQ(message.find('?'), std::string::npos)
        << text::server_to_utf8_lossy(message);
    EXPECT_EQ(staging::erp_db_close(connection), 0);
    db.drop_table("dudiv_text_path");
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, TextPath,
                         ::testing::Values(test_driver::postgres_unicode,
                                           test_driver::postgres_ansi,
                                           test_driver::sqlite),
                         test_name);

// ---- data source names beyond ASCII -------------------------------------

// unixODBC finds a data source by its name's bytes: the narrow calls find
// "暂存_sqlite" and "暂存_pg_ansi"; for a driver that takes the wide calls
// the name would arrive cut, so the connection is refused naming value 0.
TEST(ChineseDataSource, ReachedThroughTheNarrowCallsOnly) {
  DUDIV_REQUIRE(postgres_ansi_available() && sqlite_available(),
                "the ANSI PostgreSQL and SQLite drivers of scripts/test-env");
  for (text::charset set : {text::charset::gbk, text::charset::utf8}) {
    SCOPED_TRACE(text::charset_name(set));
    charset_scope scope(set);
    temp_dir dir;
    const std::string user = server(test_env_text("DUDIV_TEST_PG_CN_USER"));
    const std::string password =
        server(test_env_text("DUDIV_TEST_PG_CN_PASSWORD"));
    const std::string database =
        server(test_env_text("DUDIV_TEST_PG_CN_DATABASE"));

    staging::odbc_connection ansi(
        {server(test_env_text("DUDIV_TEST_CN_PG_ANSI_DSN")), database, user,
         password});
    EXPECT_FALSE(ansi.wide_text());
    const staging::odbc_result named = ansi.query("select current_user");
    ASSERT_EQ(named.rows.size(), 1u);
    EXPECT_EQ(named.rows[0].at(0), user);

    staging::odbc_connection sqlite(
        {server(test_env_text("DUDIV_TEST_CN_SQLITE_DSN")),
         server(dir.file("暂存.db")), "", ""});
    sqlite.execute("create table t (x text)");
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::u8path(dir.file("暂存.db"))));

    staging::erp_db_connection wide;
    EXPECT_EQ(staging::erp_db_connect(
                  wide, user, password,
                  {server(test_env_text("DUDIV_TEST_CN_PG_DSN")), database}),
              1);
    EXPECT_EQ(wide.last_error().config_position, 0);
    EXPECT_EQ(wide.last_error().message,
              "DuDivDbInfo value 0 is a data source name beyond ASCII, which "
              "unixODBC cannot find for the wide calls of the PostgreSQL "
              "driver");
  }
}

// ---- the driver's library -------------------------------------------------

// By each library's exports, never by the driver's kind: psqlODBC's two
// drivers are both "PostgreSQL" and take different calls.
TEST(DriverLibrary, EachInstalledDriverTakesItsOwnCalls) {
  const std::string folder = staging::odbc_module_folder();
  ASSERT_FALSE(folder.empty());
  const struct {
    const char* file;
    bool wide;
  } cases[] = {{"psqlodbcw.so", true},
               {"psqlodbca.so", false},
               {"libsqlite3odbc.so", false},
               {"libtdsodbc.so", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = staging::odbc_library_file(c.file, folder);
    DUDIV_REQUIRE(!file.empty(), std::string("the ODBC driver ") + c.file);
    EXPECT_EQ(staging::odbc_library_is_wide(c.file, file), c.wide);
  }
  DUDIV_REQUIRE(postgres_available() && postgres_ansi_available(),
                "the test PostgreSQL server (scripts/test-env)");
  for (const db_info& info : {postgres_db_info(), postgres_ansi_db_info()}) {
    staging::odbc_connection connection({info[0], info[4], info[2], info[3]});
    EXPECT_EQ(connection.kind(), staging::driver_kind::postgresql);
    EXPECT_EQ(connection.wide_text(), info[0] == postgres_db_info()[0])
        << info[0];
  }
}

// A value with '/' is the file; a bare file name is what the dynamic
// loader finds, else the file in the driver manager's module folder.
TEST(DriverLibrary, FoundWhereTheDriverManagerLooks) {
  const std::string folder = staging::odbc_module_folder();
  EXPECT_EQ(staging::odbc_library_file("/nowhere/x.so", folder),
            "/nowhere/x.so");
  EXPECT_EQ(staging::odbc_library_file("./x.so", folder), "./x.so");
  const std::string libc = staging::odbc_library_file("libc.so.6", folder);
  EXPECT_EQ(std::filesystem::path(libc).filename(), "libc.so.6") << libc;
  EXPECT_TRUE(std::filesystem::exists(libc)) << libc;
  DUDIV_REQUIRE(std::filesystem::exists(folder + "/psqlodbca.so"),
                "psqlODBC's ANSI driver in " + folder);
  EXPECT_EQ(staging::odbc_library_file("psqlodbca.so", folder),
            folder + "/psqlodbca.so");
  EXPECT_EQ(staging::odbc_library_file("no-such-driver.so", folder), "");
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A library whose calls cannot be told: a connection error that names the
// driver and its library, and nothing connects. Through a data source
// whose Driver= is the library's path, as unixODBC takes it.
TEST(DriverLibrary, UndecidableLibraryIsAConnectionError) {
  const std::string unicode =
      staging::odbc_library_file("psqlodbcw.so", staging::odbc_module_folder());
  DUDIV_REQUIRE(!unicode.empty(), "psqlODBC's Unicode driver");
  temp_dir dir;
  const std::string original = file_bytes(unicode);
  // One wide function renamed in the dynamic string table: the library
  // then has seven of the eight.
  std::string half = original;
  const std::string wide_name("SQLExecDirectW\0", 15);
  const std::size_t at = half.find(wide_name);
  ASSERT_NE(at, std::string::npos);
  half[at + 13] = 'X';
  write_bytes(dir.file("half.so"), half);
  write_bytes(dir.file("cut.so"), original.substr(0, 4096));
  write_bytes(dir.file("text.so"), "not a library\n");

  const struct {
    const char* file;
    const char* sqlstate;
    const char* says;
  } cases[] = {
      {"half.so", "IM001",
       "has the wide entry points SQLConnectW, SQLDriverConnectW, "
       "SQLSetConnectAttrW, SQLColumnsW, SQLDescribeColW, SQLGetDiagRecW, "
       "SQLGetInfoW but not SQLExecDirectW, so which calls it takes cannot "
       "be told"},
      {"cut.so", "IM003",
       "cannot be read as a shared library (cut short: its section headers "
       "lie past the end of the file), so which calls it takes cannot be told"},
      {"text.so", "IM003",
       "cannot be read as a shared library (neither an ELF nor a PE file), so "
       "which calls it takes cannot be told"},
      {"none.so", "IM003",
       "cannot be read as a shared library (no such file), so which "
       "calls it takes cannot be told"},
  };
  tcp_socket server = tcp_socket::listener();
  ASSERT_TRUE(server.valid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.file(c.file);
    const std::string named =
        "the driver \"" + path + "\" cannot be used: its library " + path + " ";
    try {
      staging::odbc_library_is_wide(path, path);
      ADD_FAILURE() << "decided";
    } catch (const staging::odbc_error& e) {
      EXPECT_EQ(e.sqlstate(), c.sqlstate);
      EXPECT_EQ(e.message(), named + c.says);
    }
    // A file and a name of its own each: unixODBC keeps what it read of a
    // settings file within the second.
    const std::string dsn = std::string("broken_") + c.file;
    const std::string ini = dir.file(dsn + ".ini");
    write_bytes(ini, "[" + dsn + "]\nDriver=" + path +
                         "\nServername=127.0.0.1\nPort=" +
                         std::to_string(server.port()) + "\n");
    scoped_env dsns("ODBCINI", ini.c_str());
    staging::erp_db_connection connection;
    EXPECT_EQ(staging::erp_db_connect(connection, "u", "p", {dsn, ""}), 1);
    EXPECT_EQ(connection.last_error().sqlstate, c.sqlstate);
    EXPECT_EQ(connection.last_error().message, named + c.says);
    EXPECT_FALSE(server.accept(0).valid());
  }
  // A bare file name that neither the loader nor the module folder has.
  const std::string ini = dir.file("missing.ini");
  write_bytes(ini, "[missing]\nDriver=no-such-driver.so\n");
  scoped_env dsns("ODBCINI", ini.c_str());
  staging::erp_db_connection connection;
  EXPECT_EQ(staging::erp_db_connect(connection, "u", "p", {"missing", ""}), 1);
  EXPECT_EQ(connection.last_error().sqlstate, "IM003");
  EXPECT_EQ(
      connection.last_error().message,
      "the driver \"no-such-driver.so\" cannot be used: no library "
      "no-such-driver.so is found, neither by the dynamic loader nor in " +
          staging::odbc_module_folder() +
          ", so which calls it takes cannot be told");
}

}  // namespace
}  // namespace dudiv::testing
