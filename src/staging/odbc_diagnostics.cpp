#include "staging/odbc_diagnostics.h"

#include <cstddef>
#include <utility>

#include "staging/odbc_driver.h"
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

void replace_all(std::string* text, const std::string& what,
                 std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text->find(what); at != std::string::npos;
       at = text->find(what, at + with.size()))
    text->replace(at, what.size(), with);
}

}  // namespace

odbc_secrets::odbc_secrets(const odbc_login& login) {
  for (const std::string* value : {&login.password, &login.user_id}) {
    if (value->empty()) continue;
    forms_.push_back(odbc_braced(*value));
    forms_.push_back(*value);
  }
  // Longer forms first: a braced password holds the bare one.
  std::stable_sort(forms_.begin(), forms_.end(),
                   [](const std::string& a, const std::string& b) {
                     return a.size() > b.size();
                   });
}

odbc_secrets::~odbc_secrets() {
  for (std::string& form : forms_) wipe_text(&form);
}

std::string odbc_secrets::scrub(std::string text) const {
  for (const std::string& form : forms_) replace_all(&text, form, "***");
  return text;
}

odbc_error odbc_diagnose(SQLSMALLINT type, SQLHANDLE handle,
                         const odbc_secrets& hide, std::string_view fallback) {
  std::string state;
  long native = 0;
  std::string message;
  // Through the wide call for every driver: the driver manager gives
  // diagnostics in UTF-16 whatever the driver's own entry points.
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
      if (!odbc_ok(rc) || length < static_cast<SQLSMALLINT>(buffer.size()) ||
          buffer.size() > 32000)
        break;
      buffer.resize(static_cast<std::size_t>(length) + 1);
    }
    if (!odbc_ok(rc)) break;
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

}  // namespace dudiv::staging
