#include "staging/odbc.h"

#include "platform/odbc_headers.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "staging/odbc_driver.h"
#include "text/server_text.h"

namespace dudiv::staging {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t),
              "ODBC wide text must be UTF-16");

constexpr unsigned long kDefaultLoginTimeout = 15;
constexpr unsigned long kDefaultQueryTimeout = 60;

bool ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Seconds (1 to 86400) from the environment, else the default. Zero, which
// ODBC reads as "wait forever", is refused like any other bad value.
unsigned long seconds_from_env(const char* name, unsigned long fallback) {
  const std::optional<std::string> text = platform::environment(name);
  const char* value = text ? text->c_str() : nullptr;
  if (value == nullptr || *value < '0' || *value > '9') return fallback;
  char* end = nullptr;
  unsigned long seconds = std::strtoul(value, &end, 10);
  if (*end != '\0' || seconds == 0 || seconds > 86400) return fallback;
  return seconds;
}

SQLWCHAR* wide_ptr(std::u16string& text) {
  return reinterpret_cast<SQLWCHAR*>(text.data());
}

#if DUDIV_ODBC_NARROW_CALLS
SQLCHAR* narrow_ptr(std::string& text) {
  return reinterpret_cast<SQLCHAR*>(text.data());
}
#endif

// Text for an error message: the server's character set where it has a
// form, '?' where not.
std::string message_text(std::u16string_view text) {
  std::string out;
  if (text::utf16_to_server(text, &out)) return out;
  out.clear();
  for (char16_t unit : text) {
    std::string piece;
    if (text::utf16_to_server(std::u16string_view(&unit, 1), &piece))
      out += piece;
    else
      out += '?';
  }
  return out;
}

void replace_all(std::string* text, const std::string& what,
                 std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text->find(what); at != std::string::npos;
       at = text->find(what, at + with.size()))
    text->replace(at, what.size(), with);
}

// Overwrites a buffer that held credentials before it is freed.
template <typename Text>
void wipe(Text* text) {
  std::fill(text->begin(), text->end(), typename Text::value_type{});
  text->clear();
}

// The credentials as they may appear in a driver's message: as given and as
// quoted in the connection string. Longer forms are scrubbed first.
class secrets {
 public:
  secrets() = default;
  explicit secrets(const odbc_login& login) {
    for (const std::string* value : {&login.password, &login.user_id}) {
      if (value->empty()) continue;
      forms_.push_back(odbc_braced(*value));
      forms_.push_back(*value);
    }
    std::stable_sort(forms_.begin(), forms_.end(),
                     [](const std::string& a, const std::string& b) {
                       return a.size() > b.size();
                     });
  }
  ~secrets() {
    for (std::string& form : forms_) wipe(&form);
  }
  secrets(const secrets&) = delete;
  secrets& operator=(const secrets&) = delete;

  std::string scrub(std::string text) const {
    for (const std::string& form : forms_) replace_all(&text, form, "***");
    return text;
  }

 private:
  std::vector<std::string> forms_;
};

// The diagnostic records of a failed call, as one odbc_error.
odbc_error diagnose(SQLSMALLINT type, SQLHANDLE handle, const secrets& hide,
                    std::string_view fallback) {
  std::string state;
  long native = 0;
  std::string message;
  for (SQLSMALLINT record = 1; record <= 8; ++record) {
    SQLWCHAR sqlstate[6] = {};
    SQLINTEGER code = 0;
    // Read whole: a message cut short could end in part of a credential
    // that the scrub below would not recognise.
    std::vector<SQLWCHAR> buffer(1024);
    SQLSMALLINT length = 0;
    SQLRETURN rc;
    for (;;) {
      rc = SQLGetDiagRecW(type, handle, record, sqlstate, &code, buffer.data(),
                          static_cast<SQLSMALLINT>(buffer.size()), &length);
      if (!ok(rc) || length < static_cast<SQLSMALLINT>(buffer.size()) ||
          buffer.size() > 32000)
        break;
      buffer.resize(static_cast<std::size_t>(length) + 1);
    }
    if (!ok(rc)) break;
    std::size_t units = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
        buffer.size() - 1);
    if (record == 1) {
      state = message_text(
          std::u16string_view(reinterpret_cast<const char16_t*>(sqlstate), 5));
      native = static_cast<long>(code);
    }
    std::string text = message_text(std::u16string_view(
        reinterpret_cast<const char16_t*>(buffer.data()), units));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
      text.pop_back();
    if (!message.empty()) message += '\n';
    message += text;
  }
  if (state.empty()) state = "HY000";
  if (message.empty()) message = std::string(fallback);
  return odbc_error(std::move(state), native, hide.scrub(std::move(message)));
}

// An integer attribute of a connection or a statement. On Windows the wide
// entry points by their names, whatever UNICODE says: integers travel
// alike through both.
SQLRETURN set_integer_attribute(SQLHDBC dbc, SQLINTEGER attribute,
                                std::uintptr_t value) {
  const SQLPOINTER pointer = reinterpret_cast<SQLPOINTER>(value);
#if DUDIV_ODBC_NARROW_CALLS
  return SQLSetConnectAttr(dbc, attribute, pointer, 0);
#else
  return SQLSetConnectAttrW(dbc, attribute, pointer, 0);
#endif
}

SQLRETURN set_integer_statement_attribute(SQLHSTMT stmt, SQLINTEGER attribute,
                                          std::uintptr_t value) {
  const SQLPOINTER pointer = reinterpret_cast<SQLPOINTER>(value);
#if DUDIV_ODBC_NARROW_CALLS
  return SQLSetStmtAttr(stmt, attribute, pointer, 0);
#else
  return SQLSetStmtAttrW(stmt, attribute, pointer, 0);
#endif
}

odbc_error text_error(std::string_view what) {
  // 22021: character not in repertoire.
  return odbc_error("22021", 0, std::string(what));
}

// A text that is not valid in the server's character set.
odbc_error not_valid(const char* what) {
  return text_error(std::string(what) + " is not valid " +
                    text::charset_name(text::server_charset()));
}

// Puts the process's character-type locale back when a driver changed it
// during a call: the server owns the locale and reads its texts by it.
// (psqlODBC sets LC_CTYPE from the environment when it connects.)
class locale_guard {
 public:
  locale_guard() {
    if (const char* name = std::setlocale(LC_CTYPE, nullptr)) saved_ = name;
  }
  ~locale_guard() {
    const char* now = std::setlocale(LC_CTYPE, nullptr);
    if (!saved_.empty() && (now == nullptr || saved_ != now))
      std::setlocale(LC_CTYPE, saved_.c_str());
  }
  locale_guard(const locale_guard&) = delete;
  locale_guard& operator=(const locale_guard&) = delete;

 private:
  std::string saved_;
};

class handle {
 public:
  handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!ok(SQLAllocHandle(type, parent, &handle_))) handle_ = SQL_NULL_HANDLE;
  }
  ~handle() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// An ODBC 3 environment.
class environment {
 public:
  environment() : env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
    if (!env_) throw odbc_error("HY001", 0, "no ODBC environment");
    SQLRETURN rc = SQLSetEnvAttr(
        env_.get(), SQL_ATTR_ODBC_VERSION,
        reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_OV_ODBC3)),
        0);
    if (!ok(rc))
      throw diagnose(SQL_HANDLE_ENV, env_.get(), secrets(),
                     "ODBC 3 is not available");
  }
  SQLHENV get() const { return env_.get(); }

 private:
  handle env_;
};

// Walks a listing of the driver manager (SQLDataSources or SQLDrivers) for
// the entry named `name` (ASCII letters without regard to case) and gives
// the text the listing holds beside it: a data source's driver, or a
// driver's attributes ("key=value" pairs, each ended by a NUL). nullopt
// when no entry has that name.
template <typename Next>
std::optional<std::u16string> listed(std::string_view name, Next next) {
  std::u16string wanted;
  if (!text::server_to_utf16(name, &wanted) || wanted.empty())
    return std::nullopt;
  SQLWCHAR entry[256];
  std::vector<SQLWCHAR> beside(4096);
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLSMALLINT length = 0;
    SQLSMALLINT beside_length = 0;
    SQLRETURN rc = next(
        direction, entry,
        static_cast<SQLSMALLINT>(sizeof entry / sizeof *entry), &length,
        beside.data(), static_cast<SQLSMALLINT>(beside.size()), &beside_length);
    if (!ok(rc)) return std::nullopt;
    direction = SQL_FETCH_NEXT;
    std::size_t units = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
        sizeof entry / sizeof *entry - 1);
    std::u16string_view got(reinterpret_cast<const char16_t*>(entry), units);
    if (got.size() != wanted.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < got.size() && same; ++k) {
      char16_t a = got[k], b = wanted[k];
      if (a < 0x80 && b < 0x80)
        same = ascii_lower(static_cast<char>(a)) ==
               ascii_lower(static_cast<char>(b));
      else
        same = a == b;
    }
    if (!same) continue;
    std::size_t beside_units = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(beside_length, 0)),
        beside.size() - 1);
    return std::u16string(reinterpret_cast<const char16_t*>(beside.data()),
                          beside_units);
  }
}

// The driver a data source name uses, as the driver manager lists it.
std::optional<std::u16string> dsn_driver_in(SQLHENV env,
                                            std::string_view name) {
  return listed(name,
                [env](SQLUSMALLINT direction, SQLWCHAR* entry, SQLSMALLINT room,
                      SQLSMALLINT* length, SQLWCHAR* driver,
                      SQLSMALLINT driver_room, SQLSMALLINT* driver_length) {
                  return SQLDataSourcesW(env, direction, entry, room, length,
                                         driver, driver_room, driver_length);
                });
}

bool dsn_known_in(SQLHENV env, std::string_view name) {
  return dsn_driver_in(env, name).has_value();
}

// The attributes of an installed driver.
std::optional<std::u16string> driver_attributes_in(SQLHENV env,
                                                   std::string_view name) {
  return listed(
      name, [env](SQLUSMALLINT direction, SQLWCHAR* entry, SQLSMALLINT room,
                  SQLSMALLINT* length, SQLWCHAR* attributes,
                  SQLSMALLINT attributes_room, SQLSMALLINT* attributes_length) {
        return SQLDriversW(env, direction, entry, room, length, attributes,
                           attributes_room, attributes_length);
      });
}

bool driver_known_in(SQLHENV env, std::string_view name) {
  return driver_attributes_in(env, name).has_value();
}

// ASCII text of UTF-16 (other units as '?'): driver names and library paths
// are only compared with ASCII names here.
std::string ascii_of(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text)
    out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return out;
}

// The kind of the driver named `driver` (a registered name, or a library
// path as a data source may give it): by its name, else by the library its
// registration names.
driver_kind driver_kind_in(SQLHENV env, std::string_view driver) {
  driver_kind kind = driver_kind_of(driver);
  if (kind != driver_kind::other) return kind;
  std::optional<std::u16string> attributes = driver_attributes_in(env, driver);
  if (!attributes) return kind;
  // "key=value" pairs, each ended by a NUL.
  std::size_t begin = 0;
  while (begin < attributes->size()) {
    std::size_t end = attributes->find(u'\0', begin);
    if (end == std::u16string::npos) end = attributes->size();
    std::string pair =
        ascii_of(std::u16string_view(*attributes).substr(begin, end - begin));
    if (lower(pair.substr(0, 7)) == "driver=") return driver_kind_of(pair);
    begin = end + 1;
  }
  return kind;
}

}  // namespace

odbc_error::odbc_error(std::string sqlstate, long native, std::string message)
    : std::runtime_error(sqlstate + " (" + std::to_string(native) +
                         "): " + message),
      sqlstate_(std::move(sqlstate)),
      native_(native),
      message_(std::move(message)) {}

std::string odbc_server_driver() {
  const std::optional<std::string> driver =
      platform::environment("DUDIV_ODBC_DRIVER");
  if (driver && !driver->empty()) return *driver;
  const std::vector<std::string> drivers = platform::sql_server_drivers();
  if (drivers.size() > 1) {
    for (const std::string& name : drivers)
      if (odbc_driver_known(name)) return name;
  }
  return drivers.back();
}

driver_kind odbc_driver_for(std::string_view data_source, std::string* name) {
  try {
    environment env;
    std::optional<std::u16string> dsn_driver =
        dsn_driver_in(env.get(), data_source);
    *name = dsn_driver ? ascii_of(*dsn_driver) : odbc_server_driver();
    return driver_kind_in(env.get(), *name);
  } catch (const odbc_error&) {
    *name = odbc_server_driver();
    return driver_kind_of(*name);
  }
}

bool odbc_dsn_known(std::string_view name) {
  try {
    environment env;
    return dsn_known_in(env.get(), name);
  } catch (const odbc_error&) {
    return false;
  }
}

bool odbc_driver_known(std::string_view name) {
  try {
    environment env;
    return driver_known_in(env.get(), name);
  } catch (const odbc_error&) {
    return false;
  }
}

struct odbc_connection::impl {
  explicit impl(const odbc_login& login)
      : hide(login), dbc(SQL_HANDLE_DBC, env.get()) {}
  ~impl() {
    // A statement handle goes before its connection.
    insert_statement.reset();
    if (connected) SQLDisconnect(dbc.get());
  }
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;

  environment env;
  secrets hide;
  handle dbc;
  bool connected = false;
  bool wide = true;
  std::string driver;
  unsigned long query_timeout = kDefaultQueryTimeout;
  // execute() runs every statement of a transfer on this one handle, and
  // converts each through conversions opened once: a handle and two iconv
  // openings per insert cost the driver more than the insert's own work.
  std::unique_ptr<handle> insert_statement;
  mutable text::server_converter converter;

  [[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h,
                         std::string_view fallback) const {
    throw diagnose(type, h, hide, fallback);
  }

  // Makes the connection the plan says, in the form of text the driver
  // takes; every copy of a credential is wiped.
  void connect(const odbc_connection_plan& plan, const odbc_login& login) {
    SQLRETURN rc;
    if (plan.sqlconnect) {
      std::u16string dsn, user, password;
      struct wiper {
        std::u16string* texts[3];
        ~wiper() {
          for (std::u16string* text : texts) wipe(text);
        }
      } wipe_all{{&dsn, &user, &password}};
      if (!text::server_to_utf16(plan.dsn, &dsn) ||
          !text::server_to_utf16(login.user_id, &user) ||
          !text::server_to_utf16(login.password, &password))
        throw not_valid("a connection value");
      if (dsn.size() > 32767 || user.size() > 32767 || password.size() > 32767)
        throw odbc_error("HY090", 0, "a connection value is too long");
      rc = SQLConnectW(
          dbc.get(), wide_ptr(dsn), static_cast<SQLSMALLINT>(dsn.size()),
          wide_ptr(user), static_cast<SQLSMALLINT>(user.size()),
          wide_ptr(password), static_cast<SQLSMALLINT>(password.size()));
    } else if (wide) {
      std::u16string units;
      struct wiper {
        std::u16string& text;
        ~wiper() { wipe(&text); }
      } wipe_units{units};
      if (!text::server_to_utf16(plan.text, &units))
        throw not_valid("a connection value");
      if (units.size() > 32767)
        throw odbc_error("HY090", 0, "the connection values are too long");
      SQLSMALLINT out_length = 0;
      rc = SQLDriverConnectW(dbc.get(), nullptr, wide_ptr(units),
                             static_cast<SQLSMALLINT>(units.size()), nullptr, 0,
                             &out_length, SQL_DRIVER_NOPROMPT);
    } else {
#if DUDIV_ODBC_NARROW_CALLS
      std::string bytes;
      struct wiper {
        std::string& text;
        ~wiper() { wipe(&text); }
      } wipe_bytes{bytes};
      if (!text::server_to_utf8(plan.text, &bytes))
        throw not_valid("a connection value");
      if (bytes.size() > 32767)
        throw odbc_error("HY090", 0, "the connection values are too long");
      SQLSMALLINT out_length = 0;
      rc = SQLDriverConnect(dbc.get(), nullptr, narrow_ptr(bytes),
                            static_cast<SQLSMALLINT>(bytes.size()), nullptr, 0,
                            &out_length, SQL_DRIVER_NOPROMPT);
#else
      rc = SQL_ERROR;
#endif
    }
    if (!ok(rc)) fail(SQL_HANDLE_DBC, dbc.get(), "the connection failed");
    connected = true;
    if (!plan.catalog.empty()) set_catalog(plan.catalog);
  }

  // The catalog as the attribute SQL Server drivers take it: no text of the
  // connection parses it.
  void set_catalog(const std::string& catalog) {
    std::u16string units;
    if (!text::server_to_utf16(catalog, &units)) throw not_valid("the catalog");
    SQLRETURN rc = SQLSetConnectAttrW(
        dbc.get(), SQL_ATTR_CURRENT_CATALOG, wide_ptr(units),
        static_cast<SQLINTEGER>(units.size() * sizeof(SQLWCHAR)));
    if (!ok(rc)) fail(SQL_HANDLE_DBC, dbc.get(), "the catalog is refused");
  }

  // A statement handle with the statement time-out set.
  std::unique_ptr<handle> statement() const {
    auto stmt = std::make_unique<handle>(SQL_HANDLE_STMT, dbc.get());
    if (!*stmt) fail(SQL_HANDLE_DBC, dbc.get(), "no statement handle");
    // A driver that cannot time statements out still runs them.
    set_integer_statement_attribute(stmt->get(), SQL_ATTR_QUERY_TIMEOUT,
                                    query_timeout);
    return stmt;
  }

  // Runs `sql` on `stmt`; SQL_NO_DATA (a statement that touched no row)
  // counts as success.
  void run(const handle& stmt, std::string_view sql) const {
    SQLRETURN rc;
    if (wide) {
      std::u16string text;
      if (!converter.to_utf16(sql, &text)) throw not_valid("the statement");
      rc = SQLExecDirectW(stmt.get(), wide_ptr(text),
                          static_cast<SQLINTEGER>(text.size()));
    } else {
#if DUDIV_ODBC_NARROW_CALLS
      std::string text;
      if (!converter.to_utf8(sql, &text)) throw not_valid("the statement");
      rc = SQLExecDirect(stmt.get(), narrow_ptr(text),
                         static_cast<SQLINTEGER>(text.size()));
#else
      rc = SQL_ERROR;
#endif
    }
    if (!ok(rc) && rc != SQL_NO_DATA)
      fail(SQL_HANDLE_STMT, stmt.get(), "the statement failed");
  }

  // One column of the current row, read in pieces of any length.
  std::optional<std::string> get_text(const handle& stmt,
                                      SQLUSMALLINT column) const {
    std::string bytes;
    alignas(SQLWCHAR) char buffer[4096];
    const SQLSMALLINT c_type = wide ? SQL_C_WCHAR : SQL_C_CHAR;
    const std::size_t terminator = wide ? sizeof(SQLWCHAR) : 1;
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(stmt.get(), column, c_type, buffer,
                                sizeof buffer, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!ok(rc))
        fail(SQL_HANDLE_STMT, stmt.get(), "a value could not be read");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      std::size_t room = sizeof buffer - terminator;
      std::size_t got = indicator == SQL_NO_TOTAL ||
                                static_cast<std::size_t>(indicator) > room
                            ? room
                            : static_cast<std::size_t>(indicator);
      if (wide) got -= got % sizeof(SQLWCHAR);
      bytes.append(buffer, got);
      if (rc == SQL_SUCCESS) break;
    }
    return to_server(bytes);
  }

  // Driver text (UTF-16 or UTF-8 bytes) in the server's character set.
  std::string to_server(const std::string& bytes) const {
    std::string out;
    bool converted;
    if (wide) {
      std::u16string units(bytes.size() / 2, u'\0');
      std::memcpy(units.data(), bytes.data(), units.size() * 2);
      converted = text::utf16_to_server(units, &out);
    } else {
      converted = text::utf8_to_server(bytes, &out);
    }
    if (!converted)
      throw text_error(std::string("a value has no ") +
                       text::charset_name(text::server_charset()) + " form");
    return out;
  }

  std::vector<odbc_row> fetch_all(const handle& stmt, SQLSMALLINT count) const {
    std::vector<odbc_row> rows;
    for (;;) {
      SQLRETURN rc = SQLFetch(stmt.get());
      if (rc == SQL_NO_DATA) break;
      if (!ok(rc)) fail(SQL_HANDLE_STMT, stmt.get(), "a row could not be read");
      odbc_row row;
      row.reserve(static_cast<std::size_t>(count));
      for (SQLSMALLINT c = 1; c <= count; ++c)
        row.push_back(get_text(stmt, static_cast<SQLUSMALLINT>(c)));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::string column_name(const handle& stmt, SQLUSMALLINT column) const {
    alignas(SQLWCHAR) char buffer[1024];
    SQLSMALLINT length = 0;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    SQLRETURN rc;
    std::size_t bytes;
    if (wide) {
      const SQLSMALLINT room =
          static_cast<SQLSMALLINT>(sizeof buffer / sizeof(SQLWCHAR));
      rc = SQLDescribeColW(stmt.get(), column,
                           reinterpret_cast<SQLWCHAR*>(buffer), room, &length,
                           &type, &size, &digits, &nullable);
      bytes =
          std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), room - 1) *
          sizeof(SQLWCHAR);
    } else {
#if DUDIV_ODBC_NARROW_CALLS
      const SQLSMALLINT room = static_cast<SQLSMALLINT>(sizeof buffer);
      rc =
          SQLDescribeCol(stmt.get(), column, reinterpret_cast<SQLCHAR*>(buffer),
                         room, &length, &type, &size, &digits, &nullable);
      bytes = std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), room - 1);
#else
      rc = SQL_ERROR;
      bytes = 0;
#endif
    }
    if (!ok(rc)) fail(SQL_HANDLE_STMT, stmt.get(), "a column has no name");
    return to_server(std::string(buffer, bytes));
  }

  std::vector<odbc_column> list_columns(std::string_view table) const {
    std::unique_ptr<handle> stmt = statement();
    SQLRETURN rc;
    if (wide) {
      std::u16string name;
      if (!text::server_to_utf16(table, &name))
        throw not_valid("the table name");
      rc = SQLColumnsW(stmt->get(), nullptr, 0, nullptr, 0, wide_ptr(name),
                       static_cast<SQLSMALLINT>(name.size()), nullptr, 0);
    } else {
#if DUDIV_ODBC_NARROW_CALLS
      std::string name;
      if (!text::server_to_utf8(table, &name))
        throw not_valid("the table name");
      rc = SQLColumns(stmt->get(), nullptr, 0, nullptr, 0, narrow_ptr(name),
                      static_cast<SQLSMALLINT>(name.size()), nullptr, 0);
#else
      rc = SQL_ERROR;
#endif
    }
    if (!ok(rc))
      fail(SQL_HANDLE_STMT, stmt->get(), "the columns are not listed");
    SQLSMALLINT count = 0;
    if (!ok(SQLNumResultCols(stmt->get(), &count)) || count < 6)
      fail(SQL_HANDLE_STMT, stmt->get(), "the columns are not listed");
    std::vector<odbc_column> columns;
    // Result columns 4 and 6: COLUMN_NAME and TYPE_NAME; the driver gives
    // them in ORDINAL_POSITION order within one table.
    for (odbc_row& row : fetch_all(*stmt, count))
      columns.push_back({row[3].value_or(""), row[5].value_or("")});
    return columns;
  }
};

namespace {

// FreeTDS does not bound a login: its time-out starts again with every
// byte the server sends, so a server (or a device between) that drips its
// answer holds the login, and the workflow, for ever. Its login runs on a
// thread of its own; the caller waits the login time-out and kLoginGrace
// seconds more, and a login still running then is left to end by itself,
// on the connection's own handles, which it frees when the driver returns.
constexpr unsigned long kLoginGrace = 5;

// What a login on a thread of its own holds: its copy of the credentials,
// wiped when the last owner lets go.
struct login_attempt {
  std::promise<void> done;
  odbc_connection_plan plan;
  odbc_login login;
  ~login_attempt() {
    wipe(&plan.text);
    wipe(&login.password);
    wipe(&login.user_id);
  }
};

}  // namespace

odbc_connection::odbc_connection(const odbc_login& login,
                                 bool create_database) {
  locale_guard locale;
  impl_ = std::make_shared<impl>(login);
  impl& d = *impl_;
  if (!d.dbc) d.fail(SQL_HANDLE_ENV, d.env.get(), "no connection handle");
  d.query_timeout =
      seconds_from_env("DUDIV_DB_QUERY_TIMEOUT", kDefaultQueryTimeout);
  unsigned long login_timeout =
      seconds_from_env("DUDIV_DB_LOGIN_TIMEOUT", kDefaultLoginTimeout);
  // A driver that does not take the time-out still connects.
  set_integer_attribute(d.dbc.get(), SQL_ATTR_LOGIN_TIMEOUT, login_timeout);

  // The driver decides how each value travels (odbc_driver.h) and the
  // form of every text, the connection's included: one without wide entry
  // points gets UTF-8 through the narrow calls, since the driver manager
  // would narrow UTF-16 by the server's locale.
  std::optional<std::u16string> dsn_driver =
      dsn_driver_in(d.env.get(), login.data_source);
  const std::string driver =
      dsn_driver ? ascii_of(*dsn_driver) : odbc_server_driver();
  const driver_kind kind = driver_kind_in(d.env.get(), driver);
  d.wide = !DUDIV_ODBC_NARROW_CALLS || has_wide_entry_points(kind);
  odbc_plan_options options;
  options.busy_timeout = d.query_timeout;
  options.create_database = create_database;
  odbc_connection_plan plan =
      plan_connection(login, dsn_driver.has_value(), kind, driver, options);
  struct plan_wiper {
    odbc_connection_plan& plan;
    ~plan_wiper() { wipe(&plan.text); }
  } wipe_plan{plan};
  if (kind == driver_kind::freetds) {
    auto attempt = std::make_shared<login_attempt>();
    attempt->plan = plan;
    attempt->login = login;
    std::future<void> finished = attempt->done.get_future();
    std::thread([shared = impl_, attempt] {
      try {
        locale_guard thread_locale;
        shared->connect(attempt->plan, attempt->login);
        attempt->done.set_value();
      } catch (...) {
        attempt->done.set_exception(std::current_exception());
      }
    }).detach();
    if (finished.wait_for(std::chrono::seconds(login_timeout + kLoginGrace)) !=
        std::future_status::ready) {
      throw odbc_error("HYT00", 0,
                       "the login did not end within its time-out; the driver "
                       "is left to end it");
    }
    finished.get();  // the login's own failure, if it failed
  } else {
    d.connect(plan, login);
  }

  SQLWCHAR name[256] = {};
  SQLSMALLINT name_bytes = 0;
  if (ok(SQLGetInfoW(d.dbc.get(), SQL_DRIVER_NAME, name, sizeof name,
                     &name_bytes)))
    d.driver = ascii_of(std::u16string_view(
        reinterpret_cast<const char16_t*>(name),
        std::min<std::size_t>(
            static_cast<std::size_t>(std::max<SQLSMALLINT>(name_bytes, 0)) /
                sizeof(SQLWCHAR),
            sizeof name / sizeof *name - 1)));
  // The kind planned came from the driver's registration; a library that
  // says it is another kind (a renamed file) is not used, since the values
  // were shaped for the kind planned.
  const driver_kind actual = driver_kind_of(d.driver);
  if (actual != driver_kind::other && actual != kind) {
    throw odbc_error("HY000", 0,
                     std::string("the driver is registered as ") +
                         driver_kind_name(kind) + " but its library is " +
                         driver_kind_name(actual));
  }
  SQLRETURN rc = set_integer_attribute(d.dbc.get(), SQL_ATTR_AUTOCOMMIT,
                                       SQL_AUTOCOMMIT_ON);
  if (!ok(rc)) d.fail(SQL_HANDLE_DBC, d.dbc.get(), "autocommit is refused");
}

odbc_connection::~odbc_connection() {
  locale_guard locale;
  impl_.reset();
}

void odbc_connection::execute(std::string_view sql) {
  locale_guard locale;
  if (!impl_->insert_statement) impl_->insert_statement = impl_->statement();
  const handle& stmt = *impl_->insert_statement;
  // Whatever the statement left open (a result set, a failed cursor) is
  // closed before the next one runs on the handle.
  struct closer {
    const handle& stmt;
    ~closer() { SQLFreeStmt(stmt.get(), SQL_CLOSE); }
  } close_after{stmt};
  impl_->run(stmt, sql);
}

odbc_result odbc_connection::query(std::string_view sql) {
  locale_guard locale;
  std::unique_ptr<handle> stmt = impl_->statement();
  impl_->run(*stmt, sql);
  odbc_result result;
  SQLSMALLINT count = 0;
  if (!ok(SQLNumResultCols(stmt->get(), &count)))
    impl_->fail(SQL_HANDLE_STMT, stmt->get(), "the result has no columns");
  if (count <= 0) return result;
  for (SQLSMALLINT c = 1; c <= count; ++c)
    result.columns.push_back(
        impl_->column_name(*stmt, static_cast<SQLUSMALLINT>(c)));
  result.rows = impl_->fetch_all(*stmt, count);
  return result;
}

std::vector<odbc_column> odbc_connection::columns(std::string_view table) {
  locale_guard locale;
  std::vector<odbc_column> found = impl_->list_columns(table);
  if (found.empty() && lower(table) != table)
    found = impl_->list_columns(lower(table));
  if (found.empty() && upper(table) != table)
    found = impl_->list_columns(upper(table));
  return found;
}

const std::string& odbc_connection::driver_name() const {
  return impl_->driver;
}

bool odbc_connection::wide_text() const { return impl_->wide; }

void odbc_connection::close() {
  locale_guard locale;
  if (!impl_->connected) return;
  impl_->insert_statement.reset();
  if (!ok(SQLDisconnect(impl_->dbc.get())))
    impl_->fail(SQL_HANDLE_DBC, impl_->dbc.get(),
                "the connection did not close");
  impl_->connected = false;
}

}  // namespace dudiv::staging
