// What a built shared library offers and needs, read from the file itself:
// the names in its export table (ELF's dynamic symbols or a PE's export
// directory) and the libraries it imports. Only 64-bit little-endian ELF
// and PE32+ files are read: the ones this tree builds.
#ifndef DUDIV_TESTS_SUPPORT_BINARY_TABLES_H_
#define DUDIV_TESTS_SUPPORT_BINARY_TABLES_H_

#include <set>
#include <string>

namespace dudiv::testing {

struct binary_tables {
  std::string error;  // empty when the file was read
  std::set<std::string> exports;
  std::set<std::string> imports;  // library names as the file gives them
};

binary_tables read_binary_tables(const std::string& path);

}  // namespace dudiv::testing

#endif  // DUDIV_TESTS_SUPPORT_BINARY_TABLES_H_
