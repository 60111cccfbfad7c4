#include "staging/odbc_diagnostics.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "text/server_text.h"

namespace dudiv::staging {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t),
              "ODBC wide text must be UTF-16");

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

// One diagnostic record: false when there is none.
struct record {
  std::string state;
  long native = 0;
  std::string message;
};

// Read whole: a message cut short could end in part of a credential that
// the scrub would not recognise.
bool wide_record(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                 record* out) {
  SQLWCHAR sqlstate[6] = {};
  SQLINTEGER code = 0;
  std::vector<SQLWCHAR> buffer(1024);
  SQLSMALLINT length = 0;
  SQLRETURN rc;
  for (;;) {
    rc = SQLGetDiagRecW(type, handle, number, sqlstate, &code, buffer.data(),
                        static_cast<SQLSMALLINT>(buffer.size()), &length);
    if (!odbc_ok(rc) || length < static_cast<SQLSMALLINT>(buffer.size()) ||
        buffer.size() > 32000)
      break;
    buffer.resize(static_cast<std::size_t>(length) + 1);
  }
  if (!odbc_ok(rc)) return false;
  const std::size_t units = std::min<std::size_t>(
      static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
      buffer.size() - 1);
  out->state = message_text(
      std::u16string_view(reinterpret_cast<const char16_t*>(sqlstate), 5));
  out->native = static_cast<long>(code);
  out->message = message_text(std::u16string_view(
      reinterpret_cast<const char16_t*>(buffer.data()), units));
  return true;
}

#if DUDIV_ODBC_NARROW_CALLS
bool narrow_record(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT number,
                   record* out) {
  SQLCHAR sqlstate[6] = {};
  SQLINTEGER code = 0;
  std::vector<SQLCHAR> buffer(2048);
  SQLSMALLINT length = 0;
  SQLRETURN rc;
  for (;;) {
    rc = SQLGetDiagRec(type, handle, number, sqlstate, &code, buffer.data(),
                       static_cast<SQLSMALLINT>(buffer.size()), &length);
    if (!odbc_ok(rc) || length < static_cast<SQLSMALLINT>(buffer.size()) ||
        buffer.size() > 32000)
      break;
    buffer.resize(static_cast<std::size_t>(length) + 1);
  }
  if (!odbc_ok(rc)) return false;
  const std::size_t bytes = std::min<std::size_t>(
      static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
      buffer.size() - 1);
  out->state = server_text_of_utf8(
      std::string_view(reinterpret_cast<const char*>(sqlstate), 5));
  out->native = static_cast<long>(code);
  out->message = server_text_of_utf8(
      std::string_view(reinterpret_cast<const char*>(buffer.data()), bytes));
  return true;
}
#endif

}  // namespace

std::string server_text_of_utf8(std::string_view utf8) {
  std::string out;
  if (text::utf8_to_server(utf8, &out)) return out;
  out.clear();
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t length = text::char_length(text::charset::utf8, utf8, at);
    std::string piece;
    if (length == 0) {
      out += '?';
      ++at;
      continue;
    }
    out += text::utf8_to_server(utf8.substr(at, length), &piece) ? piece : "?";
    at += length;
  }
  return out;
}

odbc_error odbc_diagnose(SQLSMALLINT type, SQLHANDLE handle,
                         const odbc_secrets& hide, std::string_view fallback,
                         bool wide_text) {
#if !DUDIV_ODBC_NARROW_CALLS
  (void)wide_text;  // Windows' driver managers convert for every driver
#endif
  std::string state;
  long native = 0;
  std::string message;
  for (SQLSMALLINT number = 1; number <= 8; ++number) {
    record r;
#if DUDIV_ODBC_NARROW_CALLS
    if (!(wide_text ? wide_record(type, handle, number, &r)
                    : narrow_record(type, handle, number, &r)))
      break;
#else
    if (!wide_record(type, handle, number, &r)) break;
#endif
    if (number == 1) {
      state = std::move(r.state);
      native = r.native;
    }
    std::string& text = r.message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
      text.pop_back();
    if (!message.empty()) message += '\n';
    message += text;
  }
  if (state.empty()) state = "HY000";
  if (message.empty()) message = std::string(fallback);
  return odbc_error(std::move(state), native, hide.scrub(std::move(message)));
}

}  // namespace dudiv::staging
