// What the library file reader makes of any bytes. The input is a whole
// file; the seeds are small ELF and PE files, linked and made by hand.
//
// Whatever the file holds, the read ends (libFuzzer's time-out catches a
// loop that a count field drives), a refused file yields nothing else, and
// a read one yields only names that are in its bytes: exports sorted and
// once each, its functions among them, imports once each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/library_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using dudiv::platform::library_contents;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const library_contents read = dudiv::platform::parse_library_file(bytes);
  if (!read.error.empty()) {
    FUZZ_CHECK(read.exports.empty() && read.functions.empty() &&
                   read.imports.empty() && read.versions.empty(),
               "a refused file yields no names");
    return 0;
  }
  FUZZ_CHECK(read.format != dudiv::platform::library_format::unknown,
             "a read file has its format");
  FUZZ_CHECK(!read.machine.empty(), "a read file names its machine");
  auto in_file = [&bytes](const std::string& name) {
    return !name.empty() && bytes.find(name) != std::string_view::npos;
  };
  for (const std::string& name : read.exports)
    FUZZ_CHECK(in_file(name), "every export is in the file");
  FUZZ_CHECK(std::adjacent_find(read.exports.begin(), read.exports.end(),
                                [](const std::string& a, const std::string& b) {
                                  return !(a < b);
                                }) == read.exports.end(),
             "exports sorted, once each");
  FUZZ_CHECK(std::includes(read.exports.begin(), read.exports.end(),
                           read.functions.begin(), read.functions.end()),
             "functions are exports");
  std::set<std::string> imports;
  for (const std::string& name : read.imports) {
    FUZZ_CHECK(in_file(name), "every import is in the file");
    FUZZ_CHECK(imports.insert(name).second, "imports once each");
  }
  for (const dudiv::platform::needed_version& v : read.versions)
    FUZZ_CHECK(in_file(v.library) && in_file(v.version),
               "every needed version is in the file");
  return 0;
}
