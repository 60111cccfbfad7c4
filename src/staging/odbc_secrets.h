// The credentials of one login as a driver's message may quote them, and the
// scrub that takes them out of such a message; the wiping of buffers that
// held them. For the odbc files and their tests; nothing here calls ODBC.
#ifndef DUDIV_STAGING_ODBC_SECRETS_H_
#define DUDIV_STAGING_ODBC_SECRETS_H_

#include <algorithm>
#include <string>
#include <vector>

#include "staging/odbc_types.h"

namespace dudiv::staging {

// Overwrites a buffer that held credentials before it is freed.
template <typename Text>
void wipe_text(Text* text) {
  std::fill(text->begin(), text->end(), typename Text::value_type{});
  text->clear();
}

// The user id and password of a login, as given and as quoted in a
// connection string. Its copies are wiped when it goes.
class odbc_secrets {
 public:
  odbc_secrets() = default;  // nothing to hide
  explicit odbc_secrets(const odbc_login& login);
  ~odbc_secrets();
  odbc_secrets(const odbc_secrets&) = delete;
  odbc_secrets& operator=(const odbc_secrets&) = delete;

  // `text` with each form that stands in it as a whole token replaced by
  // "***": bounded on both sides by an end of the text or by a character
  // that ends a word in a message (a blank, a quote, a bracket, '=', ';',
  // ',', ':' or '.'). Inside a longer word a form is left alone, so that a
  // user id "u" does not garble "executing the query"; a message that
  // quotes a credential ("user 'u'", "PWD=u;") shows none.
  std::string scrub(std::string text) const;

  // Forgets the credentials (wiping them): scrub() changes nothing after.
  void clear();

 private:
  std::vector<std::string> forms_;  // longest first
};

}  // namespace dudiv::staging

#endif  // DUDIV_STAGING_ODBC_SECRETS_H_
