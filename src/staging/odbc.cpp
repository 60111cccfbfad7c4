#include "staging/odbc.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "names/names.h"
#include "platform/odbc_headers.h"
#include "platform/platform.h"
#include "staging/odbc_diagnostics.h"
#include "staging/odbc_driver.h"
#include "staging/odbc_driver_file.h"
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

// The driver manager's listings (SQLDataSources, SQLDrivers) by the calls
// the platform's settings travel best: unixODBC keeps them as bytes (UTF-8
// by custom) and gives them through its wide calls one byte to a unit, so
// there a name beyond ASCII ("暂存库") is only found through the narrow
// calls; Windows keeps them as UTF-16.
#if DUDIV_ODBC_NARROW_CALLS
using list_unit = SQLCHAR;

bool listing_form(std::string_view name, std::basic_string<list_unit>* out) {
  std::string utf8;
  if (!text::server_to_utf8(name, &utf8)) return false;
  out->assign(utf8.begin(), utf8.end());
  return true;
}

// A listing's text as its bytes.
std::string listing_text(const list_unit* units, std::size_t count) {
  return std::string(reinterpret_cast<const char*>(units), count);
}

// A listed name as server text.
std::string listed_name(const std::string& bytes) {
  return server_text_of_utf8(bytes);
}
#else
using list_unit = SQLWCHAR;

bool listing_form(std::string_view name, std::basic_string<list_unit>* out) {
  std::u16string utf16;
  if (!text::server_to_utf16(name, &utf16)) return false;
  out->assign(utf16.begin(), utf16.end());
  return true;
}

// ASCII text of UTF-16 (other units as '?'): driver names and library paths
// are only compared with ASCII names here.
std::string listing_text(const list_unit* units, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k)
    out.push_back(units[k] < 0x80 ? static_cast<char>(units[k]) : '?');
  return out;
}

std::string listed_name(const std::string& ascii) { return ascii; }
#endif

// Walks a listing for the entry named `name` (ASCII letters without regard
// to case) and gives the text the listing holds beside it: a data source's
// driver, or a driver's attributes ("key=value" pairs, each ended by a
// NUL). nullopt when no entry has that name.
template <typename Next>
std::optional<std::string> listed(std::string_view name, Next next) {
  std::basic_string<list_unit> wanted;
  if (!listing_form(name, &wanted) || wanted.empty()) return std::nullopt;
  list_unit entry[512];
  std::vector<list_unit> beside(8192);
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
    const std::size_t units = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
        sizeof entry / sizeof *entry - 1);
    if (units != wanted.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < units && same; ++k) {
      const auto a = entry[k], b = wanted[k];
      if (a < 0x80 && b < 0x80)
        same = ascii_lower(static_cast<char>(a)) ==
               ascii_lower(static_cast<char>(b));
      else
        same = a == b;
    }
    if (!same) continue;
    const std::size_t beside_units = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(beside_length, 0)),
        beside.size() - 1);
    return listing_text(beside.data(), beside_units);
  }
}

// The listings' calls, on the platform's path.
SQLRETURN list_data_sources(SQLHENV env, SQLUSMALLINT direction,
                            list_unit* name, SQLSMALLINT room,
                            SQLSMALLINT* length, list_unit* beside,
                            SQLSMALLINT beside_room,
                            SQLSMALLINT* beside_length) {
#if DUDIV_ODBC_NARROW_CALLS
  return SQLDataSources(env, direction, name, room, length, beside, beside_room,
                        beside_length);
#else
  return SQLDataSourcesW(env, direction, name, room, length, beside,
                         beside_room, beside_length);
#endif
}

SQLRETURN list_drivers(SQLHENV env, SQLUSMALLINT direction, list_unit* name,
                       SQLSMALLINT room, SQLSMALLINT* length, list_unit* beside,
                       SQLSMALLINT beside_room, SQLSMALLINT* beside_length) {
#if DUDIV_ODBC_NARROW_CALLS
  return SQLDrivers(env, direction, name, room, length, beside, beside_room,
                    beside_length);
#else
  return SQLDriversW(env, direction, name, room, length, beside, beside_room,
                     beside_length);
#endif
}

// The driver a data source name uses, as the driver manager lists it.
std::optional<std::string> dsn_driver_in(SQLHENV env, std::string_view name) {
  return listed(name, [env](auto... arguments) {
    return list_data_sources(env, arguments...);
  });
}

bool dsn_known_in(SQLHENV env, std::string_view name) {
  return dsn_driver_in(env, name).has_value();
}

// The attributes of an installed driver.
std::optional<std::string> driver_attributes_in(SQLHENV env,
                                                std::string_view name) {
  return listed(name, [env](auto... arguments) {
    return list_drivers(env, arguments...);
  });
}

bool driver_known_in(SQLHENV env, std::string_view name) {
  return driver_attributes_in(env, name).has_value();
}

// The value of `key` (ASCII, any case) among a driver's attributes; "" when
// it has none.
std::string attribute(const std::string& attributes, std::string_view key) {
  std::size_t begin = 0;
  while (begin < attributes.size()) {
    std::size_t end = attributes.find('\0', begin);
    if (end == std::string::npos) end = attributes.size();
    const std::string_view pair =
        std::string_view(attributes).substr(begin, end - begin);
    if (pair.size() > key.size() && pair[key.size()] == '=' &&
        lower(pair.substr(0, key.size())) == lower(key))
      return std::string(pair.substr(key.size() + 1));
    begin = end + 1;
  }
  return std::string();
}

// What names the library of a driver the driver manager loads: its
// registration's Driver64= (which unixODBC reads first on 64-bit systems)
// or Driver=; for a driver that is not registered, `own` (the value a data
// source gives, or the driver's name).
std::string library_value_in(SQLHENV env, std::string_view driver,
                             const std::string& own) {
  const std::optional<std::string> attributes =
      driver_attributes_in(env, driver);
  if (!attributes) return own;
  std::string value = attribute(*attributes, "Driver64");
  return value.empty() ? attribute(*attributes, "Driver") : value;
}

// The kind of the driver named `driver` (a registered name, or a library
// path as a data source may give it): by its name, else by the library its
// registration names.
driver_kind driver_kind_in(SQLHENV env, std::string_view driver) {
  driver_kind kind = driver_kind_of(driver);
  if (kind != driver_kind::other) return kind;
  const std::string library = library_value_in(env, driver, std::string());
  return library.empty() ? kind : driver_kind_of(library);
}

#if DUDIV_ODBC_NARROW_CALLS
// Whether a connection through `driver` (server text) takes the wide calls,
// by the library unixODBC will load for it (odbc_driver_file.h); `own` is
// what names it when it is not registered. Throws odbc_error naming the
// driver when that cannot be told.
bool takes_wide_calls(SQLHENV env, const std::string& driver,
                      const std::string& own) {
  const std::string value = library_value_in(env, driver, own);
  const std::string folder = odbc_module_folder();
  const std::string file = odbc_library_file(value, folder);
  if (file.empty()) {
    throw odbc_error(
        "IM003", 0,
        "the driver \"" + driver + "\" cannot be used: " +
            (value.empty()
                 ? std::string("its registration names no library")
                 : "no library " + server_text_of_utf8(value) +
                       " is found, neither by the dynamic loader nor in " +
                       (folder.empty() ? std::string("the driver manager's "
                                                     "module folder")
                                       : server_text_of_utf8(folder))) +
            ", so which calls it takes cannot be told");
  }
  return odbc_library_is_wide(driver, file);
}

bool ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
#endif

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
    const std::optional<std::string> dsn_driver =
        dsn_driver_in(env.get(), data_source);
    *name = dsn_driver ? listed_name(*dsn_driver) : odbc_server_driver();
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

namespace {

// FreeTDS does not bound a login: its time-out starts again with every
// byte the server sends, so a server (or a device between) that drips its
// answer holds the login, and the workflow, for ever. Its login runs on a
// thread of its own; the caller waits the login time-out and kLoginGrace
// seconds more, and a login still running then is left to end by itself,
// on the connection's own handles, which it frees when the driver returns.
constexpr unsigned long kLoginGrace = 5;

// A login left running holds a thread and a connection of the server's
// process, which runs for weeks. So while one to a server still runs, a new
// login to it fails at once, and no more than kMostLeftLogins run in all:
// a server that drips holds one thread and one connection, not one per
// call.
constexpr std::size_t kMostLeftLogins = 4;

// The logins left running, by server, for every thread of the process.
struct left_logins {
  std::mutex mutex;
  std::map<std::string, std::size_t> by_server;
  std::size_t count = 0;

  static left_logins& get() {
    static left_logins logins;
    return logins;
  }
};

// What a login on a thread of its own holds: its copy of the plan and the
// credentials, wiped as soon as the driver returns. `finished` and `left`
// are guarded by left_logins' mutex.
struct login_attempt {
  std::promise<SQLRETURN> done;
  odbc_connection_plan plan;
  odbc_login login;
  std::string server;  // the key in left_logins
  bool finished = false;
  bool left = false;

  void wipe() {
    wipe_text(&plan.text);
    wipe_text(&login.password);
    wipe_text(&login.user_id);
  }
  ~login_attempt() { wipe(); }
};

}  // namespace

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
  // Chosen by the driver's library before anything connects; every text
  // of the connection goes through it.
  std::unique_ptr<odbc_text_encoder> text;
  std::string driver;
  std::string driver_version;
  std::string dbms_name;
  unsigned long query_timeout = kDefaultQueryTimeout;
  // execute() runs every statement of a transfer on this one handle: a
  // handle per insert costs the driver more than the insert's own work.
  std::unique_ptr<handle> insert_statement;

  static void log_in_bounded(const std::shared_ptr<impl>& shared,
                             const odbc_connection_plan& plan,
                             const odbc_login& login, const std::string& driver,
                             unsigned long login_timeout);

  // Reads the handle's diagnostics on the path its texts take.
  [[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h,
                         std::string_view fallback) const {
    throw odbc_diagnose(type, h, hide, fallback, !text || text->wide());
  }

  // The driver's login as the plan says; the encoder wipes every copy of
  // a credential it makes.
  SQLRETURN log_in(const odbc_connection_plan& plan, const odbc_login& login) {
    return plan.sqlconnect ? text->connect(dbc.get(), plan.dsn, login.user_id,
                                           login.password)
                           : text->driver_connect(dbc.get(), plan.text);
  }

  // What follows the login's return `rc`.
  void logged_in(SQLRETURN rc, const odbc_connection_plan& plan) {
    if (!odbc_ok(rc)) fail(SQL_HANDLE_DBC, dbc.get(), "the connection failed");
    connected = true;
    if (!plan.catalog.empty()) set_catalog(plan.catalog);
  }

  void connect(const odbc_connection_plan& plan, const odbc_login& login) {
    logged_in(log_in(plan, login), plan);
  }

  // A text of SQLGetInfo (SQL_DRIVER_NAME, SQL_DRIVER_VER, SQL_DBMS_NAME), on
  // the connection's path.
  std::string info_text(SQLUSMALLINT info) const {
#if DUDIV_ODBC_NARROW_CALLS
    if (!text->wide()) {
      SQLCHAR name[256] = {};
      SQLSMALLINT length = 0;
      if (!odbc_ok(SQLGetInfo(dbc.get(), info, name, sizeof name, &length)))
        return std::string();
      return std::string(
          reinterpret_cast<const char*>(name),
          std::min<std::size_t>(
              static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
              sizeof name - 1));
    }
#endif
    SQLWCHAR name[256] = {};
    SQLSMALLINT bytes = 0;
    if (!odbc_ok(SQLGetInfoW(dbc.get(), info, name, sizeof name, &bytes)))
      return std::string();
    std::string out;
    const std::size_t units = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(bytes, 0)) /
            sizeof(SQLWCHAR),
        sizeof name / sizeof *name - 1);
    for (std::size_t k = 0; k < units; ++k)
      out.push_back(name[k] < 0x80 ? static_cast<char>(name[k]) : '?');
    return out;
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

// The login of a FreeTDS connection: on a thread of its own, given up
// after the login time-out and kLoginGrace seconds, and refused at once
// while an earlier one to the same server is still running.
void odbc_connection::impl::log_in_bounded(const std::shared_ptr<impl>& shared,
                                           const odbc_connection_plan& plan,
                                           const odbc_login& login,
                                           const std::string& driver,
                                           unsigned long login_timeout) {
  left_logins& left = left_logins::get();
  auto attempt = std::make_shared<login_attempt>();
  attempt->server = lower(driver) + '\n' + lower(login.data_source);
  {
    std::lock_guard<std::mutex> lock(left.mutex);
    auto running = left.by_server.find(attempt->server);
    if (running != left.by_server.end() && running->second > 0) {
      throw odbc_error("08001", 0,
                       "no login was started: an earlier login to this "
                       "server is still running, left after its time-out "
                       "(the server answers too slowly or not at all)");
    }
    if (left.count >= kMostLeftLogins) {
      throw odbc_error("08001", 0,
                       "no login was started: " + std::to_string(left.count) +
                           " earlier logins are still running, left after "
                           "their time-outs");
    }
  }
  attempt->plan = plan;
  attempt->login = login;
  std::future<SQLRETURN> returned = attempt->done.get_future();
  std::thread([held = shared, attempt]() mutable {
    std::exception_ptr failure;
    SQLRETURN rc = SQL_ERROR;
    locale_guard thread_locale;
    try {
      rc = held->log_in(attempt->plan, attempt->login);
    } catch (...) {
      failure = std::current_exception();
    }
    attempt->wipe();
    left_logins& left = left_logins::get();
    bool was_left = false;
    {
      std::lock_guard<std::mutex> lock(left.mutex);
      attempt->finished = true;
      was_left = attempt->left;
      if (was_left) {
        if (--left.by_server[attempt->server] == 0)
          left.by_server.erase(attempt->server);
        --left.count;
      }
    }
    if (!was_left) {
      if (failure)
        attempt->done.set_exception(failure);
      else
        attempt->done.set_value(rc);
      return;
    }
    // Nobody waits: the connection, if made, is closed as its handles go.
    if (!failure && odbc_ok(rc)) held->connected = true;
    held.reset();
  }).detach();

  if (returned.wait_for(std::chrono::seconds(login_timeout + kLoginGrace)) !=
      std::future_status::ready) {
    std::lock_guard<std::mutex> lock(left.mutex);
    if (!attempt->finished) {
      attempt->left = true;
      ++left.by_server[attempt->server];
      ++left.count;
      // Nothing reads this connection's messages any more.
      shared->hide.clear();
      throw odbc_error("HYT00", 0,
                       "the login did not end within its time-out; the driver "
                       "is left to end it");
    }
  }
  shared->logged_in(returned.get(), plan);
}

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

  // The driver's kind decides how each value travels (odbc_driver.h), its
  // library the form of every text, the connection's included
  // (odbc_driver_file.h, odbc_text.h).
  const std::optional<std::string> dsn_driver =
      dsn_driver_in(d.env.get(), login.data_source);
  const std::string driver =
      dsn_driver ? listed_name(*dsn_driver) : odbc_server_driver();
  const driver_kind kind = driver_kind_in(d.env.get(), driver);
  d.kind = kind;
#if DUDIV_ODBC_NARROW_CALLS
  std::string own;
  if (dsn_driver)
    own = *dsn_driver;
  else if (!text::server_to_utf8(driver, &own))
    own = driver;
  const bool wide = takes_wide_calls(d.env.get(), driver, own);
  // unixODBC looks a data source up by the bytes of its name, which it makes
  // of a wide call's text one byte per unit.
  if (dsn_driver && wide && !ascii(login.data_source)) {
    throw odbc_config_error(
        0, std::string("DuDivDbInfo value 0 is a data source name beyond "
                       "ASCII, which unixODBC cannot find for the wide calls "
                       "of the ") +
               driver_kind_name(kind) + " driver");
  }
#else
  const bool wide = true;
#endif
  d.text = odbc_text_encoder_for(wide);
  odbc_plan_options options;
  options.busy_timeout = d.query_timeout;
  options.create_database = create_database;
  options.utf8_text = !wide;
  odbc_connection_plan plan =
      plan_connection(login, dsn_driver.has_value(), kind, driver, options);
  struct plan_wiper {
    odbc_connection_plan& plan;
    ~plan_wiper() { wipe_text(&plan.text); }
  } wipe_plan{plan};
  if (kind == driver_kind::freetds)
    impl::log_in_bounded(impl_, plan, login, driver, login_timeout);
  else
    d.connect(plan, login);

  d.driver = d.info_text(SQL_DRIVER_NAME);
  d.driver_version = d.info_text(SQL_DRIVER_VER);
  d.dbms_name = d.info_text(SQL_DBMS_NAME);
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

const std::string& odbc_connection::driver_version() const {
  return impl_->driver_version;
}

const std::string& odbc_connection::dbms_name() const {
  return impl_->dbms_name;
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
