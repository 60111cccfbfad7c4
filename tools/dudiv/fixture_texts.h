// A fixture file read as JSON text, apart from the stand-in's load, for
// `dudiv check`: every text without a form in the server's character set
// (the load refuses only the first), and the order of the keys of
// $.objects, which the loaded model does not keep.
//
// The read takes one pass with its own stack, never the native one, so a
// fixture nested to any depth costs memory in proportion to its size.
// Called by check_command on the command's thread, before the load.
#ifndef DUDIV_TOOLS_DUDIV_FIXTURE_TEXTS_H_
#define DUDIV_TOOLS_DUDIV_FIXTURE_TEXTS_H_

#include <string>
#include <vector>

namespace dudiv::tool {

struct fixture_texts {
  // False when the file is not read or the loader refuses its JSON as such
  // (no JSON text, a key twice in one object): then nothing else is
  // filled in, and the load says what is wrong.
  bool read = false;
  // One line each, UTF-8, safe for a terminal: "<where>: has no <set> form
  // (character <n>)". A preference's value is told by its preference
  // (DuDivDbInfo's by its position only: it may be a credential), any
  // other text by its JSON path, whose first and last 20 steps show when
  // it is longer. Preference values first, then the rest in file order.
  std::vector<std::string> without_form;
  // The keys of $.objects, in file order (UTF-8).
  std::vector<std::string> object_keys;
};

fixture_texts read_fixture_texts(const std::string& path);

}  // namespace dudiv::tool

#endif  // DUDIV_TOOLS_DUDIV_FIXTURE_TEXTS_H_
