#include "staging/odbc.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "names/names.h"
#include "platform/odbc_headers.h"
#include "platform/platform.h"
#include "staging/odbc_bounded_login.h"
#include "staging/odbc_call.h"
#include "staging/odbc_diagnostics.h"
#include "staging/odbc_driver.h"
#include "staging/odbc_driver_file.h"
#include "staging/odbc_secrets.h"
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
SQLRETURN set_integer_attribute(const odbc_door& door, SQLHDBC dbc,
                                SQLINTEGER attribute, const char* name,
                                std::uintptr_t value) {
  const SQLPOINTER pointer = reinterpret_cast<SQLPOINTER>(value);
#if DUDIV_ODBC_NARROW_CALLS
  const char* call = "SQLSetConnectAttr";
  auto run = [&] { return SQLSetConnectAttr(dbc, attribute, pointer, 0); };
#else
  const char* call = "SQLSetConnectAttrW";
  auto run = [&] { return SQLSetConnectAttrW(dbc, attribute, pointer, 0); };
#endif
  return door.call(call, SQL_HANDLE_DBC, dbc, run, [&](odbc_call_args& a) {
    a.handle(dbc)
        .constant(name)
        .number(static_cast<long long>(value))
        .number(0);
  });
}

SQLRETURN set_integer_statement_attribute(const odbc_door& door, SQLHSTMT stmt,
                                          SQLINTEGER attribute,
                                          const char* name,
                                          std::uintptr_t value) {
  const SQLPOINTER pointer = reinterpret_cast<SQLPOINTER>(value);
#if DUDIV_ODBC_NARROW_CALLS
  const char* call = "SQLSetStmtAttr";
  auto run = [&] { return SQLSetStmtAttr(stmt, attribute, pointer, 0); };
#else
  const char* call = "SQLSetStmtAttrW";
  auto run = [&] { return SQLSetStmtAttrW(stmt, attribute, pointer, 0); };
#endif
  return door.call(call, SQL_HANDLE_STMT, stmt, run, [&](odbc_call_args& a) {
    a.handle(stmt)
        .constant(name)
        .number(static_cast<long long>(value))
        .number(0);
  });
}

const char* handle_type_name(SQLSMALLINT type) {
  return type == SQL_HANDLE_ENV   ? "SQL_HANDLE_ENV"
         : type == SQL_HANDLE_DBC ? "SQL_HANDLE_DBC"
                                  : "SQL_HANDLE_STMT";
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
  handle(const odbc_door& door, SQLSMALLINT type, SQLHANDLE parent)
      : door_(door), type_(type) {
    const SQLSMALLINT parent_type =
        type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
    const SQLRETURN rc = door_.call(
        "SQLAllocHandle", parent_type, parent,
        [&] { return SQLAllocHandle(type, parent, &handle_); },
        [&](odbc_call_args& a) {
          a.constant(handle_type_name(type)).handle(parent).handle(handle_);
        });
    if (!odbc_ok(rc)) handle_ = SQL_NULL_HANDLE;
  }
  ~handle() {
    if (handle_ == SQL_NULL_HANDLE) return;
    door_.call(
        "SQLFreeHandle", type_, SQL_NULL_HANDLE,
        [&] { return SQLFreeHandle(type_, handle_); },
        [&](odbc_call_args& a) {
          a.constant(handle_type_name(type_)).handle(handle_);
        });
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

 private:
  const odbc_door& door_;
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// An ODBC 3 environment; `door` outlives it.
class environment {
 public:
  explicit environment(const odbc_door& door)
      : door_(door), env_(door, SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
    if (!env_) throw odbc_error("HY001", 0, "no ODBC environment");
    SQLRETURN rc = door.call(
        "SQLSetEnvAttr", SQL_HANDLE_ENV, env_.get(),
        [&] {
          return SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                               reinterpret_cast<SQLPOINTER>(
                                   static_cast<std::uintptr_t>(SQL_OV_ODBC3)),
                               0);
        },
        [&](odbc_call_args& a) {
          a.handle(env_.get())
              .constant("SQL_ATTR_ODBC_VERSION")
              .constant("SQL_OV_ODBC3")
              .number(0);
        });
    if (!odbc_ok(rc))
      throw odbc_diagnose(door, SQL_HANDLE_ENV, env_.get(), odbc_secrets(),
                          "ODBC 3 is not available");
  }
  SQLHENV get() const { return env_.get(); }
  const odbc_door& door() const { return door_; }

 private:
  const odbc_door& door_;
  handle env_;
};

// What the functions that ask the driver manager alone (no connection)
// call through: their own trace, no credentials.
struct manager_session {
  odbc_door door{odbc_trace_open(), nullptr};
  environment env{door};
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
template <typename... A>
SQLRETURN list_data_sources(const environment& env, SQLUSMALLINT direction,
                            A... more) {
#if DUDIV_ODBC_NARROW_CALLS
  const char* name = "SQLDataSources";
  auto run = [&] { return SQLDataSources(env.get(), direction, more...); };
#else
  const char* name = "SQLDataSourcesW";
  auto run = [&] { return SQLDataSourcesW(env.get(), direction, more...); };
#endif
  return env.door().call(
      name, SQL_HANDLE_ENV, env.get(), run, [&](odbc_call_args& a) {
        a.handle(env.get()).constant(direction == SQL_FETCH_FIRST
                                         ? "SQL_FETCH_FIRST"
                                         : "SQL_FETCH_NEXT");
      });
}

template <typename... A>
SQLRETURN list_drivers(const environment& env, SQLUSMALLINT direction,
                       A... more) {
#if DUDIV_ODBC_NARROW_CALLS
  const char* name = "SQLDrivers";
  auto run = [&] { return SQLDrivers(env.get(), direction, more...); };
#else
  const char* name = "SQLDriversW";
  auto run = [&] { return SQLDriversW(env.get(), direction, more...); };
#endif
  return env.door().call(
      name, SQL_HANDLE_ENV, env.get(), run, [&](odbc_call_args& a) {
        a.handle(env.get()).constant(direction == SQL_FETCH_FIRST
                                         ? "SQL_FETCH_FIRST"
                                         : "SQL_FETCH_NEXT");
      });
}

// The driver a data source name uses, as the driver manager lists it.
std::optional<std::string> dsn_driver_in(const environment& env,
                                         std::string_view name) {
  return listed(name, [&env](auto... arguments) {
    return list_data_sources(env, arguments...);
  });
}

// The attributes of an installed driver.
std::optional<std::string> driver_attributes_in(const environment& env,
                                                std::string_view name) {
  return listed(name, [&env](auto... arguments) {
    return list_drivers(env, arguments...);
  });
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

#if DUDIV_ODBC_NARROW_CALLS
// Whether a connection through `driver` takes the wide calls, by the
// library unixODBC will load for it (odbc_driver_file.h). Throws odbc_error
// naming the driver when that cannot be told.
bool takes_wide_calls(const std::string& driver, const std::string& value) {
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

// The driver a connection to a data source goes through, as the driver
// manager knows it.
struct resolved_driver {
  std::string name;  // its registered name, server text
  bool from_dsn = false;
  driver_kind kind = driver_kind::other;
  // What names its library (odbc_driver_file.h): its registration's
  // Driver64= or Driver=, else its own value.
  std::string library;
};

// The one resolution of a data source's driver: the data source name's
// driver, else the server driver (DUDIV_ODBC_DRIVER); its kind by its
// name, else by the library its registration names.
resolved_driver resolve_driver(const environment& env,
                               std::string_view data_source) {
  resolved_driver driver;
  const std::optional<std::string> dsn_driver = dsn_driver_in(env, data_source);
  driver.from_dsn = dsn_driver.has_value();
  driver.name = dsn_driver ? listed_name(*dsn_driver) : odbc_server_driver();
  std::string own;
  if (dsn_driver)
    own = *dsn_driver;
  else if (!text::server_to_utf8(driver.name, &own))
    own = driver.name;
  const std::optional<std::string> attributes =
      driver_attributes_in(env, driver.name);
  driver.library = own;
  if (attributes) {
    std::string value = attribute(*attributes, "Driver64");
    driver.library = value.empty() ? attribute(*attributes, "Driver") : value;
  }
  driver.kind = driver_kind_of(driver.name);
  if (driver.kind == driver_kind::other && attributes)
    driver.kind = driver_kind_of(driver.library);
  return driver;
}

// Copies of a login and its plan for a login's own thread, wiped as soon
// as they go.
struct login_copy {
  odbc_connection_plan plan;
  odbc_login login;
  ~login_copy() {
    wipe_text(&plan.text);
    wipe_text(&login.password);
    wipe_text(&login.user_id);
  }
};

}  // namespace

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
    manager_session session;
    resolved_driver driver = resolve_driver(session.env, data_source);
    *name = std::move(driver.name);
    return driver.kind;
  } catch (const odbc_error&) {
    *name = odbc_server_driver();
    return driver_kind_of(*name);
  }
}

bool odbc_dsn_known(std::string_view name) {
  try {
    manager_session session;
    return dsn_driver_in(session.env, name).has_value();
  } catch (const odbc_error&) {
    return false;
  }
}

bool odbc_driver_known(std::string_view name) {
  try {
    manager_session session;
    return driver_attributes_in(session.env, name).has_value();
  } catch (const odbc_error&) {
    return false;
  }
}

struct odbc_connection::impl {
  explicit impl(const odbc_login& login)
      : hide(login),
        door(odbc_trace_open(), &hide),
        env(door),
        dbc(door, SQL_HANDLE_DBC, env.get()) {}
  ~impl() {
    // A statement handle goes before its connection.
    insert_statement.reset();
    if (connected) disconnect();
  }
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;

  // The members every call goes through go last.
  odbc_secrets hide;
  odbc_door door;
  environment env;
  handle dbc;
  bool connected = false;
  // A transaction that could not be ended: nothing more may run here.
  bool unusable = false;
  std::optional<batching> batch_kind;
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

  // Reads the handle's diagnostics on the path its texts take.
  [[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE h,
                         std::string_view fallback) const {
    throw odbc_diagnose(door, type, h, hide, fallback);
  }

  SQLRETURN disconnect() {
    return door.call(
        "SQLDisconnect", SQL_HANDLE_DBC, dbc.get(),
        [&] { return SQLDisconnect(dbc.get()); },
        [&](odbc_call_args& a) { a.handle(dbc.get()); });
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

  // The FreeTDS login, on a thread of its own (odbc_bounded_login.h). A
  // login left running keeps the connection, which it closes as its
  // handles go.
  static void log_in_bounded(const std::shared_ptr<impl>& shared,
                             const odbc_connection_plan& plan,
                             const odbc_login& login, const std::string& name,
                             unsigned long login_timeout) {
    auto copy = std::make_shared<login_copy>();
    copy->plan = plan;
    copy->login = login;
    const SQLRETURN rc = odbc_bounded_login(
        lower(name) + '\n' + lower(login.data_source), login_timeout,
        [held = shared, copy]() mutable {
          locale_guard thread_locale;
          const SQLRETURN returned = held->log_in(copy->plan, copy->login);
          copy.reset();
          return returned;
        },
        [&shared] {
          // Nothing reads this connection's messages any more, but for
          // its trace.
          if (!shared->door.tracing()) shared->hide.clear();
        },
        [held = shared](SQLRETURN returned) mutable {
          if (odbc_ok(returned)) held->connected = true;
          held.reset();
        });
    shared->logged_in(rc, plan);
  }

  // A text of SQLGetInfo (SQL_DRIVER_NAME, SQL_DRIVER_VER, SQL_DBMS_NAME), on
  // the connection's path.
  std::string info_text(SQLUSMALLINT info, const char* info_name) const {
    auto describe = [&](SQLSMALLINT room, const SQLSMALLINT& length) {
      return [&, room](odbc_call_args& a) {
        a.handle(dbc.get()).constant(info_name).number(room).number(length);
      };
    };
#if DUDIV_ODBC_NARROW_CALLS
    if (!text->wide()) {
      SQLCHAR name[256] = {};
      SQLSMALLINT length = 0;
      if (!odbc_ok(door.call(
              "SQLGetInfo", SQL_HANDLE_DBC, dbc.get(),
              [&] {
                return SQLGetInfo(dbc.get(), info, name, sizeof name, &length);
              },
              describe(sizeof name, length))))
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
    if (!odbc_ok(door.call(
            "SQLGetInfoW", SQL_HANDLE_DBC, dbc.get(),
            [&] {
              return SQLGetInfoW(dbc.get(), info, name, sizeof name, &bytes);
            },
            describe(sizeof name, bytes))))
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

  // A bit mask of SQLGetInfo (SQL_BATCH_SUPPORT, SQL_BATCH_ROW_COUNT); 0
  // when the driver does not answer.
  SQLUINTEGER info_mask(SQLUSMALLINT info, const char* info_name) const {
    SQLUINTEGER mask = 0;
    auto run = [&] {
#if DUDIV_ODBC_NARROW_CALLS
      if (!text->wide())
        return SQLGetInfo(dbc.get(), info, &mask, sizeof mask, nullptr);
#endif
      return SQLGetInfoW(dbc.get(), info, &mask, sizeof mask, nullptr);
    };
    const char* call = text->wide() ? "SQLGetInfoW" : "SQLGetInfo";
    if (!odbc_ok(door.call(call, SQL_HANDLE_DBC, dbc.get(), run,
                           [&](odbc_call_args& a) {
                             a.handle(dbc.get()).constant(info_name).number(
                                 static_cast<long long>(mask));
                           })))
      return 0;
    return mask;
  }

  batching decide_batching() const {
    const SQLUINTEGER support =
        info_mask(SQL_BATCH_SUPPORT, "SQL_BATCH_SUPPORT");
    const SQLUINTEGER counts =
        info_mask(SQL_BATCH_ROW_COUNT, "SQL_BATCH_ROW_COUNT");
    const bool counted = (support & SQL_BS_ROW_COUNT_EXPLICIT) != 0 &&
                         (counts & SQL_BRC_EXPLICIT) != 0 &&
                         (counts & SQL_BRC_ROLLED_UP) == 0;
    if (!counted) return batching::none;
    if (dbms_name == "Microsoft SQL Server") return batching::each_answered;
    if (dbms_name == "PostgreSQL") return batching::all_or_nothing;
    return batching::none;
  }

  SQLRETURN more_results(const handle& stmt) const {
    return door.call(
        "SQLMoreResults", SQL_HANDLE_STMT, stmt.get(),
        [&] { return SQLMoreResults(stmt.get()); },
        [&](odbc_call_args& a) { a.handle(stmt.get()); });
  }

  SQLRETURN end_transaction(SQLSMALLINT how, const char* how_name) const {
    return door.call(
        "SQLEndTran", SQL_HANDLE_DBC, dbc.get(),
        [&] { return SQLEndTran(SQL_HANDLE_DBC, dbc.get(), how); },
        [&](odbc_call_args& a) {
          a.constant("SQL_HANDLE_DBC").handle(dbc.get()).constant(how_name);
        });
  }

  // Whether the driver says the connection is gone
  // (SQL_ATTR_CONNECTION_DEAD); a driver that does not say is taken at its
  // other words.
  bool connection_dead() const {
    SQLUINTEGER dead = SQL_CD_FALSE;
#if DUDIV_ODBC_NARROW_CALLS
    const char* call = "SQLGetConnectAttr";
    auto run = [&] {
      return SQLGetConnectAttr(dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0,
                               nullptr);
    };
#else
    const char* call = "SQLGetConnectAttrW";
    auto run = [&] {
      return SQLGetConnectAttrW(dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0,
                                nullptr);
    };
#endif
    const SQLRETURN rc =
        door.call(call, SQL_HANDLE_DBC, dbc.get(), run, [&](odbc_call_args& a) {
          a.handle(dbc.get())
              .constant("SQL_ATTR_CONNECTION_DEAD")
              .number(static_cast<long long>(dead));
        });
    return odbc_ok(rc) && dead == SQL_CD_TRUE;
  }

  // A statement's diagnostics; on a connection the driver says is gone,
  // under 08S01 whatever state the driver gave the record (FreeTDS
  // reports a server lost in the middle of a batch as a warning, 01000).
  odbc_error statement_error(const handle& stmt) const {
    odbc_error e = odbc_diagnose(door, SQL_HANDLE_STMT, stmt.get(), hide,
                                 "the statement failed");
    if (odbc_exchange_lost(e.sqlstate()) || !connection_dead()) return e;
    return odbc_error("08S01", e.native(), e.message());
  }

  void check_usable() const {
    if (unusable)
      throw odbc_error("08003", 0,
                       "the connection is not usable: a transaction on it "
                       "could not be ended");
  }

  // Whatever a statement left open (a result set, a failed cursor, answers
  // not read) is closed before the next one runs on the handle.
  struct cursor_closer {
    const impl& d;
    const handle& stmt;
    ~cursor_closer() { d.close_cursor(stmt); }
  };

  const handle& insert_handle() {
    if (!insert_statement) insert_statement = statement();
    return *insert_statement;
  }

  // The catalog as the attribute SQL Server drivers take it: no text of the
  // connection parses it.
  void set_catalog(const std::string& catalog) {
    if (!odbc_ok(text->set_catalog(dbc.get(), catalog)))
      fail(SQL_HANDLE_DBC, dbc.get(), "the catalog is refused");
  }

  // A statement handle with the statement time-out set.
  std::unique_ptr<handle> statement() const {
    auto stmt = std::make_unique<handle>(door, SQL_HANDLE_STMT, dbc.get());
    if (!*stmt) fail(SQL_HANDLE_DBC, dbc.get(), "no statement handle");
    // A driver that cannot time statements out still runs them.
    set_integer_statement_attribute(door, stmt->get(), SQL_ATTR_QUERY_TIMEOUT,
                                    "SQL_ATTR_QUERY_TIMEOUT", query_timeout);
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

  SQLRETURN fetch(const handle& stmt) const {
    return door.call(
        "SQLFetch", SQL_HANDLE_STMT, stmt.get(),
        [&] { return SQLFetch(stmt.get()); },
        [&](odbc_call_args& a) { a.handle(stmt.get()); });
  }

  SQLRETURN result_columns(const handle& stmt, SQLSMALLINT* count) const {
    return door.call(
        "SQLNumResultCols", SQL_HANDLE_STMT, stmt.get(),
        [&] { return SQLNumResultCols(stmt.get(), count); },
        [&](odbc_call_args& a) { a.handle(stmt.get()).number(*count); });
  }

  void close_cursor(const handle& stmt) const {
    door.call(
        "SQLFreeStmt", SQL_HANDLE_STMT, stmt.get(),
        [&] { return SQLFreeStmt(stmt.get(), SQL_CLOSE); },
        [&](odbc_call_args& a) { a.handle(stmt.get()).constant("SQL_CLOSE"); });
  }

  std::vector<odbc_row> fetch_all(const handle& stmt, SQLSMALLINT count) const {
    std::vector<odbc_row> rows;
    for (;;) {
      SQLRETURN rc = fetch(stmt);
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
    if (!odbc_ok(result_columns(*stmt, &count)) || count < 6)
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
  set_integer_attribute(d.door, d.dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                        "SQL_ATTR_LOGIN_TIMEOUT", login_timeout);

  // The driver's kind decides how each value travels (odbc_driver.h), its
  // library the form of every text, the connection's included
  // (odbc_driver_file.h, odbc_text.h).
  const resolved_driver driver = resolve_driver(d.env, login.data_source);
  const driver_kind kind = driver.kind;
  d.kind = kind;
#if DUDIV_ODBC_NARROW_CALLS
  const bool wide = takes_wide_calls(driver.name, driver.library);
  // unixODBC looks a data source up by the bytes of its name, which it makes
  // of a wide call's text one byte per unit.
  if (driver.from_dsn && wide && !ascii(login.data_source)) {
    throw odbc_config_error(
        0, std::string("DuDivDbInfo value 0 is a data source name beyond "
                       "ASCII, which unixODBC cannot find for the wide calls "
                       "of the ") +
               driver_kind_name(kind) + " driver");
  }
#else
  const bool wide = true;
#endif
  d.door.set_wide(wide);
  d.text = odbc_text_encoder_for(wide, &d.door);
  odbc_plan_options options;
  options.busy_timeout = d.query_timeout;
  options.create_database = create_database;
  options.utf8_text = !wide;
  odbc_connection_plan plan =
      plan_connection(login, driver.from_dsn, kind, driver.name, options);
  struct plan_wiper {
    odbc_connection_plan& plan;
    ~plan_wiper() { wipe_text(&plan.text); }
  } wipe_plan{plan};
  if (kind == driver_kind::freetds)
    impl::log_in_bounded(impl_, plan, login, driver.name, login_timeout);
  else
    d.connect(plan, login);

  d.driver = d.info_text(SQL_DRIVER_NAME, "SQL_DRIVER_NAME");
  d.driver_version = d.info_text(SQL_DRIVER_VER, "SQL_DRIVER_VER");
  d.dbms_name = d.info_text(SQL_DBMS_NAME, "SQL_DBMS_NAME");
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
  SQLRETURN rc =
      set_integer_attribute(d.door, d.dbc.get(), SQL_ATTR_AUTOCOMMIT,
                            "SQL_ATTR_AUTOCOMMIT", SQL_AUTOCOMMIT_ON);
  if (!odbc_ok(rc))
    d.fail(SQL_HANDLE_DBC, d.dbc.get(), "autocommit is refused");
}

odbc_connection::~odbc_connection() {
  locale_guard locale;
  impl_.reset();
}

namespace {

// Results read past a batch's statements before the rest is closed with
// the cursor: a driver may answer for ever (FreeTDS after a lost
// connection).
constexpr std::size_t kResultsBeyondBatch = 64;

// One batch of several statements: each complete, so a separator between
// them changes nothing a statement means.
std::string joined(const std::vector<std::string_view>& statements) {
  std::size_t size = 0;
  for (std::string_view sql : statements) size += sql.size() + 2;
  std::string batch;
  batch.reserve(size);
  for (std::string_view sql : statements) {
    if (!batch.empty()) batch += ";\n";
    batch.append(sql);
  }
  return batch;
}

}  // namespace

bool odbc_exchange_lost(std::string_view sqlstate) {
  return sqlstate.substr(0, 2) == "08" || sqlstate == "HYT00" ||
         sqlstate == "HYT01" || sqlstate == "HY008";
}

void odbc_connection::execute(std::string_view sql) {
  locale_guard locale;
  impl_->check_usable();
  const handle& stmt = impl_->insert_handle();
  impl::cursor_closer close_after{*impl_, stmt};
  impl_->run(stmt, sql);
}

batching odbc_connection::batch_kind() {
  locale_guard locale;
  if (!impl_->batch_kind) impl_->batch_kind = impl_->decide_batching();
  return *impl_->batch_kind;
}

batch_outcome odbc_connection::execute_batch(
    const std::vector<std::string_view>& statements) {
  locale_guard locale;
  impl& d = *impl_;
  batch_outcome out;
  try {
    d.check_usable();
  } catch (const odbc_error& e) {
    out.lost = e;
    return out;
  }
  const handle& stmt = d.insert_handle();
  impl::cursor_closer close_after{d, stmt};
  const std::size_t most = statements.size() + kResultsBeyondBatch;
  SQLRETURN rc = d.text->execute(stmt.get(), joined(statements));
  for (std::size_t read = 0; rc != SQL_NO_DATA && read < most; ++read) {
    // An answer that comes with words of its own may be the driver's news
    // that the connection went while it waited: no statement's answer.
    std::optional<odbc_error> error;
    if (rc != SQL_SUCCESS) error = d.statement_error(stmt);
    if (error && odbc_exchange_lost(error->sqlstate())) {
      out.lost = std::move(error);
      break;
    }
    if (odbc_ok(rc)) {
      SQLSMALLINT columns = 0;
      if (!odbc_ok(d.result_columns(stmt, &columns))) columns = 0;
      if (columns == 0 && out.answers.size() < statements.size())
        out.answers.push_back({true, {}, {}});
    } else if (out.answers.size() < statements.size()) {
      out.answers.push_back({false, error->sqlstate(), error->message()});
    }
    rc = d.more_results(stmt);
  }
  return out;
}

void odbc_connection::execute_all_or_nothing(
    const std::vector<std::string_view>& statements) {
  locale_guard locale;
  impl& d = *impl_;
  d.check_usable();
  if (!odbc_ok(set_integer_attribute(d.door, d.dbc.get(), SQL_ATTR_AUTOCOMMIT,
                                     "SQL_ATTR_AUTOCOMMIT",
                                     SQL_AUTOCOMMIT_OFF)))
    d.fail(SQL_HANDLE_DBC, d.dbc.get(), "a transaction could not begin");
  // Rolls back unless committed, and turns autocommit on again on every
  // way out.
  struct transaction {
    impl& d;
    bool committed = false;
    ~transaction() {
      if (!committed) d.end_transaction(SQL_ROLLBACK, "SQL_ROLLBACK");
      if (!odbc_ok(
              set_integer_attribute(d.door, d.dbc.get(), SQL_ATTR_AUTOCOMMIT,
                                    "SQL_ATTR_AUTOCOMMIT", SQL_AUTOCOMMIT_ON)))
        d.unusable = true;
    }
  } open{d};
  {
    const handle& stmt = d.insert_handle();
    impl::cursor_closer close_after{d, stmt};
    SQLRETURN rc = d.text->execute(stmt.get(), joined(statements));
    for (std::size_t read = 0;
         rc != SQL_NO_DATA && read < statements.size() + kResultsBeyondBatch;
         ++read) {
      if (!odbc_ok(rc)) throw d.statement_error(stmt);
      rc = d.more_results(stmt);
    }
  }
  if (!odbc_ok(d.end_transaction(SQL_COMMIT, "SQL_COMMIT")))
    d.fail(SQL_HANDLE_DBC, d.dbc.get(), "the transaction was not committed");
  open.committed = true;
}

odbc_result odbc_connection::query(std::string_view sql) {
  locale_guard locale;
  std::unique_ptr<handle> stmt = impl_->statement();
  impl_->run(*stmt, sql);
  odbc_result result;
  SQLSMALLINT count = 0;
  if (!odbc_ok(impl_->result_columns(*stmt, &count)))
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
  if (!odbc_ok(impl_->disconnect()))
    impl_->fail(SQL_HANDLE_DBC, impl_->dbc.get(),
                "the connection did not close");
  impl_->connected = false;
}

}  // namespace dudiv::staging
