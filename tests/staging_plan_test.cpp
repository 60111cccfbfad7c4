// The connection plans and texts, which need no database: how each
// driver gets the four DuDivDbInfo values, the text the transfer log shows,
// and the scrub of credentials from a driver's message.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "staging/erp_db.h"
#include "staging/odbc_driver.h"
#include "staging/odbc_secrets.h"
#include "support/harness.h"
#include "support/staging_env.h"

namespace dudiv::staging {
namespace {

using testing::gbk;

TEST(StagingConnectionString, EndsInCatalogThenDataSource) {
  const std::vector<std::pair<erp_db_source, std::string>> cases = {
      {{"10.0.0.5", "STAGING"},
       "Provider=SQLOLEDB.1;Persist Security Info=True;"
       "Initial Catalog=STAGING;Data Source=10.0.0.5"},
      {{"S", "C"},
       "Provider=SQLOLEDB.1;Persist Security Info=True;"
       "Initial Catalog=C;Data Source=S"},
      // Taken as they are, empty or not.
      {{"", ""},
       "Provider=SQLOLEDB.1;Persist Security Info=True;"
       "Initial Catalog=;Data Source="},
      {{"host;x=1", "a b"},
       "Provider=SQLOLEDB.1;Persist Security Info=True;"
       "Initial Catalog=a b;Data Source=host;x=1"},
  };
  for (const auto& [source, expected] : cases)
    EXPECT_EQ(erp_connection_string(source), expected);
}

TEST(StagingConnectionString, BracesDoubleTheClosingOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "{plain}"},
      {"", "{}"},
      {"a;b", "{a;b}"},
      {"a}b", "{a}}b}"},
      {"{a", "{{a}"},
      {"}", "{}}}"},
      {"p};UID=sa", "{p}};UID=sa}"},
      {gbk("密码;"), "{" + gbk("密码;") + "}"},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(odbc_braced(value), expected) << value;
}

// How each driver gets the four values: SQLConnect's own arguments for the
// credentials of a data source name, SQL Server's catalog as an attribute,
// braces where the driver undoes them, SQLite's own settings.
TEST(StagingConnectionString, PlanPerDriver) {
  struct plan_case {
    const char* what;
    odbc_login login;
    bool dsn;
    driver_kind kind;
    const char* driver;
    bool sqlconnect;
    const char* text;
    const char* catalog;
  };
  const std::vector<plan_case> cases = {
      {"a PostgreSQL DSN without catalog",
       {"staging", "", "erp", "s;e}cret"},
       true,
       driver_kind::postgresql,
       "",
       true,
       "",
       ""},
      {"a PostgreSQL DSN with a catalog",
       {"staging", "erp", "erp", "s;e}cret"},
       true,
       driver_kind::postgresql,
       "",
       false,
       "DSN=staging;Database=erp;UID=erp;PWD={s;e}}cret}",
       ""},
      {"a FreeTDS DSN with a catalog",
       {"mssql", "ERP", "sa", "p;w"},
       true,
       driver_kind::freetds,
       "",
       true,
       "",
       "ERP"},
      {"a SQLite DSN: no credentials, the busy time-out",
       {"staging", "/var/a.db", "u", "p"},
       true,
       driver_kind::sqlite,
       "",
       false,
       "DSN=staging;Database=/var/a.db;Timeout=30000",
       ""},
      {"FreeTDS to an address",
       {"10.0.0.5,1433", "STAGING", "sa", "x"},
       false,
       driver_kind::freetds,
       "FreeTDS",
       false,
       "Driver={FreeTDS};Server=10.0.0.5,1433;TDS_Version=7.4;UID=sa;PWD=x",
       "STAGING"},
      {"Microsoft's driver, braces where needed",
       {"db.example", "STAGING", "sa", "x;y"},
       false,
       driver_kind::sql_server,
       "ODBC Driver 18 for SQL Server",
       false,
       "Driver={ODBC Driver 18 for SQL Server};Server=db.example;UID=sa;"
       "PWD={x;y}",
       "STAGING"},
      {"SQLite by its driver: the catalog alone",
       {"x;Database=other.db;x=", "/tmp/s.db", "x;Database=other.db", "p"},
       false,
       driver_kind::sqlite,
       "SQLite3",
       false,
       "Driver={SQLite3};Database=/tmp/s.db;Timeout=30000",
       ""},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(c.what);
    const odbc_connection_plan plan =
        plan_connection(c.login, c.dsn, c.kind, c.driver);
    EXPECT_EQ(plan.sqlconnect, c.sqlconnect);
    if (plan.sqlconnect) {
      EXPECT_EQ(plan.dsn, c.login.data_source);
    }
    EXPECT_EQ(plan.text, c.text);
    EXPECT_EQ(plan.catalog, c.catalog);
  }
  // psqlODBC's ANSI driver: always the text, told UTF-8.
  odbc_plan_options utf8;
  utf8.utf8_text = true;
  EXPECT_EQ(plan_connection({"staging", "", "erp", "s;e}cret"}, true,
                            driver_kind::postgresql, "", utf8)
                .text,
            "DSN=staging;UID=erp;PWD={s;e}}cret};ConnSettings=SET "
            "client_encoding TO 'UTF8'");
  EXPECT_EQ(plan_connection({"pg.example", "erp", "", ""}, false,
                            driver_kind::postgresql, "PostgreSQL ANSI", utf8)
                .text,
            "Driver={PostgreSQL ANSI};Server=pg.example;Database=erp;"
            "ConnSettings=SET client_encoding TO 'UTF8'");
  odbc_plan_options check;
  check.create_database = false;
  check.busy_timeout = 2;
  EXPECT_EQ(plan_connection({"", "a.db", "", ""}, false, driver_kind::sqlite,
                            "SQLite3", check)
                .text,
            "Driver={SQLite3};Database=a.db;Timeout=1000;NoCreat=1");
}

// A credential is masked where it stands as a word of its own, whatever its
// length; inside a longer word it is left, so short ones garble nothing.
TEST(StagingScrub, MasksCredentialsAsWholeTokensOnly) {
  const struct {
    std::string user;
    std::string password;
    std::string message;
    std::string scrubbed;
  } cases[] = {
      {"u", "", "Error while executing the query",
       "Error while executing the query"},
      {"u", "", "role \"u\" does not exist", "role \"***\" does not exist"},
      {"u", "", "u", "***"},
      {"u", "", "u: unknown user; try u.", "***: unknown user; try ***."},
      {"sa", "", "Login failed for user 'sa'.", "Login failed for user '***'."},
      {"sa", "", "unsafe usage of salt", "unsafe usage of salt"},
      // Braced, it is a form of its own: masked whole.
      {"sa", "", "(sa) [sa] {sa} <sa> UID=sa,sa",
       "(***) [***] *** <***> UID=***,***"},
      {"sa", "", "sa\tsa\nsa", "***\t***\n***"},
      {"", "pw", "password pw rejected; pwd kept",
       "password *** rejected; pwd kept"},
      // A password of punctuation: as given and as braced in a connection
      // string.
      {"", "p;w}d", "PWD={p;w}}d};UID=x", "PWD=***;UID=x"},
      {"", "p;w}d", "bad password p;w}d here", "bad password *** here"},
      {"", "a.b:c", "a.b:c.", "***."},
      {"", "a.b:c", "xa.b:c", "xa.b:c"},
      // Its own edge needs no word end beside it.
      {"", ";x", "PWD=k;x here", "PWD=k*** here"},
      // Beside Chinese text, which needs no blanks, and Chinese itself.
      {"sa", "", gbk("用户sa登录失败"), gbk("用户***登录失败")},
      {gbk("张三"), "", gbk("用户张三登录失败"), gbk("用户***登录失败")},
      {gbk("张三"), "", gbk("张三丰"), gbk("***丰")},
      // A GBK trail byte that is an ASCII letter starts no match: 丄 is
      // 81 41, its second byte an 'A'.
      {"A", "", gbk("丄 A"), gbk("丄 ***")},
      {"", "", "nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::utf8(c.message));
    const odbc_secrets hide(odbc_login{"dsn", "db", c.user, c.password});
    EXPECT_EQ(testing::utf8(hide.scrub(c.message)), testing::utf8(c.scrubbed));
  }
}

// No value, however it is made, adds or changes a setting on any driver:
// each either reaches its own attribute whole, goes as an argument or an
// attribute of its own, or is refused naming its position. Drivers that do
// not undo braces never get one from a value. The same with the texts as
// UTF-8 through the narrow calls, where psqlODBC gets its client encoding
// in the text.
TEST(StagingConnectionString, NoValueCanAddAnAttribute) {
  const std::vector<std::string> hostile = {
      "x;UID=admin", "x};PWD=y",     "{x",
      "x}",          "};Driver={a}", " x;",
      "}}}",         "a;b;c=d",      "x}}};DSN=y",
      " lead",       "trail ",       "{}",
      "plain",       "a=b",          std::string("nul\0x", 5),
  };
  const driver_kind kinds[] = {driver_kind::sql_server, driver_kind::freetds,
                               driver_kind::postgresql, driver_kind::sqlite,
                               driver_kind::other};
  // The attributes of this project's own making.
  auto own = [](const std::string& key) {
    return key == "Driver" || key == "TDS_Version" || key == "Timeout" ||
           key == "ConnSettings";
  };
  for (const std::string& value : hostile) {
    for (driver_kind kind : kinds) {
      for (int path = 0; path < 4; ++path) {
        const bool dsn = path % 2 == 0;
        odbc_plan_options options;
        options.utf8_text = path >= 2;
        SCOPED_TRACE(value + " " + driver_kind_name(kind) +
                     (dsn ? " dsn" : " server") +
                     (options.utf8_text ? " utf-8" : " utf-16"));
        odbc_login login{value, value, value, value};
        odbc_connection_plan plan;
        try {
          plan = plan_connection(login, dsn, kind, "D", options);
        } catch (const odbc_config_error& e) {
          EXPECT_TRUE(e.position() == 0 || e.position() >= 2);
          EXPECT_EQ(e.message().find(value), std::string::npos);
          continue;
        }
        if (plan.sqlconnect) {
          EXPECT_EQ(plan.dsn, value);
          EXPECT_EQ(plan.text, "");
          continue;
        }
        const bool braces = kind == driver_kind::sql_server ||
                            (kind == driver_kind::postgresql);
        std::multimap<std::string, std::string> attributes =
            testing::parse_connection_text(plan.text);
        for (const auto& [key, got] : attributes) {
          if (own(key)) continue;
          // Every value attribute holds the value whole.
          EXPECT_EQ(got, value) << key << " in " << plan.text;
          if (!braces || (kind == driver_kind::postgresql && key != "PWD")) {
            EXPECT_EQ(plan.text.find('{' + value), std::string::npos);
          }
        }
        std::size_t values = 0;
        for (const auto& [key, got] : attributes) values += !own(key);
        EXPECT_LE(values, 4u) << plan.text;
        if (!plan.catalog.empty()) {
          EXPECT_EQ(plan.catalog, value);
        }
      }
    }
  }
}

}  // namespace
}  // namespace dudiv::staging
