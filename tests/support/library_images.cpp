/*
 * Builds small ELF and PE library images in memory from an image_layout, with just the headers and
 * tables a reader of exports, imports and versions needs. Both builders reserve or append blocks
 * and go back to fill in offsets once these are known. Along the way they record the file offsets
 * of chosen fields by name in the image's at map, and image::set() uses that map to overwrite a
 * field afterwards, for instance to make a damaged file.
 */
#include "support/library_images.h"

#include "dudiv_version.h"

namespace dudiv::testing {
namespace {

// Writes little-endian and in place, growing the buffer with zeros when the field ends past it.
// The value 0x20b with width 2 is stored as 0b 02; higher bits that do not fit are dropped.
void put(std::string* bytes, std::size_t at, std::uint64_t value, int width) {
  if (bytes->size() < at + width) bytes->resize(at + width, '\0');
  for (int k = 0; k < width; ++k)
    (*bytes)[at + k] = static_cast<char>((value >> (8 * k)) & 0xff);
}

std::size_t add(std::string* bytes, std::uint64_t value, int width) {
  const std::size_t at = bytes->size();
  put(bytes, at, value, width);
  return at;
}

// Returns where the text starts, and adds the terminator that readers stop at.
std::size_t add_text(std::string* bytes, const std::string& text) {
  const std::size_t at = bytes->size();
  *bytes += text;
  *bytes += '\0';
  return at;
}

// Rounds the size up to a multiple of to: 13 bytes aligned to 8 become 16, and 16 stay 16.
void align(std::string* bytes, std::size_t to) {
  bytes->resize((bytes->size() + to - 1) / to * to, '\0');
}

// ---- ELF -------------------------------------------------------------------

constexpr std::size_t kElfSectionCount = 8;
// Indexes into the section header table, which the symbols refer to; they must stay below
// kElfSectionCount and match the section() calls at the end of elf_image().
constexpr std::uint16_t kTextSection = 6;
constexpr std::uint16_t kDataSection = 7;

}  // namespace

// The field keeps its place and nothing after it moves, so width has to be the field's own. Some
// names exist only for some layouts, such as "export.name0" for a PE with exports, and at() does
// not accept a name that was not recorded.
void image::set(const std::string& name, std::uint64_t value, int width) {
  put(&bytes, at.at(name), value, width);
}

std::vector<image_symbol> entry_point_exports() {
  return {{"CUST_init_module"},
          {"USERSERVICE_custom_register_methods"},
          {"duDiv_register_callbacks"}};
}

std::string version_marker(const std::string& version,
                           const std::string& kind) {
  // The terminator is appended as a character, so it counts in the string's size and is copied
  // with it.
  return std::string(DUDIV_VERSION_MARKER_PREFIX) + version + " " + kind + '\0';
}

// Lays out the header, string table, symbols, dynamic entries, version needs and extra data in
// that order, with the section headers last because they need every offset and size before them.
// Sections get no names and there are no program headers, so a reader has to find the tables by
// section type.
image elf_image(const image_layout& layout) {
  image out;
  std::string& b = out.bytes;
  b.assign(64, '\0');
  // The literal is split because E is a hex digit and would otherwise be read as part of the
  // escape.
  b.replace(0, 4,
            "\x7f"
            "ELF");
  b[4] = 2;  // 64-bit
  b[5] = 1;  // little-endian
  b[6] = 1;
  put(&b, 0x10, 3, 2);   // ET_DYN
  put(&b, 0x12, 62, 2);  // x86-64
  put(&b, 0x14, 1, 4);
  put(&b, 0x34, 64, 2);
  out.at["class"] = 4;
  out.at["order"] = 5;
  out.at["e_type"] = 0x10;
  out.at["e_machine"] = 0x12;

  // Every name first, so that the one string table holds them all.
  std::string strings(1, '\0');
  // Returns an offset within the string table, not the file. Offset 0 is the empty name, so
  // "printf" gets 1 and the next name gets 8.
  auto intern = [&strings](const std::string& text) {
    return static_cast<std::uint32_t>(add_text(&strings, text));
  };
  const std::uint32_t undefined_name = intern("printf");
  std::vector<std::uint32_t> export_names;
  for (const image_symbol& s : layout.exports)
    export_names.push_back(intern(s.name));
  std::vector<std::uint32_t> import_names;
  for (const std::string& name : layout.imports)
    import_names.push_back(intern(name));
  struct need_group {
    std::uint32_t library = 0;
    std::vector<std::uint32_t> versions;
  };
  std::vector<need_group> groups;
  std::string last_library;
  for (const auto& [library, version] : layout.versions) {
    // Only neighbouring entries are joined, so a library that comes back after another one gets a
    // second group. The test for no groups covers a first library with an empty name, which would
    // equal last_library.
    if (groups.empty() || last_library != library) {
      groups.push_back({intern(library), {}});
      last_library = library;
    }
    groups.back().versions.push_back(intern(version));
  }

  const std::size_t dynstr = b.size();
  // Copies the table, so a name interned after this would not reach the image.
  b += strings;
  align(&b, 8);

  const std::size_t dynsym = b.size();
  b.append(24, '\0');  // the null symbol
  // Appends one 24-byte symbol. Binding and type share a byte: a global function is 1 << 4 | 2, or
  // 0x12. An undefined symbol has size 0, the others 16, which matches the spacing of their
  // addresses.
  auto symbol = [&b](std::uint32_t name, int binding, int type, int other,
                     std::uint16_t section, std::uint64_t value) {
    add(&b, name, 4);
    add(&b, static_cast<std::uint64_t>(binding << 4 | type), 1);
    add(&b, static_cast<std::uint64_t>(other), 1);
    add(&b, section, 2);
    add(&b, value, 8);
    add(&b, section == 0 ? 0 : 16, 8);
  };
  for (std::size_t k = 0; k < layout.exports.size(); ++k) {
    int binding = 1;  // global
    int type = 2;     // a function
    int other = 0;
    std::uint16_t section = kTextSection;
    switch (layout.exports[k].kind) {
      case symbol_kind::data:
        type = 1;
        section = kDataSection;
        break;
      // Non-default visibility, so read_elf() does not count it as an export.
      case symbol_kind::hidden:
        other = 2;
        break;
      case symbol_kind::weak:
        binding = 2;
        break;
      case symbol_kind::indirect:
        type = 10;
        break;
      // ELF has no forwarded exports, so that kind is written as an ordinary function.
      case symbol_kind::function:
      case symbol_kind::forwarded:
        break;
    }
    symbol(export_names[k], binding, type, other, section, 0x1000 + 16 * k);
  }
  // A function it imports: undefined, so no export.
  symbol(undefined_name, 1, 2, 0, 0, 0);
  const std::size_t dynsym_size = b.size() - dynsym;
  // Symbol 0 is the null one. Without exports, symbol 1 is the undefined printf.
  out.at["symbol1.name"] = dynsym + 24;

  const std::size_t dynamic = b.size();
  for (std::uint32_t name : import_names) {
    add(&b, 1, 8);  // DT_NEEDED
    add(&b, name, 8);
  }
  // A pair with tag 0 ends the list.
  add(&b, 0, 8);
  add(&b, 0, 8);
  const std::size_t dynamic_size = b.size() - dynamic;
  out.at["needed0.value"] = dynamic + 8;

  // One Verneed per library, each followed by its chain of Vernaux.
  const std::size_t verneed = b.size();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::size_t count = groups[g].versions.size();
    add(&b, 1, 2);
    add(&b, count, 2);
    add(&b, groups[g].library, 4);
    add(&b, 16, 4);
    // The distance to the next Verneed, or 0 for the last. With two versions it is 16 + 32 = 48,
    // past this record and both its Vernaux.
    add(&b, g + 1 == groups.size() ? 0 : 16 + 16 * count, 4);
    for (std::size_t v = 0; v < count; ++v) {
      add(&b, 0, 4);
      add(&b, 0, 2);
      add(&b, 2 + v, 2);
      add(&b, groups[g].versions[v], 4);
      add(&b, v + 1 == count ? 0 : 16, 4);
    }
  }
  const std::size_t verneed_size = b.size() - verneed;
  // These two offsets point at version records only when the layout has versions.
  out.at["verneed.count"] = verneed + 2;
  out.at["vernaux.next"] = verneed + 16 + 12;

  // No section header covers these bytes; they are found only by searching the file itself.
  b += layout.data;
  align(&b, 8);

  const std::size_t shoff = b.size();
  b.append(64 * kElfSectionCount, '\0');
  // Fills one 64-byte header in place. Fields not written here stay zero, the name among them.
  auto section = [&b, shoff](std::size_t index, std::uint32_t type,
                             std::size_t offset, std::size_t size,
                             std::uint32_t link, std::uint32_t info,
                             std::size_t entry_size) {
    const std::size_t h = shoff + 64 * index;
    put(&b, h + 4, type, 4);
    put(&b, h + 0x18, offset, 8);
    put(&b, h + 0x20, size, 8);
    put(&b, h + 0x28, link, 4);
    put(&b, h + 0x2c, info, 4);
    put(&b, h + 0x38, entry_size, 8);
  };
  section(1, 3, dynstr, strings.size(), 0, 0, 0);
  // Link 1 is the string table's index, and info 1 is the first symbol that is not local, right
  // after the null one.
  section(2, 11, dynsym, dynsym_size, 1, 1, 24);
  section(3, 6, dynamic, dynamic_size, 1, 0, 16);
  // Without versions, header 4 stays zero, an unused entry. Its info field is the number of
  // Verneed records.
  if (!groups.empty())
    section(4, 0x6ffffffe, verneed, verneed_size, 1,
            static_cast<std::uint32_t>(groups.size()), 0);
  section(kTextSection, 1, 0, 0, 0, 0, 0);
  section(kDataSection, 1, 0, 0, 0, 0, 0);
  put(&b, 0x28, shoff, 8);
  put(&b, 0x3a, 64, 2);
  put(&b, 0x3c, kElfSectionCount, 2);
  out.at["e_shoff"] = 0x28;
  out.at["e_shentsize"] = 0x3a;
  out.at["e_shnum"] = 0x3c;
  // Section 0's size is where ELF keeps the section count when e_shnum is 0.
  out.at["section0.size"] = shoff + 0x20;
  out.at["dynstr.size"] = shoff + 64 + 0x20;
  out.at["dynsym.offset"] = shoff + 128 + 0x18;
  out.at["dynsym.size"] = shoff + 128 + 0x20;
  out.at["dynsym.link"] = shoff + 128 + 0x28;
  out.at["dynsym.entsize"] = shoff + 128 + 0x38;
  out.at["verneed.info"] = shoff + 256 + 0x2c;
  return out;
}

// ---- PE --------------------------------------------------------------------

image pe_image(const image_layout& layout) {
  constexpr std::uint32_t kText = 0x1000;
  constexpr std::uint32_t kRdata = 0x2000;
  constexpr std::size_t kRdataOffset = 0x400;
  constexpr std::size_t kOptional = 0x58;
  image out;

  // .rdata, at relative address kRdata.
  std::string r;
  const std::size_t n = layout.exports.size();
  std::size_t export_size = 0;
  if (n != 0) {
    // The 40-byte export directory opens .rdata, so its address is kRdata itself. The three tables
    // after it are reserved first and filled when the names have their places.
    r.append(40, '\0');
    const std::size_t dll_name = add_text(&r, "duDiv.dll");
    align(&r, 4);
    const std::size_t functions = r.size();
    r.append(4 * n, '\0');
    const std::size_t names = r.size();
    r.append(4 * n, '\0');
    const std::size_t ordinals = r.size();
    r.append(2 * n, '\0');
    std::vector<std::size_t> name_at;
    for (const image_symbol& s : layout.exports)
      name_at.push_back(add_text(&r, s.name));
    std::vector<std::size_t> forwarder_at(n, 0);
    for (std::size_t k = 0; k < n; ++k)
      if (layout.exports[k].kind == symbol_kind::forwarded)
        forwarder_at[k] = add_text(&r, "KERNEL32.Sleep");
    // An export whose address falls inside the directory's range is taken as a forwarder, so the
    // forwarder strings must be counted in this size and the data export's bytes must come after
    // it.
    export_size = r.size();
    align(&r, 8);
    const std::size_t data_at = r.size();
    r.append(8, '\0');
    put(&r, 12, kRdata + dll_name, 4);
    put(&r, 16, 1, 4);
    put(&r, 20, n, 4);
    put(&r, 24, n, 4);
    put(&r, 28, kRdata + functions, 4);
    put(&r, 32, kRdata + names, 4);
    put(&r, 36, kRdata + ordinals, 4);
    for (std::size_t k = 0; k < n; ++k) {
      std::uint64_t address = kText + 16 * k;
      if (layout.exports[k].kind == symbol_kind::data)
        address = kRdata + data_at;
      if (layout.exports[k].kind == symbol_kind::forwarded)
        address = kRdata + forwarder_at[k];
      put(&r, functions + 4 * k, address, 4);
      put(&r, names + 4 * k, kRdata + name_at[k], 4);
      // The table holds the index into the functions table, without the base of 1 set above.
      put(&r, ordinals + 2 * k, k, 2);
    }
    out.at["export.names"] = kRdataOffset + 24;
    out.at["export.names_rva"] = kRdataOffset + 32;
    out.at["export.name0"] = kRdataOffset + names;
  }

  align(&r, 8);
  // One empty thunk list, shared by all the imports: each library is named but no function is
  // taken from it. It also keeps imports and delays above 0, the value that means there are none.
  const std::size_t thunk = r.size();
  r.append(8, '\0');
  std::size_t imports = 0;
  if (!layout.imports.empty()) {
    imports = r.size();
    // One descriptor more than there are libraries; the last stays zero and ends the list.
    r.append(20 * (layout.imports.size() + 1), '\0');
    for (std::size_t k = 0; k < layout.imports.size(); ++k) {
      const std::size_t name = add_text(&r, layout.imports[k]);
      put(&r, imports + 20 * k + 12, kRdata + name, 4);
      put(&r, imports + 20 * k + 16, kRdata + thunk, 4);
    }
    align(&r, 8);
  }
  std::size_t delays = 0;
  if (!layout.delay_imports.empty()) {
    delays = r.size();
    r.append(32 * (layout.delay_imports.size() + 1), '\0');
    for (std::size_t k = 0; k < layout.delay_imports.size(); ++k) {
      const std::size_t name = add_text(&r, layout.delay_imports[k]);
      // Attribute 1 says that the descriptor's fields are relative addresses.
      put(&r, delays + 32 * k, 1, 4);
      put(&r, delays + 32 * k + 4, kRdata + name, 4);
    }
    out.at["delay.name0"] = kRdataOffset + delays + 4;
  }
  r += layout.data;
  // The size in the file has to be a multiple of the file alignment set below.
  align(&r, 0x200);

  std::string& b = out.bytes;
  // Covers the headers up to 0x200 and .text from there to 0x400.
  b.assign(kRdataOffset, '\0');
  b.replace(0, 2, "MZ");
  put(&b, 0x3c, 0x40, 4);
  // The length is given because the literal would otherwise end at its first zero byte.
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  put(&b, 0x44, 0x8664, 2);
  put(&b, 0x46, 2, 2);
  // The optional header's size: 112 bytes, then 16 directories of 8 bytes each.
  put(&b, 0x54, 240, 2);
  put(&b, 0x56, 0x2022, 2);  // a DLL, executable, large addresses
  put(&b, kOptional, 0x20b, 2);
  put(&b, kOptional + 24, 0x180000000ull, 8);
  put(&b, kOptional + 32, 0x1000, 4);
  put(&b, kOptional + 36, 0x200, 4);
  // The size in memory, rounded up to whole 0x1000 pages: 0x600 bytes of .rdata give 0x3000.
  put(&b, kOptional + 56, kRdata + (r.size() + 0xfff) / 0x1000 * 0x1000, 4);
  put(&b, kOptional + 60, 0x200, 4);
  put(&b, kOptional + 108, 16, 4);
  if (n != 0) {
    put(&b, kOptional + 112, kRdata, 4);
    put(&b, kOptional + 116, export_size, 4);
  }
  if (imports != 0) {
    put(&b, kOptional + 120, kRdata + imports, 4);
    put(&b, kOptional + 124, 20 * (layout.imports.size() + 1), 4);
  }
  if (delays != 0) {
    // Directory 13 lists the delay imports, apart from the ordinary ones in directory 1.
    put(&b, kOptional + 112 + 8 * 13, kRdata + delays, 4);
    put(&b, kOptional + 116 + 8 * 13, 32 * (layout.delay_imports.size() + 1),
        4);
  }
  const std::size_t table = kOptional + 240;
  b.replace(table, 5, ".text");
  put(&b, table + 8, 0x200, 4);
  put(&b, table + 12, kText, 4);
  put(&b, table + 16, 0x200, 4);
  put(&b, table + 20, 0x200, 4);
  put(&b, table + 36, 0x60000020, 4);  // code, executable, readable
  b.replace(table + 40, 6, ".rdata");
  put(&b, table + 48, r.size(), 4);
  put(&b, table + 52, kRdata, 4);
  put(&b, table + 56, r.size(), 4);
  put(&b, table + 60, kRdataOffset, 4);
  put(&b, table + 76, 0x40000040, 4);  // initialised data, readable
  // Fills .text with return instructions, one of which each function's address points at.
  b.replace(0x200, 0x200, std::string(0x200, '\xc3'));
  // b is exactly kRdataOffset bytes long here, as every write above stayed inside it, so r lands
  // where the section header says.
  b += r;

  out.at["e_lfanew"] = 0x3c;
  out.at["machine"] = 0x44;
  out.at["sections"] = 0x46;
  out.at["characteristics"] = 0x56;
  out.at["magic"] = kOptional;
  // Recorded even when the layout has no exports or imports, in which case the fields hold 0.
  out.at["export.rva"] = kOptional + 112;
  out.at["import.rva"] = kOptional + 120;
  return out;
}

}  // namespace dudiv::testing
