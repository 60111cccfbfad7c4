#include "staging/odbc_driver.h"

#include <utility>

namespace dudiv::staging {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// A value that a connection text can only hold in braces: one that holds a
// separator or a brace, or blanks at its ends, which drivers trim.
bool needs_braces(std::string_view value) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return value.find_first_of(std::string_view(";{}\0", 4)) !=
             std::string_view::npos ||
         (!value.empty() && (blank(value.front()) || blank(value.back())));
}

// How a driver takes one attribute's value.
enum class carry {
  plain,   // as it is; a value that needs braces cannot be carried
  braced,  // in braces when it needs them
};

// The positions of the values in DuDivDbInfo.
constexpr int kDataSource = 0;
constexpr int kUserId = 2;
constexpr int kPassword = 3;
constexpr int kCatalog = 4;

class text_builder {
 public:
  explicit text_builder(driver_kind kind) : kind_(kind) {}

  void add(const char* key, std::string_view value, carry how, int position) {
    if (needs_braces(value)) {
      if (how == carry::plain) throw odbc_config_error(position, kind_);
      append(key, odbc_braced(value));
    } else {
      append(key, value);
    }
  }
  // An attribute of this project's own making (a number, a driver name).
  void append(const char* key, std::string_view value) {
    if (!text_.empty()) text_ += ';';
    text_ += key;
    text_ += '=';
    text_ += value;
  }
  void add_if_set(const char* key, std::string_view value, carry how,
                  int position) {
    if (!value.empty()) add(key, value, how, position);
  }
  std::string take() { return std::move(text_); }

 private:
  driver_kind kind_;
  std::string text_;
};

// The SQLite driver's own settings: its wait for a locked database (in
// milliseconds) and whether a missing file is made. A statement can wait
// twice, to be prepared and to run, so each wait is half the time-out.
void add_sqlite_settings(text_builder* text, const odbc_plan_options& options) {
  text->append("Timeout", std::to_string(options.busy_timeout * 500));
  if (!options.create_database) text->append("NoCreat", "1");
}

// psqlODBC runs its ConnSettings once logged in, after it set the client
// encoding by the locale, and reads the texts by the encoding they set.
void add_utf8_client_encoding(text_builder* text) {
  text->append("ConnSettings", "SET client_encoding TO 'UTF8'");
}

}  // namespace

driver_kind driver_kind_of(std::string_view name) {
  const std::string n = lower(name);
  if (has(n, "sqlite")) return driver_kind::sqlite;
  // Before "sql server": FreeTDS's description names SQL Server.
  if (has(n, "freetds") || has(n, "tdsodbc")) return driver_kind::freetds;
  if (has(n, "psqlodbc") || has(n, "postgresql")) {
    return driver_kind::postgresql;
  }
  if (has(n, "msodbcsql") || has(n, "sqlsrv32") || has(n, "sqlncli") ||
      has(n, "sql server")) {
    return driver_kind::sql_server;
  }
  return driver_kind::other;
}

odbc_connection_plan plan_connection(const odbc_login& login, bool dsn_known,
                                     driver_kind kind, std::string_view driver,
                                     const odbc_plan_options& options) {
  odbc_connection_plan plan;
  plan.kind = kind;
  text_builder text(kind);
  const bool sql_server =
      kind == driver_kind::sql_server || kind == driver_kind::freetds;
  const bool psql_utf8 = kind == driver_kind::postgresql && options.utf8_text;

  if (dsn_known) {
    if (kind == driver_kind::sqlite) {
      // SQLite takes no user or password; the catalog is the file.
      text.add("DSN", login.data_source, carry::plain, kDataSource);
      text.add_if_set("Database", login.catalog, carry::plain, kCatalog);
      add_sqlite_settings(&text, options);
      plan.text = text.take();
      return plan;
    }
    // The credentials as SQLConnect's own arguments, which no driver
    // parses; a SQL Server driver takes the catalog as an attribute.
    if (sql_server || (login.catalog.empty() && !psql_utf8)) {
      plan.sqlconnect = true;
      plan.dsn = login.data_source;
      if (sql_server) plan.catalog = login.catalog;
      return plan;
    }
    // A catalog, or psqlODBC's client encoding, only a connection text can
    // carry. psqlODBC undoes braces in the password alone; a driver this
    // project does not know gets no braces at all (it might take them as
    // part of a value).
    const carry password =
        kind == driver_kind::postgresql ? carry::braced : carry::plain;
    text.add("DSN", login.data_source, carry::plain, kDataSource);
    text.add_if_set("Database", login.catalog, carry::plain, kCatalog);
    text.add_if_set("UID", login.user_id, carry::plain, kUserId);
    text.add_if_set("PWD", login.password, password, kPassword);
    if (psql_utf8) add_utf8_client_encoding(&text);
    plan.text = text.take();
    return plan;
  }

  // A driver name always goes in braces: names hold blanks ("ODBC Driver
  // 18 for SQL Server").
  text.append("Driver", odbc_braced(driver));
  switch (kind) {
    case driver_kind::sqlite:
      text.add_if_set("Database", login.catalog, carry::plain, kCatalog);
      add_sqlite_settings(&text, options);
      break;
    case driver_kind::freetds:
      text.add("Server", login.data_source, carry::plain, kDataSource);
      // Its automatic protocol fallback ignores the login time-out.
      text.append("TDS_Version", "7.4");
      text.add_if_set("UID", login.user_id, carry::plain, kUserId);
      text.add_if_set("PWD", login.password, carry::plain, kPassword);
      plan.catalog = login.catalog;
      break;
    case driver_kind::sql_server:
      text.add("Server", login.data_source, carry::braced, kDataSource);
      text.add_if_set("UID", login.user_id, carry::braced, kUserId);
      text.add_if_set("PWD", login.password, carry::braced, kPassword);
      plan.catalog = login.catalog;
      break;
    case driver_kind::postgresql:
      text.add("Server", login.data_source, carry::plain, kDataSource);
      text.add_if_set("Database", login.catalog, carry::plain, kCatalog);
      text.add_if_set("UID", login.user_id, carry::plain, kUserId);
      text.add_if_set("PWD", login.password, carry::braced, kPassword);
      if (psql_utf8) add_utf8_client_encoding(&text);
      break;
    case driver_kind::other:
      text.add("Server", login.data_source, carry::plain, kDataSource);
      text.add_if_set("Database", login.catalog, carry::plain, kCatalog);
      text.add_if_set("UID", login.user_id, carry::plain, kUserId);
      text.add_if_set("PWD", login.password, carry::plain, kPassword);
      break;
  }
  plan.text = text.take();
  return plan;
}

}  // namespace dudiv::staging
