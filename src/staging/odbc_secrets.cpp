#include "staging/odbc_secrets.h"

#include <cstddef>

#include "staging/odbc_types.h"
#include "text/server_text.h"

namespace dudiv::staging {
namespace {

// Whether the character that begins with `first` ends a word of a message.
// A character outside ASCII does too: Chinese messages put no blank
// between a name and the text around it.
bool ends_word(char first) {
  if (static_cast<unsigned char>(first) >= 0x80) return true;
  switch (first) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '\'':
    case '"':
    case '`':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '<':
    case '>':
    case '=':
    case ';':
    case ',':
    case ':':
    case '.':
      return true;
    default:
      return false;
  }
}

// The length of the character at `at`; a byte that begins none counts as
// one.
std::size_t char_at(const std::string& text, std::size_t at) {
  const std::size_t length = text::char_length(text, at);
  return length == 0 ? 1 : length;
}

// `text` with every whole-token `form` replaced; matches begin only where a
// character begins, so no GBK trail byte starts one. A form that begins or
// ends with a character that ends a word needs no word end beside it on
// that side.
std::string scrub_form(const std::string& text, const std::string& form) {
  std::size_t last = 0;
  for (std::size_t k = 0; k < form.size(); k += char_at(form, k)) last = k;
  const bool open_start = ends_word(form.front());
  const bool open_end = ends_word(form[last]);
  std::string out;
  out.reserve(text.size());
  bool after_word_end = true;  // the text's start
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = at + form.size();
    if ((after_word_end || open_start) &&
        text.compare(at, form.size(), form) == 0 &&
        (open_end || end == text.size() || ends_word(text[end]))) {
      out += "***";
      after_word_end = open_end;
      at = end;
      continue;
    }
    const std::size_t length = char_at(text, at);
    after_word_end = ends_word(text[at]);
    out.append(text, at, length);
    at += length;
  }
  return out;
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

odbc_secrets::~odbc_secrets() { clear(); }

void odbc_secrets::clear() {
  for (std::string& form : forms_) wipe_text(&form);
  forms_.clear();
}

std::string odbc_secrets::scrub(std::string text) const {
  for (const std::string& form : forms_) text = scrub_form(text, form);
  return text;
}

}  // namespace dudiv::staging
