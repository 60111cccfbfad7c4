// What a shared library or program file offers and needs, read from its
// bytes alone (it is never loaded): 64-bit little-endian ELF files (Linux's
// .so and programs) and PE32+ files (Windows' .dll and .exe), on either
// platform. `dudiv inspect` reads a library or a program with it before it
// reaches a server; the staging connection can ask which functions an ODBC
// driver file exports.
//
// Files may be hostile or broken: every read is checked against the bytes
// there are, every loop is bounded by the file's size whatever its count
// fields claim, nothing recurses. A file that cannot be read as a library
// gives its reason in `error`, never a crash or an exception (but
// std::bad_alloc).
#ifndef DUDIV_PLATFORM_LIBRARY_FILE_H_
#define DUDIV_PLATFORM_LIBRARY_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dudiv::platform {

enum class library_format { unknown, elf64, pe32_plus };

// A version of another library's symbols that the file needs (ELF only):
// "GLIBC_2.34" of "libc.so.6".
struct needed_version {
  std::string library;
  std::string version;
};

struct library_contents {
  std::string error;  // why the bytes are no library read here; "" when read
  library_format format = library_format::unknown;
  std::uint32_t machine_code = 0;  // ELF e_machine, PE Machine
  std::string machine;             // "x86-64", "AArch64", "machine 0x1234"
  bool x86_64 = false;
  // A shared library: an ELF of type ET_DYN without a program interpreter,
  // a PE marked as a DLL.
  bool shared = false;
  // A program: an ELF of type ET_EXEC, or ET_DYN with a program interpreter
  // (PT_INTERP: a position-independent executable); a PE marked as an
  // executable image and not as a DLL. Neither this nor `shared`: an object
  // file or the like.
  bool program = false;
  // The names a loader finds in it (defined, global or weak, visible),
  // sorted, once each.
  std::vector<std::string> exports;
  // Those of `exports` that are defined functions: code in the file, not
  // data, and on Windows not forwarded to another DLL.
  std::vector<std::string> functions;
  // The libraries it needs, in the file's order, once each: ELF DT_NEEDED,
  // a PE's imports and delay-loaded imports.
  std::vector<std::string> imports;
  // In the file's order.
  std::vector<needed_version> versions;
};

// "ELF64", "PE32+", or "" for unknown.
const char* format_name(library_format format);

// A library's contents from its bytes.
library_contents parse_library_file(std::string_view bytes);

// The same for a file (a UTF-8 path). A missing file, a folder, a file that
// cannot be read or one larger than kLargestLibraryFile is refused in
// `error`.
library_contents read_library_file(const std::string& path);
inline constexpr std::uint64_t kLargestLibraryFile = std::uint64_t{1} << 30;

// The names `path` exports as defined functions; empty, with *error saying
// why, when it cannot be read.
std::vector<std::string> exported_functions(const std::string& path,
                                            std::string* error);

}  // namespace dudiv::platform

#endif  // DUDIV_PLATFORM_LIBRARY_FILE_H_
