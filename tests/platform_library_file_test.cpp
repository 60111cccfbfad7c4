// The library file reader: what a 64-bit ELF or PE32+ file exports and
// imports, read from its bytes on either platform, and broken or hostile
// files refused with their reason instead of a crash or an endless loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/library_file.h"
#include "support/dudiv_process.h"
#include "support/harness.h"
#include "support/library_images.h"

namespace dudiv::testing {
namespace {

using platform::library_contents;
using platform::parse_library_file;
using strings = std::vector<std::string>;

image_layout mixed_layout() {
  image_layout layout;
  layout.exports = {{"duDiv_register_callbacks"},
                    {"table", symbol_kind::data},
                    {"forwarded", symbol_kind::forwarded},
                    {"hidden_one", symbol_kind::hidden},
                    {"weak_one", symbol_kind::weak},
                    {"chosen", symbol_kind::indirect}};
  layout.imports = {"libc.so.6", "libdudiv_host.so", "libc.so.6"};
  layout.delay_imports = {"libwinpthread-1.dll"};
  layout.versions = {{"libc.so.6", "GLIBC_2.2.5"},
                     {"libc.so.6", "GLIBC_2.34"},
                     {"libstdc++.so.6", "GLIBCXX_3.4.29"}};
  return layout;
}

TEST(LibraryFile, ReadsAnElfFilesTables) {
  const library_contents read =
      parse_library_file(elf_image(mixed_layout()).bytes);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.format, platform::library_format::elf64);
  EXPECT_EQ(read.machine, "x86-64");
  EXPECT_TRUE(read.x86_64);
  EXPECT_TRUE(read.shared);
  // Hidden symbols and undefined ones (printf) are no exports; ELF has no
  // forwarders, so that one is a function like any other.
  EXPECT_EQ(read.exports, (strings{"chosen", "duDiv_register_callbacks",
                                   "forwarded", "table", "weak_one"}));
  EXPECT_EQ(read.functions, (strings{"chosen", "duDiv_register_callbacks",
                                     "forwarded", "weak_one"}));
  EXPECT_EQ(read.imports, (strings{"libc.so.6", "libdudiv_host.so"}));
  ASSERT_EQ(read.versions.size(), 3u);
  EXPECT_EQ(read.versions[1].library, "libc.so.6");
  EXPECT_EQ(read.versions[1].version, "GLIBC_2.34");
  EXPECT_EQ(read.versions[2].library, "libstdc++.so.6");
  EXPECT_EQ(read.versions[2].version, "GLIBCXX_3.4.29");
}

TEST(LibraryFile, ReadsAPeFilesTables) {
  image_layout layout = mixed_layout();
  layout.imports = {"libstdc++-6.dll", "KERNEL32.dll"};
  layout.delay_imports = {"libwinpthread-1.dll", "KERNEL32.dll"};
  const library_contents read = parse_library_file(pe_image(layout).bytes);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.format, platform::library_format::pe32_plus);
  EXPECT_EQ(read.machine, "x86-64");
  EXPECT_TRUE(read.shared);
  // A PE has no hidden or weak exports: whatever is named is exported. The
  // data export and the forwarder are no functions of the file.
  EXPECT_EQ(read.exports,
            (strings{"chosen", "duDiv_register_callbacks", "forwarded",
                     "hidden_one", "table", "weak_one"}));
  EXPECT_EQ(read.functions, (strings{"chosen", "duDiv_register_callbacks",
                                     "hidden_one", "weak_one"}));
  EXPECT_EQ(read.imports, (strings{"libstdc++-6.dll", "KERNEL32.dll",
                                   "libwinpthread-1.dll"}));
  EXPECT_TRUE(read.versions.empty());
}

TEST(LibraryFile, KindAndMachineAsTheHeadersSay) {
  image elf = elf_image({});
  elf.set("e_type", 2, 2);  // a program
  elf.set("e_machine", 183, 2);
  library_contents read = parse_library_file(elf.bytes);
  EXPECT_EQ(read.error, "");
  EXPECT_FALSE(read.shared);
  EXPECT_FALSE(read.x86_64);
  EXPECT_EQ(read.machine, "AArch64");

  image pe = pe_image({});
  pe.set("characteristics", 0x0022, 2);  // not a DLL
  pe.set("machine", 0x1234, 2);
  read = parse_library_file(pe.bytes);
  EXPECT_EQ(read.error, "");
  EXPECT_FALSE(read.shared);
  EXPECT_EQ(read.machine, "machine 0x1234");
}

// Each case breaks one field of a good file. Counts of 2^32 and more,
// offsets past the end and chains that run on are all refused, each with
// its reason and nothing read.
TEST(LibraryFile, BrokenFilesAreRefusedWithTheirReason) {
  image_layout layout;
  layout.exports = entry_point_exports();
  layout.imports = {"libc.so.6"};
  layout.delay_imports = {"libwinpthread-1.dll"};
  layout.versions = {{"libc.so.6", "GLIBC_2.2.5"}};
  const image elf = elf_image(layout);
  const image pe = pe_image(layout);
  // The last 12 bytes of the image's one data section, which begins at
  // relative address 0x2000 and file offset 0x400 and runs to the end.
  const std::uint64_t pe_tail = 0x2000 + (pe.bytes.size() - 0x400) - 12;
  struct field_value {
    std::string field;
    std::uint64_t value;
    int width;
  };
  struct broken_case {
    const image* base;
    std::vector<field_value> fields;
    std::string error;  // "" when the file is still read
  } cases[] = {
      {&elf,
       {{"class", 1, 1}},
       "a 32-bit ELF file: the server loads 64-bit ones"},
      {&elf, {{"class", 7, 1}}, "a broken ELF header (its class)"},
      {&elf, {{"order", 2, 1}}, "a big-endian ELF file"},
      {&elf,
       {{"e_shoff", 0xfffffffffffffff0ull, 8}},
       "cut short: its section headers lie past the end of the file"},
      {&elf,
       {{"e_shnum", 0xffff, 2}},
       "cut short: its section headers lie past the end of the file"},
      {&elf,
       {{"e_shentsize", 16, 2}},
       "a broken ELF header (its section header size)"},
      // From 0xff00 sections on, the count is in the first section header.
      {&elf, {{"e_shnum", 0, 2}}, ""},
      {&elf,
       {{"e_shnum", 0, 2}, {"section0.size", 0xffffffffffffffffull, 8}},
       "cut short: its section headers lie past the end of the file"},
      {&elf,
       {{"dynsym.size", 0xffffffffffffffe8ull, 8}},
       "cut short: its dynamic symbols lie past the end of the file"},
      {&elf,
       {{"dynsym.offset", 0x8000000000000000ull, 8}},
       "cut short: its dynamic symbols lie past the end of the file"},
      {&elf,
       {{"dynsym.entsize", 0, 8}},
       "a broken ELF file: its dynamic symbols are not 24 bytes each"},
      {&elf,
       {{"dynsym.link", 99, 4}},
       "a broken ELF file: the names of its dynamic symbols lie nowhere in "
       "it"},
      {&elf,
       {{"symbol1.name", 0xffffffff, 4}},
       "a broken ELF file: a name of its dynamic symbols lies outside its "
       "string table"},
      // The table ends inside the first name: no NUL before its end.
      {&elf,
       {{"dynstr.size", 10, 8}},
       "a broken ELF file: a name of its dynamic symbols lies outside its "
       "string table"},
      {&elf,
       {{"needed0.value", 0x100000000ull, 8}},
       "a broken ELF file: a name of its needed libraries lies outside its "
       "string table"},
      {&elf, {{"verneed.info", 0xffffffff, 4}}, ""},
      {&elf, {{"verneed.count", 0xffff, 2}}, ""},
      {&elf,
       {{"verneed.count", 0xffff, 2}, {"vernaux.next", 16, 4}},
       "a broken ELF file: its version needs run outside their section"},
      {&elf,
       {{"verneed.count", 2, 2}, {"vernaux.next", 0xfffffff0, 4}},
       "a broken ELF file: its version needs run outside their section"},
      {&pe,
       {{"e_lfanew", 0xfffffff0, 4}},
       "no PE header where its DOS header points"},
      {&pe,
       {{"magic", 0x10b, 2}},
       "a 32-bit PE file (PE32): the server loads 64-bit ones"},
      {&pe, {{"magic", 0x107, 2}}, "a broken PE header (its optional header)"},
      {&pe,
       {{"sections", 0xffff, 2}},
       "cut short: its section table lies past the end of the file"},
      {&pe,
       {{"export.rva", 0x7ffffff0, 4}},
       "a broken PE file: its export directory lies outside the file"},
      {&pe,
       {{"export.names", 0xffffffff, 4}},
       "a broken PE file: its exported names lie outside the file"},
      {&pe,
       {{"export.names_rva", 0x1ff0, 4}},
       "a broken PE file: its exported names lie outside the file"},
      {&pe, {{"export.name0", 0x10, 4}}, ""},  // in the headers: a name there
      {&pe,
       {{"export.name0", 0x3000000, 4}},
       "a broken PE file: an exported name lies outside the file"},
      {&pe,
       {{"import.rva", 0x7ffffff0, 4}},
       "a broken PE file: its imports lie outside the file"},
      // The table's last 12 bytes: too few for one descriptor, so no end.
      {&pe,
       {{"import.rva", pe_tail, 4}},
       "a broken PE file: its imports lie outside the file"},
      {&pe,
       {{"delay.name0", 0x10000, 4}},
       "a broken PE file: its delay-loaded imports lie outside the file"},
  };
  for (const broken_case& c : cases) {
    image broken = *c.base;
    std::string trace;
    for (const field_value& f : c.fields) {
      broken.set(f.field, f.value, f.width);
      trace += f.field + "=" + std::to_string(f.value) + " ";
    }
    SCOPED_TRACE(trace);
    const library_contents read = parse_library_file(broken.bytes);
    EXPECT_EQ(read.error, c.error);
    if (c.error.empty()) continue;
    EXPECT_TRUE(read.exports.empty());
    EXPECT_TRUE(read.imports.empty());
    EXPECT_TRUE(read.versions.empty());
  }
}

TEST(LibraryFile, FilesThatAreNoLibrary) {
  temp_dir dir;
  const std::string empty = dir.file("empty.so");
  write_file(empty, "");
  const std::string text = dir.file("notes.so");
  write_file(text, "neither\n");
  const std::string elf_head = dir.file("head.so");
  write_file(elf_head, elf_image({}).bytes.substr(0, 40));
  const std::string pe_head = dir.file("head.dll");
  write_file(pe_head, pe_image({}).bytes.substr(0, 0x30));
  struct file_case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.file("missing.so"), "no such file"},
      {dir.path(), "a folder, not a file"},
      {empty, "an empty file"},
      {text, "neither an ELF nor a PE file"},
      {elf_head, "cut short: shorter than an ELF header"},
      {pe_head, "cut short: shorter than a DOS header"},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::read_library_file(c.path).error, c.error);
    std::string error;
    EXPECT_TRUE(platform::exported_functions(c.path, &error).empty());
    EXPECT_EQ(error, c.error);
  }
}

// The library this tree builds, as the server will read it.
TEST(LibraryFile, ReadsTheBuiltLibrary) {
  const library_contents read = platform::read_library_file(library_file());
  ASSERT_EQ(read.error, "");
  EXPECT_TRUE(read.shared);
  EXPECT_TRUE(read.x86_64);
  for (const char* entry : {"duDiv_register_callbacks", "CUST_init_module",
                            "USERSERVICE_custom_register_methods"}) {
    EXPECT_NE(std::find(read.functions.begin(), read.functions.end(), entry),
              read.functions.end())
        << entry;
  }
  const std::string host = host_library_file();
  const std::string host_name = host.substr(host.find_last_of("/\\") + 1);
  EXPECT_NE(std::find(read.imports.begin(), read.imports.end(), host_name),
            read.imports.end());
  std::string error;
  EXPECT_EQ(platform::exported_functions(library_file(), &error),
            read.functions);
  EXPECT_EQ(error, "");
}

// Every 997th length of the real library, and every byte of its first and
// last 4 KiB (headers, section tables, symbols) set to other values: each
// is read or refused, none crashes, and a read never names what the file
// does not hold.
TEST(LibraryFile, CutAndCorruptedCopiesOfTheLibrary) {
  const std::string whole = read_file(library_file());
  ASSERT_GT(whole.size(), 8192u);
  const library_contents full = parse_library_file(whole);
  ASSERT_EQ(full.error, "");
  std::size_t read_count = 0;
  for (std::size_t length = 0; length < whole.size(); length += 997) {
    const library_contents cut =
        parse_library_file(std::string_view(whole).substr(0, length));
    if (!cut.error.empty()) continue;
    ++read_count;
    EXPECT_EQ(cut.exports, full.exports) << length;
    EXPECT_EQ(cut.imports, full.imports) << length;
  }
  // Names the whole file gives are in it; only others are looked up.
  std::set<std::string> known(full.exports.begin(), full.exports.end());
  known.insert(full.imports.begin(), full.imports.end());
  auto held = [&known](const std::string& bytes, const std::string& name) {
    return known.count(name) != 0 || bytes.find(name) != std::string::npos;
  };
  std::string copy = whole;
  std::vector<std::size_t> places;
  for (std::size_t k = 0; k < 4096; ++k) {
    places.push_back(k);
    places.push_back(whole.size() - 1 - k);
  }
  for (std::size_t at : places) {
    const char kept = copy[at];
    for (const char value : {'\0', '\xff', static_cast<char>(kept ^ 0x80)}) {
      copy[at] = value;
      const library_contents read = parse_library_file(copy);
      for (const std::string& name : read.exports) {
        ASSERT_TRUE(held(copy, name)) << at << ": " << name;
      }
      for (const std::string& name : read.imports) {
        ASSERT_TRUE(held(copy, name)) << at << ": " << name;
      }
    }
    copy[at] = kept;
  }
  // An ELF keeps its section headers at its end, so a cut ELF is never
  // read; a PE keeps its tables near the front.
  if (full.format == platform::library_format::elf64) {
    EXPECT_EQ(read_count, 0u);
  }
}

}  // namespace
}  // namespace dudiv::testing
