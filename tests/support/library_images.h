// Small shared-library files made byte by byte: a 64-bit ELF and a PE32+
// file with chosen exports, imports and symbol versions, and the offsets of
// the fields a test breaks. They are only read, never loaded: no code is in
// them.
#ifndef DUDIV_TESTS_SUPPORT_LIBRARY_IMAGES_H_
#define DUDIV_TESTS_SUPPORT_LIBRARY_IMAGES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dudiv::testing {

enum class symbol_kind {
  function,
  data,
  forwarded,  // PE: a forwarder to another DLL
  hidden,     // ELF: a defined function of hidden visibility
  weak,       // ELF: a weak defined function
  indirect,   // ELF: an indirect function (STT_GNU_IFUNC)
};

struct image_symbol {
  std::string name;
  symbol_kind kind = symbol_kind::function;
};

struct image_layout {
  std::vector<image_symbol> exports;
  std::vector<std::string> imports;
  std::vector<std::string> delay_imports;  // PE only
  // ELF only: (library, version), grouped by library in the file.
  std::vector<std::pair<std::string, std::string>> versions;
  std::string data;  // bytes kept in the file, such as a version marker
};

struct image {
  std::string bytes;
  // Named fields and where they are, for a test that breaks them.
  std::map<std::string, std::size_t> at;

  // Writes `value` little-endian over the field `name` of `width` bytes.
  void set(const std::string& name, std::uint64_t value, int width);
};

// The three entry points as exported functions.
std::vector<image_symbol> entry_point_exports();
// A version marker of this tree ("@(#)duDiv <version> <kind>", NUL-ended).
std::string version_marker(const std::string& version, const std::string& kind);

// Fields (ELF): class, order, e_type, e_machine, e_shoff, e_shentsize,
// e_shnum, section0.size, dynsym.offset, dynsym.size, dynsym.entsize,
// dynsym.link, symbol1.name, dynstr.size, needed0.value, verneed.info,
// verneed.count, vernaux.next.
image elf_image(const image_layout& layout);
// Fields (PE): e_lfanew, machine, sections, characteristics, magic,
// export.rva, export.names, export.names_rva, export.name0, import.rva,
// delay.name0.
image pe_image(const image_layout& layout);

}  // namespace dudiv::testing

#endif  // DUDIV_TESTS_SUPPORT_LIBRARY_IMAGES_H_
