#include "staging/odbc.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include "names/names.h"
#include "platform/odbc_headers.h"
#include "platform/platform.h"
#include "staging/odbc_diagnostics.h"
#include "staging/odbc_driver.h"
#include "staging/odbc_text.h"
#include "text/server_text.h"

namespace dudiv::staging {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t),
              "ODBC wide text must be UTF-16");

constexpr unsigned long kDefaultLoginTimeout = 15;
constexpr unsigned long kDefaultQueryTimeout = 60;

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
    if (!odbc_ok(SQLAllocHandle(type, parent, &handle_)))
      handle_ = SQL_NULL_HANDLE;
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
    if (!odbc_ok(rc))
      throw odbc_diagnose(SQL_HANDLE_ENV, env_.get(), odbc_secrets(),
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
    if (!odbc_ok(rc)) return std::nullopt;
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
      platform::environment(names::kOdbcDriverVariable);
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
  odbc_secrets hide;
  handle dbc;
  bool connected = false;
  driver_kind kind = driver_kind::other;
  // Chosen by `kind` before anything connects; every text of the
  // connection goes through it.
  std::unique_ptr<odbc_text_encoder> text;
  std::string driver;
  unsigned long query_timeout = kDefaultQueryTimeout;
  // execute() runs every statement of a transfer on this one handle: a
  // handle per insert costs the driver more than the insert's own work.
  std::unique_ptr<handle> insert_statement;

  [[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h,
                         std::string_view fallback) const {
    throw odbc_diagnose(type, h, hide, fallback);
  }

  // Makes the connection the plan says; every copy of a credential is
  // wiped.
  void connect(const odbc_connection_plan& plan, const odbc_login& login) {
    const SQLRETURN rc =
        plan.sqlconnect
            ? text->connect(dbc.get(), plan.dsn, login.user_id, login.password)
            : text->driver_connect(dbc.get(), plan.text);
    if (!odbc_ok(rc)) fail(SQL_HANDLE_DBC, dbc.get(), "the connection failed");
    connected = true;
    if (!plan.catalog.empty()) set_catalog(plan.catalog);
  }

  // The catalog as the attribute SQL Server drivers take it: no text of the
  // connection parses it.
  void set_catalog(const std::string& catalog) {
    if (!odbc_ok(text->set_catalog(dbc.get(), catalog)))
      fail(SQL_HANDLE_DBC, dbc.get(), "the catalog is refused");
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
    const SQLRETURN rc = text->execute(stmt.get(), sql);
    if (!odbc_ok(rc) && rc != SQL_NO_DATA)
      fail(SQL_HANDLE_STMT, stmt.get(), "the statement failed");
  }

  std::optional<std::string> get_text(const handle& stmt,
                                      SQLUSMALLINT column) const {
    std::optional<std::string> value;
    if (!odbc_ok(text->get_text(stmt.get(), column, &value)))
      fail(SQL_HANDLE_STMT, stmt.get(), "a value could not be read");
    return value;
  }

  std::vector<odbc_row> fetch_all(const handle& stmt, SQLSMALLINT count) const {
    std::vector<odbc_row> rows;
    for (;;) {
      SQLRETURN rc = SQLFetch(stmt.get());
      if (rc == SQL_NO_DATA) break;
      if (!odbc_ok(rc))
        fail(SQL_HANDLE_STMT, stmt.get(), "a row could not be read");
      odbc_row row;
      row.reserve(static_cast<std::size_t>(count));
      for (SQLSMALLINT c = 1; c <= count; ++c)
        row.push_back(get_text(stmt, static_cast<SQLUSMALLINT>(c)));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::string column_name(const handle& stmt, SQLUSMALLINT column) const {
    std::string name;
    if (!odbc_ok(text->column_name(stmt.get(), column, &name)))
      fail(SQL_HANDLE_STMT, stmt.get(), "a column has no name");
    return name;
  }

  std::vector<odbc_column> list_columns(std::string_view table) const {
    std::unique_ptr<handle> stmt = statement();
    if (!odbc_ok(text->list_columns(stmt->get(), table)))
      fail(SQL_HANDLE_STMT, stmt->get(), "the columns are not listed");
    SQLSMALLINT count = 0;
    if (!odbc_ok(SQLNumResultCols(stmt->get(), &count)) || count < 6)
      fail(SQL_HANDLE_STMT, stmt->get(), "the columns are not listed");
    // psqlODBC's own result column TYPMOD is -1 where no length was
    // declared; without it no psqlODBC size is taken.
    SQLSMALLINT typmod = 0;
    if (kind == driver_kind::postgresql) {
      for (SQLSMALLINT c = 19; c <= count && typmod == 0; ++c)
        if (column_name(*stmt, static_cast<SQLUSMALLINT>(c)) == "TYPMOD")
          typmod = c;
    }
    std::vector<odbc_column> columns;
    // Result columns 4, 6 and 7: COLUMN_NAME, TYPE_NAME and COLUMN_SIZE;
    // the driver gives them in ORDINAL_POSITION order within one table.
    for (odbc_row& row : fetch_all(*stmt, count)) {
      odbc_column column{row[3].value_or(""), row[5].value_or(""),
                         count >= 7 ? number(row[6]) : std::nullopt};
      if (kind == driver_kind::postgresql) {
        const std::optional<long> declared =
            typmod != 0 ? number(row[typmod - 1]) : std::nullopt;
        if (!declared || *declared < 0) column.size.reset();
      }
      columns.push_back(std::move(column));
    }
    return columns;
  }

  // A result value as a whole decimal number; nullopt for NULL or any
  // other text.
  static std::optional<long> number(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 18) return std::nullopt;
    long value = 0;
    std::size_t k = (*text)[0] == '-' ? 1 : 0;
    if (k == text->size()) return std::nullopt;
    for (; k < text->size(); ++k) {
      const char c = (*text)[k];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return (*text)[0] == '-' ? -value : value;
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
    wipe_text(&plan.text);
    wipe_text(&login.password);
    wipe_text(&login.user_id);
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
      seconds_from_env(names::kQueryTimeoutVariable, kDefaultQueryTimeout);
  unsigned long login_timeout =
      seconds_from_env(names::kLoginTimeoutVariable, kDefaultLoginTimeout);
  // A driver that does not take the time-out still connects.
  set_integer_attribute(d.dbc.get(), SQL_ATTR_LOGIN_TIMEOUT, login_timeout);

  // The driver decides how each value travels (odbc_driver.h) and the
  // form of every text, the connection's included (odbc_text.h).
  std::optional<std::u16string> dsn_driver =
      dsn_driver_in(d.env.get(), login.data_source);
  const std::string driver =
      dsn_driver ? ascii_of(*dsn_driver) : odbc_server_driver();
  const driver_kind kind = driver_kind_in(d.env.get(), driver);
  d.kind = kind;
  d.text = odbc_text_encoder_for(kind);
  odbc_plan_options options;
  options.busy_timeout = d.query_timeout;
  options.create_database = create_database;
  odbc_connection_plan plan =
      plan_connection(login, dsn_driver.has_value(), kind, driver, options);
  struct plan_wiper {
    odbc_connection_plan& plan;
    ~plan_wiper() { wipe_text(&plan.text); }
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

  // Like the driver manager's listings and the diagnostics, the driver's
  // name is read through the wide call for every driver.
  SQLWCHAR name[256] = {};
  SQLSMALLINT name_bytes = 0;
  if (odbc_ok(SQLGetInfoW(d.dbc.get(), SQL_DRIVER_NAME, name, sizeof name,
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
  if (!odbc_ok(rc))
    d.fail(SQL_HANDLE_DBC, d.dbc.get(), "autocommit is refused");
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
  if (!odbc_ok(SQLNumResultCols(stmt->get(), &count)))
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

driver_kind odbc_connection::kind() const { return impl_->kind; }

bool odbc_connection::wide_text() const { return impl_->text->wide(); }

void odbc_connection::close() {
  locale_guard locale;
  if (!impl_->connected) return;
  impl_->insert_statement.reset();
  if (!odbc_ok(SQLDisconnect(impl_->dbc.get())))
    impl_->fail(SQL_HANDLE_DBC, impl_->dbc.get(),
                "the connection did not close");
  impl_->connected = false;
}

}  // namespace dudiv::staging
