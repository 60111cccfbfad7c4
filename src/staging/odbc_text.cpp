/*
 * Puts a connection's texts into the form its driver takes, makes the ODBC call and turns the
 * driver's text back into the server's character set. One template, encoder, holds the body of
 * every call; a form struct gives it the text type, the conversions and the entry points, UTF-16
 * with the W functions or UTF-8 with the narrow ones. Each method converts first and throws before
 * the driver is called when a text has no such form. It then hands the door the function's name,
 * the handle, a lambda that makes the call and a lambda that describes its arguments.
 */
#include "staging/odbc_text.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "staging/odbc_secrets.h"
#include "staging/odbc_types.h"
#include "text/server_text.h"

namespace dudiv::staging {
namespace {

// units() casts between the two types and to_server() copies driver bytes straight into char16_t,
// so both need equal sizes. A build whose SQLWCHAR has four bytes stops here instead of passing
// garbled text.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t),
              "ODBC wide text must be UTF-16");

// The longest text an SQLSMALLINT length can give.
constexpr std::size_t kLongestValue = 32767;

// The native code is 0 because no driver reported this error: it arises in the conversion, before
// a call or after one.
odbc_error text_error(std::string_view what) {
  // 22021: character not in repertoire.
  return odbc_error("22021", 0, std::string(what));
}

// A text that is not valid in the server's character set.
odbc_error not_valid(const char* what) {
  return text_error(std::string(what) + " is not valid " +
                    text::charset_name(text::server_charset()));
}

odbc_error no_form() {
  return text_error(std::string("a value has no ") +
                    text::charset_name(text::server_charset()) + " form");
}

// Wipes the texts it names when it goes: converted copies of credentials.
template <typename Text, std::size_t N>
struct wiper {
  // The pointers must outlive the wiper, so declare it after the texts it names: locals go in
  // reverse order, and the wipe then runs while the texts still exist. Declared before the
  // conversions, it also covers a throw from a later step.
  Text* texts[N];
  ~wiper() {
    for (Text* text : texts) wipe_text(text);
  }
};

// UTF-16 through the W entry points, by name.
struct wide_form {
  using text_type = std::u16string;
  using unit = SQLWCHAR;
  static constexpr bool wide = true;
  static constexpr SQLSMALLINT c_type = SQL_C_WCHAR;
  static constexpr const char* c_type_name = "SQL_C_WCHAR";
  // Room for a column's name, in units.
  static constexpr std::size_t name_room = 512;

  static bool of_server(std::string_view server, text_type* out) {
    return text::server_to_utf16(server, out);
  }
  // Statements go through the caller's converter, which stays open between calls; of_server() is
  // for the short names and values.
  static bool of_statement(text::server_converter& converter,
                           std::string_view sql, text_type* out) {
    return converter.to_utf16(sql, out);
  }
  // The driver's text (`count` bytes) in the server's character set.
  static std::string to_server(const char* bytes, std::size_t count) {
    // `count` is in bytes, so 10 bytes make 5 units, and an odd last byte would be dropped. The
    // bytes are copied because a char buffer need not be aligned for char16_t.
    std::u16string text(count / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), bytes, text.size() * sizeof(char16_t));
    std::string out;
    if (!text::utf16_to_server(text, &out)) throw no_form();
    return out;
  }
  static unit* units(text_type& text) {
    return reinterpret_cast<SQLWCHAR*>(text.data());
  }

  static constexpr const char* connect_name = "SQLConnectW";
  // The argument list is written once, in encoder, and the compiler checks it here against the
  // real function's prototype. The same holds for the other forwarding templates of both forms.
  template <typename... A>
  static SQLRETURN connect(A... a) {
    return SQLConnectW(a...);
  }
  static constexpr const char* driver_connect_name = "SQLDriverConnectW";
  template <typename... A>
  static SQLRETURN driver_connect(A... a) {
    return SQLDriverConnectW(a...);
  }
  static constexpr const char* set_attribute_name = "SQLSetConnectAttrW";
  template <typename... A>
  static SQLRETURN set_attribute(A... a) {
    return SQLSetConnectAttrW(a...);
  }
  static constexpr const char* execute_name = "SQLExecDirectW";
  template <typename... A>
  static SQLRETURN execute(A... a) {
    return SQLExecDirectW(a...);
  }
  static constexpr const char* columns_name = "SQLColumnsW";
  template <typename... A>
  static SQLRETURN columns(A... a) {
    return SQLColumnsW(a...);
  }
  static constexpr const char* describe_name = "SQLDescribeColW";
  template <typename... A>
  static SQLRETURN describe(A... a) {
    return SQLDescribeColW(a...);
  }
};

#if DUDIV_ODBC_NARROW_CALLS
// UTF-8 through the narrow entry points.
struct narrow_form {
  using text_type = std::string;
  using unit = SQLCHAR;
  static constexpr bool wide = false;
  static constexpr SQLSMALLINT c_type = SQL_C_CHAR;
  static constexpr const char* c_type_name = "SQL_C_CHAR";
  // Counted in bytes here, the terminator included: 1023 bytes hold 341 characters of three bytes
  // each.
  static constexpr std::size_t name_room = 1024;

  static bool of_server(std::string_view server, text_type* out) {
    return text::server_to_utf8(server, out);
  }
  static bool of_statement(text::server_converter& converter,
                           std::string_view sql, text_type* out) {
    return converter.to_utf8(sql, out);
  }
  static std::string to_server(const char* bytes, std::size_t count) {
    std::string out;
    // utf8_to_server() fails for a character that the server's set lacks as well as for broken
    // UTF-8; either way the caller gets the exception and no partial text.
    if (!text::utf8_to_server(std::string(bytes, count), &out)) throw no_form();
    return out;
  }
  static unit* units(text_type& text) {
    return reinterpret_cast<SQLCHAR*>(text.data());
  }

  static constexpr const char* connect_name = "SQLConnect";
  template <typename... A>
  static SQLRETURN connect(A... a) {
    return SQLConnect(a...);
  }
  static constexpr const char* driver_connect_name = "SQLDriverConnect";
  template <typename... A>
  static SQLRETURN driver_connect(A... a) {
    return SQLDriverConnect(a...);
  }
  static constexpr const char* set_attribute_name = "SQLSetConnectAttr";
  template <typename... A>
  static SQLRETURN set_attribute(A... a) {
    return SQLSetConnectAttr(a...);
  }
  static constexpr const char* execute_name = "SQLExecDirect";
  template <typename... A>
  static SQLRETURN execute(A... a) {
    return SQLExecDirect(a...);
  }
  static constexpr const char* columns_name = "SQLColumns";
  template <typename... A>
  static SQLRETURN columns(A... a) {
    return SQLColumns(a...);
  }
  static constexpr const char* describe_name = "SQLDescribeCol";
  template <typename... A>
  static SQLRETURN describe(A... a) {
    return SQLDescribeCol(a...);
  }
};
#endif

// One body for both forms: `Form` says how a text is made, which call
// takes it and how the driver's text comes back.
template <typename Form>
class encoder : public odbc_text_encoder {
 public:
  using text_type = typename Form::text_type;
  // The door is kept by reference, so `door` must not be null.
  explicit encoder(const odbc_door* door) : door_(*door) {}

  bool wide() const override { return Form::wide; }

  SQLRETURN connect(SQLHDBC dbc, const std::string& dsn,
                    const std::string& user_id,
                    const std::string& password) override {
    text_type name, user, secret;
    wiper<text_type, 3> wipe_all{{&name, &user, &secret}};
    if (!Form::of_server(dsn, &name) || !Form::of_server(user_id, &user) ||
        !Form::of_server(password, &secret))
      throw not_valid("a connection value");
    // The lengths are passed as SQLSMALLINT, and beyond 32767 the cast would turn negative: 32768
    // would arrive as -32768. The check counts units of the converted text, not bytes of the
    // server's, since the driver is told units.
    if (name.size() > kLongestValue || user.size() > kLongestValue ||
        secret.size() > kLongestValue)
      throw odbc_error("HY090", 0, "a connection value is too long");
    return door_.call(
        Form::connect_name, SQL_HANDLE_DBC, dbc,
        [&] {
          return Form::connect(
              dbc, Form::units(name), static_cast<SQLSMALLINT>(name.size()),
              Form::units(user), static_cast<SQLSMALLINT>(user.size()),
              Form::units(secret), static_cast<SQLSMALLINT>(secret.size()));
        },
        [&](odbc_call_args& a) {
          // The four hidden arguments are the user id, its length, the password and its length;
          // the lengths stay out because they tell something of the credentials too.
          a.handle(dbc)
              .text(dsn)
              .number(static_cast<long long>(name.size()))
              .hidden()
              .hidden()
              .hidden()
              .hidden();
        });
  }

  SQLRETURN driver_connect(SQLHDBC dbc, const std::string& text) override {
    text_type form_text;
    wiper<text_type, 1> wipe_all{{&form_text}};
    if (!Form::of_server(text, &form_text))
      throw not_valid("a connection value");
    if (form_text.size() > kLongestValue)
      throw odbc_error("HY090", 0, "the connection values are too long");
    // No buffer is given for the completed connection string, only this place for its length, so
    // the driver has nowhere to write a string holding the credentials.
    SQLSMALLINT out_length = 0;
    return door_.call(
        Form::driver_connect_name, SQL_HANDLE_DBC, dbc,
        [&] {
          return Form::driver_connect(
              dbc, nullptr, Form::units(form_text),
              static_cast<SQLSMALLINT>(form_text.size()), nullptr, 0,
              &out_length, SQL_DRIVER_NOPROMPT);
        },
        [&](odbc_call_args& a) {
          // The text's length would tell the credentials' lengths.
          a.handle(dbc)
              .null()
              .connection_text(text)
              .hidden()
              .null()
              .number(0)
              .number(out_length)
              .constant("SQL_DRIVER_NOPROMPT");
        });
  }

  SQLRETURN set_catalog(SQLHDBC dbc, const std::string& catalog) override {
    text_type name;
    if (!Form::of_server(catalog, &name)) throw not_valid("the catalog");
    // This call takes its length in bytes, unlike the others here, which count units: a catalog
    // "test" gives 8 in the wide form and 4 in the narrow one.
    const SQLINTEGER bytes =
        static_cast<SQLINTEGER>(name.size() * sizeof(typename Form::unit));
    return door_.call(
        Form::set_attribute_name, SQL_HANDLE_DBC, dbc,
        [&] {
          return Form::set_attribute(dbc, SQL_ATTR_CURRENT_CATALOG,
                                     Form::units(name), bytes);
        },
        [&](odbc_call_args& a) {
          a.handle(dbc)
              .constant("SQL_ATTR_CURRENT_CATALOG")
              .text(catalog)
              .number(bytes);
        });
  }

  SQLRETURN execute(SQLHSTMT stmt, std::string_view sql) override {
    text_type statement;
    // `sql` is the server's text and is also what the description shows; only the driver sees the
    // converted copy, whose length in units is passed, so the statement needs no terminator.
    if (!Form::of_statement(converter_, sql, &statement))
      throw not_valid("the statement");
    return door_.call(
        Form::execute_name, SQL_HANDLE_STMT, stmt,
        [&] {
          return Form::execute(stmt, Form::units(statement),
                               static_cast<SQLINTEGER>(statement.size()));
        },
        [&](odbc_call_args& a) {
          a.handle(stmt).text(sql).number(
              static_cast<long long>(statement.size()));
        });
  }

  SQLRETURN list_columns(SQLHSTMT stmt, std::string_view table) override {
    text_type name;
    if (!Form::of_server(table, &name)) throw not_valid("the table name");
    return door_.call(
        Form::columns_name, SQL_HANDLE_STMT, stmt,
        [&] {
          // The null catalog and schema set no limit on where the table lies, and the null column
          // name asks for every column. The table argument is a search pattern in ODBC, where '_'
          // and '%' are wildcards unless the metadata attribute is set.
          return Form::columns(stmt, nullptr, 0, nullptr, 0, Form::units(name),
                               static_cast<SQLSMALLINT>(name.size()), nullptr,
                               0);
        },
        [&](odbc_call_args& a) {
          a.handle(stmt)
              .null()
              .number(0)
              .null()
              .number(0)
              .text(table)
              .number(static_cast<long long>(name.size()))
              .null()
              .number(0);
        });
  }

  SQLRETURN column_name(SQLHSTMT stmt, SQLUSMALLINT column,
                        std::string* name) override {
    typename Form::unit buffer[Form::name_room];
    const SQLSMALLINT room = static_cast<SQLSMALLINT>(Form::name_room);
    SQLSMALLINT length = 0;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    SQLRETURN rc = door_.call(
        Form::describe_name, SQL_HANDLE_STMT, stmt,
        [&] {
          return Form::describe(stmt, column, buffer, room, &length, &type,
                                &size, &digits, &nullable);
        },
        [&](odbc_call_args& a) {
          a.handle(stmt).number(column).number(room).number(length);
        });
    if (!odbc_ok(rc)) return rc;
    // The driver reports the name's full length even when it had to cut it to the buffer. The
    // clamp keeps the read inside what was written: a wide name of 600 units gives 511, the
    // buffer's 512 less the terminator, and a negative length gives 0.
    const std::size_t got = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
        static_cast<std::size_t>(room - 1));
    *name = Form::to_server(reinterpret_cast<const char*>(buffer),
                            got * sizeof(typename Form::unit));
    return rc;
  }

  // Calls SQLGetData for the same column until the driver has no more, since each call continues
  // where the last one ended. The bytes are gathered first and converted once, because a piece may
  // end inside a UTF-8 character or between the two halves of a surrogate pair.
  SQLRETURN get_text(SQLHSTMT stmt, SQLUSMALLINT column,
                     std::optional<std::string>* value) override {
    constexpr std::size_t unit_bytes = sizeof(typename Form::unit);
    std::string bytes;
    // The driver writes SQLWCHAR units here in the wide form, so the char buffer takes their
    // alignment.
    alignas(SQLWCHAR) char buffer[4096];
    // The driver ends each piece with a terminator of one unit.
    const std::size_t room = sizeof buffer - unit_bytes;
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc = door_.call(
          "SQLGetData", SQL_HANDLE_STMT, stmt,
          [&] {
            return SQLGetData(stmt, column, Form::c_type, buffer, sizeof buffer,
                              &indicator);
          },
          [&](odbc_call_args& a) {
            a.handle(stmt)
                .number(column)
                .constant(Form::c_type_name)
                .number(static_cast<long long>(sizeof buffer));
            if (indicator == SQL_NULL_DATA)
              a.constant("SQL_NULL_DATA");
            else if (indicator == SQL_NO_TOTAL)
              a.constant("SQL_NO_TOTAL");
            else
              a.number(static_cast<long long>(indicator));
          });
      // The value was used up by the piece before, so what has been gathered is the whole text.
      if (rc == SQL_NO_DATA) break;
      // An error in a later piece drops the earlier ones, and *value stays as the caller had it.
      if (!odbc_ok(rc)) return rc;
      if (indicator == SQL_NULL_DATA) {
        *value = std::nullopt;
        return rc;
      }
      // The indicator counts the bytes that were left before this call, not those it wrote. For a
      // wide value of 10000 bytes it says 10000, 5906 and 1812, with a room of 4094, so the pieces
      // are 4094, 4094 and 1812. SQL_NO_TOTAL means the driver does not know the rest, and the
      // buffer is then taken as full.
      std::size_t got = indicator == SQL_NO_TOTAL ||
                                static_cast<std::size_t>(indicator) > room
                            ? room
                            : static_cast<std::size_t>(indicator);
      got -= got % unit_bytes;
      bytes.append(buffer, got);
      // SQL_SUCCESS marks the last piece; SQL_SUCCESS_WITH_INFO, as for a cut value, asks once
      // more.
      if (rc == SQL_SUCCESS) break;
    }
    *value = Form::to_server(bytes.data(), bytes.size());
    return SQL_SUCCESS;
  }

 private:
  const odbc_door& door_;
  // For statements: conversions opened once per connection, since execute()
  // runs for every insert of a transfer.
  text::server_converter converter_;
};

}  // namespace

std::unique_ptr<odbc_text_encoder> odbc_text_encoder_for(
    bool wide, const odbc_door* door) {
#if DUDIV_ODBC_NARROW_CALLS
  // Only a build with the narrow calls has narrow_form at all, so this test must stay inside the
  // #if.
  if (!wide) return std::make_unique<encoder<narrow_form>>(door);
#else
  (void)wide;  // Windows' driver managers take the wide calls for every one
#endif
  return std::make_unique<encoder<wide_form>>(door);
}

}  // namespace dudiv::staging
