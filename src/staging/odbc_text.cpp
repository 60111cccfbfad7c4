#include "staging/odbc_text.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "staging/odbc_diagnostics.h"

namespace dudiv::staging {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t),
              "ODBC wide text must be UTF-16");

// The longest text an SQLSMALLINT length can give.
constexpr std::size_t kLongestValue = 32767;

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
  Text* texts[N];
  ~wiper() {
    for (Text* text : texts) wipe_text(text);
  }
};

// UTF-16 through the W entry points, by name.
class wide_encoder : public odbc_text_encoder {
 public:
  bool wide() const override { return true; }

  SQLRETURN connect(SQLHDBC dbc, const std::string& dsn,
                    const std::string& user_id,
                    const std::string& password) override {
    std::u16string name, user, secret;
    wiper<std::u16string, 3> wipe_all{{&name, &user, &secret}};
    if (!text::server_to_utf16(dsn, &name) ||
        !text::server_to_utf16(user_id, &user) ||
        !text::server_to_utf16(password, &secret))
      throw not_valid("a connection value");
    if (name.size() > kLongestValue || user.size() > kLongestValue ||
        secret.size() > kLongestValue)
      throw odbc_error("HY090", 0, "a connection value is too long");
    return SQLConnectW(dbc, units(name), static_cast<SQLSMALLINT>(name.size()),
                       units(user), static_cast<SQLSMALLINT>(user.size()),
                       units(secret), static_cast<SQLSMALLINT>(secret.size()));
  }

  SQLRETURN driver_connect(SQLHDBC dbc, const std::string& text) override {
    std::u16string wide_text;
    wiper<std::u16string, 1> wipe_all{{&wide_text}};
    if (!text::server_to_utf16(text, &wide_text))
      throw not_valid("a connection value");
    if (wide_text.size() > kLongestValue)
      throw odbc_error("HY090", 0, "the connection values are too long");
    SQLSMALLINT out_length = 0;
    return SQLDriverConnectW(dbc, nullptr, units(wide_text),
                             static_cast<SQLSMALLINT>(wide_text.size()),
                             nullptr, 0, &out_length, SQL_DRIVER_NOPROMPT);
  }

  SQLRETURN set_catalog(SQLHDBC dbc, const std::string& catalog) override {
    std::u16string name;
    if (!text::server_to_utf16(catalog, &name)) throw not_valid("the catalog");
    return SQLSetConnectAttrW(
        dbc, SQL_ATTR_CURRENT_CATALOG, units(name),
        static_cast<SQLINTEGER>(name.size() * sizeof(SQLWCHAR)));
  }

  SQLRETURN execute(SQLHSTMT stmt, std::string_view sql) override {
    std::u16string statement;
    if (!converter().to_utf16(sql, &statement))
      throw not_valid("the statement");
    return SQLExecDirectW(stmt, units(statement),
                          static_cast<SQLINTEGER>(statement.size()));
  }

  SQLRETURN list_columns(SQLHSTMT stmt, std::string_view table) override {
    std::u16string name;
    if (!text::server_to_utf16(table, &name)) throw not_valid("the table name");
    return SQLColumnsW(stmt, nullptr, 0, nullptr, 0, units(name),
                       static_cast<SQLSMALLINT>(name.size()), nullptr, 0);
  }

  SQLRETURN column_name(SQLHSTMT stmt, SQLUSMALLINT column,
                        std::string* name) override {
    SQLWCHAR buffer[512];
    const SQLSMALLINT room =
        static_cast<SQLSMALLINT>(sizeof buffer / sizeof *buffer);
    SQLSMALLINT length = 0;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    SQLRETURN rc = SQLDescribeColW(stmt, column, buffer, room, &length, &type,
                                   &size, &digits, &nullable);
    if (!odbc_ok(rc)) return rc;
    const std::size_t got = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
        static_cast<std::size_t>(room - 1));
    *name = to_server(std::string(reinterpret_cast<const char*>(buffer),
                                  got * sizeof(SQLWCHAR)));
    return rc;
  }

 protected:
  SQLSMALLINT c_type() const override { return SQL_C_WCHAR; }
  std::size_t unit_bytes() const override { return sizeof(SQLWCHAR); }

  std::string to_server(const std::string& bytes) const override {
    std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
    std::string out;
    if (!text::utf16_to_server(text, &out)) throw no_form();
    return out;
  }

 private:
  static SQLWCHAR* units(std::u16string& text) {
    return reinterpret_cast<SQLWCHAR*>(text.data());
  }
};

#if DUDIV_ODBC_NARROW_CALLS
// UTF-8 through the narrow entry points.
class narrow_encoder : public odbc_text_encoder {
 public:
  bool wide() const override { return false; }

  SQLRETURN connect(SQLHDBC dbc, const std::string& dsn,
                    const std::string& user_id,
                    const std::string& password) override {
    std::string name, user, secret;
    wiper<std::string, 3> wipe_all{{&name, &user, &secret}};
    if (!text::server_to_utf8(dsn, &name) ||
        !text::server_to_utf8(user_id, &user) ||
        !text::server_to_utf8(password, &secret))
      throw not_valid("a connection value");
    if (name.size() > kLongestValue || user.size() > kLongestValue ||
        secret.size() > kLongestValue)
      throw odbc_error("HY090", 0, "a connection value is too long");
    return SQLConnect(dbc, bytes(name), static_cast<SQLSMALLINT>(name.size()),
                      bytes(user), static_cast<SQLSMALLINT>(user.size()),
                      bytes(secret), static_cast<SQLSMALLINT>(secret.size()));
  }

  SQLRETURN driver_connect(SQLHDBC dbc, const std::string& text) override {
    std::string utf8_text;
    wiper<std::string, 1> wipe_all{{&utf8_text}};
    if (!text::server_to_utf8(text, &utf8_text))
      throw not_valid("a connection value");
    if (utf8_text.size() > kLongestValue)
      throw odbc_error("HY090", 0, "the connection values are too long");
    SQLSMALLINT out_length = 0;
    return SQLDriverConnect(dbc, nullptr, bytes(utf8_text),
                            static_cast<SQLSMALLINT>(utf8_text.size()), nullptr,
                            0, &out_length, SQL_DRIVER_NOPROMPT);
  }

  SQLRETURN set_catalog(SQLHDBC dbc, const std::string& catalog) override {
    std::string name;
    if (!text::server_to_utf8(catalog, &name)) throw not_valid("the catalog");
    return SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, bytes(name),
                             static_cast<SQLINTEGER>(name.size()));
  }

  SQLRETURN execute(SQLHSTMT stmt, std::string_view sql) override {
    std::string statement;
    if (!converter().to_utf8(sql, &statement)) throw not_valid("the statement");
    return SQLExecDirect(stmt, bytes(statement),
                         static_cast<SQLINTEGER>(statement.size()));
  }

  SQLRETURN list_columns(SQLHSTMT stmt, std::string_view table) override {
    std::string name;
    if (!text::server_to_utf8(table, &name)) throw not_valid("the table name");
    return SQLColumns(stmt, nullptr, 0, nullptr, 0, bytes(name),
                      static_cast<SQLSMALLINT>(name.size()), nullptr, 0);
  }

  SQLRETURN column_name(SQLHSTMT stmt, SQLUSMALLINT column,
                        std::string* name) override {
    SQLCHAR buffer[1024];
    const SQLSMALLINT room = static_cast<SQLSMALLINT>(sizeof buffer);
    SQLSMALLINT length = 0;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    SQLRETURN rc = SQLDescribeCol(stmt, column, buffer, room, &length, &type,
                                  &size, &digits, &nullable);
    if (!odbc_ok(rc)) return rc;
    const std::size_t got = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
        static_cast<std::size_t>(room - 1));
    *name = to_server(std::string(reinterpret_cast<const char*>(buffer), got));
    return rc;
  }

 protected:
  SQLSMALLINT c_type() const override { return SQL_C_CHAR; }
  std::size_t unit_bytes() const override { return 1; }

  std::string to_server(const std::string& utf8_bytes) const override {
    std::string out;
    if (!text::utf8_to_server(utf8_bytes, &out)) throw no_form();
    return out;
  }

 private:
  static SQLCHAR* bytes(std::string& text) {
    return reinterpret_cast<SQLCHAR*>(text.data());
  }
};
#endif

}  // namespace

SQLRETURN odbc_text_encoder::get_text(SQLHSTMT stmt, SQLUSMALLINT column,
                                      std::optional<std::string>* value) {
  std::string bytes;
  alignas(SQLWCHAR) char buffer[4096];
  // The driver ends each piece with a terminator of one unit.
  const std::size_t room = sizeof buffer - unit_bytes();
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc =
        SQLGetData(stmt, column, c_type(), buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!odbc_ok(rc)) return rc;
    if (indicator == SQL_NULL_DATA) {
      *value = std::nullopt;
      return rc;
    }
    std::size_t got =
        indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room
            ? room
            : static_cast<std::size_t>(indicator);
    got -= got % unit_bytes();
    bytes.append(buffer, got);
    if (rc == SQL_SUCCESS) break;
  }
  *value = to_server(bytes);
  return SQL_SUCCESS;
}

std::unique_ptr<odbc_text_encoder> odbc_text_encoder_for(bool wide) {
#if DUDIV_ODBC_NARROW_CALLS
  if (!wide) return std::make_unique<narrow_encoder>();
#else
  (void)wide;  // Windows' driver managers take the wide calls for every one
#endif
  return std::make_unique<wide_encoder>();
}

}  // namespace dudiv::staging
