/*
 * Works out what a library file is from its bytes alone, without loading it: format, machine,
 * exported names and functions, needed libraries and version needs. read_library_file checks the
 * path and reads the bytes, then parse_library_file picks the ELF or the PE reader by the leading
 * magic. Both readers go through file_bytes for bounds-checked reads and fill one
 * library_contents. Each takes its header first and its section table next, because the later
 * steps find their tables through the sections. The first step that fails stores its reason and
 * stops the rest, and parse_library_file then drops the lists gathered so far.
 */
#include "platform/library_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

namespace dudiv::platform {
namespace {

// The file's bytes, read little-endian. Callers check holds() before they
// read; a field past the end still reads as zero rather than past the
// buffer.
class file_bytes {
 public:
  // Keeps a view, not a copy: the buffer must outlive this object and the reader that refers to
  // it.
  explicit file_bytes(std::string_view data) : data_(data) {}
  std::uint64_t size() const { return data_.size(); }
  // Written with a subtraction because `at + length` could wrap. With 100 bytes, at 90 and a
  // length of 2^64-1, the sum would wrap to 89 and pass; here the length is compared with the 10
  // bytes left and fails.
  bool holds(std::uint64_t at, std::uint64_t length) const {
    return at <= data_.size() && length <= data_.size() - at;
  }
  // `width` is a count of bytes, at most 8, or the high bytes would be shifted out of the result.
  std::uint64_t field(std::uint64_t at, unsigned width) const {
    if (!holds(at, width)) return 0;
    std::uint64_t value = 0;
    // Goes from the highest byte down, so the bytes 34 12 give 0x12 and then 0x1234. The cast to
    // unsigned char matters where char is signed: a byte 0x80 would otherwise extend to ones over
    // the bytes already gathered.
    for (unsigned k = width; k-- > 0;)
      value = value << 8 | static_cast<unsigned char>(data_[at + k]);
    return value;
  }
  std::uint8_t u8(std::uint64_t at) const {
    return static_cast<std::uint8_t>(field(at, 1));
  }
  std::uint16_t u16(std::uint64_t at) const {
    return static_cast<std::uint16_t>(field(at, 2));
  }
  std::uint32_t u32(std::uint64_t at) const {
    return static_cast<std::uint32_t>(field(at, 4));
  }
  std::uint64_t u64(std::uint64_t at) const { return field(at, 8); }
  // The text from `at` to its NUL, which must come before `end`.
  bool text(std::uint64_t at, std::uint64_t end, std::string* out) const {
    // An `end` past the data is cut back to it, so the substring and the search for the NUL stay
    // within the buffer.
    end = std::min<std::uint64_t>(end, data_.size());
    if (at >= end) return false;
    const std::string_view rest = data_.substr(at, end - at);
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return false;
    out->assign(rest.data(), nul);
    return true;
  }

 private:
  std::string_view data_;
};

// Gives false so that a check can store its reason and fail in one statement.
bool refuse(library_contents* out, std::string why) {
  out->error = std::move(why);
  return false;
}

std::string hex(std::uint32_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string digits;
  // A do loop, so that 0 still gives one digit, "0x0". The digits come lowest first and go in at
  // the front: 450 leaves 2, then 12 (c), then 1, which gives "0x1c2".
  do {
    digits.insert(digits.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + digits;
}

// A machine without a name is no error: it is reported by its number, and whether it suits the
// server is left to the caller.
void name_machine(std::uint32_t code, bool x86_64, const char* name,
                  library_contents* out) {
  out->machine_code = code;
  out->x86_64 = x86_64;
  out->machine = name != nullptr ? name : "machine " + hex(code);
}

// Names in the order they come, each once.
class ordered_names {
 public:
  explicit ordered_names(std::vector<std::string>* names) : names_(names) {}
  void add(const std::string& name) {
    // insert().second is true only when the name was not yet in the set, so a repeat keeps its
    // first place. Names put into the vector by other means are not known here.
    if (!name.empty() && seen_.insert(name).second) names_->push_back(name);
  }

 private:
  std::vector<std::string>* names_;
  std::set<std::string> seen_;
};

// ---- ELF -------------------------------------------------------------------

constexpr std::uint16_t kElfExecutable = 2;    // ET_EXEC
constexpr std::uint16_t kElfSharedObject = 3;  // ET_DYN
constexpr std::uint32_t kElfInterpreter = 3;   // PT_INTERP
// Values of a section's type field. They are unrelated to the file types and program header types
// above, although some of the numbers are the same.
constexpr std::uint32_t kElfStrtab = 3;
constexpr std::uint32_t kElfDynamic = 6;
constexpr std::uint32_t kElfDynsym = 11;
constexpr std::uint32_t kElfVerneed = 0x6ffffffe;
// Sizes of the records in the file, used as strides; the field offsets in the loops below count
// from the start of such a record.
constexpr std::uint64_t kElfSymbolSize = 24;
constexpr std::uint64_t kElfDynamicSize = 16;
constexpr std::uint64_t kElfVersionEntrySize = 16;

// The parts of a section header that later steps use. For the sections read here, link is the
// index of the string table that holds their names, and info is the number of Verneed entries in
// the version needs.
struct elf_section {
  std::uint32_t type = 0;
  std::uint32_t link = 0;
  std::uint32_t info = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entry_size = 0;
};

// Serves one read(): the sections are appended to a member and the results go straight into *out,
// so a second call would mix with the first.
class elf_reader {
 public:
  elf_reader(const file_bytes& file, library_contents* out)
      : file_(file), out_(out) {}

  bool read() {
    // The ELF64 header is 64 bytes long. This one check covers the fixed header fields read below,
    // the last of which ends at 0x3e.
    if (!file_.holds(0, 64))
      return refuse(out_, "cut short: shorter than an ELF header");
    // Class and byte order come first, because the offsets and widths used from here on hold only
    // for 64-bit little-endian files.
    const std::uint8_t word = file_.u8(4);
    const std::uint8_t order = file_.u8(5);
    if (word == 1)
      return refuse(out_, "a 32-bit ELF file: the server loads 64-bit ones");
    if (word != 2) return refuse(out_, "a broken ELF header (its class)");
    if (order == 2) return refuse(out_, "a big-endian ELF file");
    if (order != 1) return refuse(out_, "a broken ELF header (its byte order)");
    // Set as soon as it is known: parse_library_file keeps the format even when a later step
    // refuses the file.
    out_->format = library_format::elf64;
    const std::uint16_t type = file_.u16(0x10);
    // ET_DYN alone does not tell a library from a position-independent program, which has the same
    // type. A program names an interpreter, so ET_DYN with PT_INTERP counts as a program and not
    // as shared.
    bool interpreter = false;
    if (!read_interpreter(&interpreter)) return false;
    out_->shared = type == kElfSharedObject && !interpreter;
    out_->program =
        type == kElfExecutable || (type == kElfSharedObject && interpreter);
    const std::uint16_t machine = file_.u16(0x12);
    name_machine(machine, machine == 62,
                 machine == 62    ? "x86-64"
                 : machine == 183 ? "AArch64"
                 : machine == 3   ? "x86"
                 : machine == 40  ? "ARM"
                 : machine == 243 ? "RISC-V"
                                  : nullptr,
                 out_);
    // read_sections() must come first: the other three search sections_, and with an empty list
    // they would succeed and report nothing.
    return read_sections() && read_symbols() && read_needed() &&
           read_versions();
  }

 private:
  // Whether a program header names a program interpreter (PT_INTERP).
  bool read_interpreter(bool* found) {
    const std::uint64_t at = file_.u64(0x20);
    const std::uint16_t entry = file_.u16(0x36);
    const std::uint64_t count = file_.u16(0x38);
    if (at == 0 || count == 0) return true;
    // Larger entries are accepted, since `entry` is the stride. The lower bound also keeps zero
    // out of the division below.
    if (entry < 56)
      return refuse(out_, "a broken ELF header (its program header size)");
    // The count is compared by division, so no product can overflow. holds() comes first, or `size
    // - at` could wrap. In a file of 1000 bytes with headers at 64 and 56 bytes each, 936 / 56
    // allows 16 of them.
    if (!file_.holds(at, entry) || count > (file_.size() - at) / entry)
      return refuse(out_,
                    "cut short: its program headers lie past the end of the "
                    "file");
    for (std::uint64_t k = 0; k < count; ++k) {
      if (file_.u32(at + k * entry) == kElfInterpreter) *found = true;
    }
    return true;
  }

  bool read_sections() {
    const std::uint64_t at = file_.u64(0x28);
    const std::uint16_t entry = file_.u16(0x3a);
    std::uint64_t count = file_.u16(0x3c);
    if (at == 0) return true;  // no sections: nothing exported or needed
    if (entry < 64)
      return refuse(out_, "a broken ELF header (its section header size)");
    if (!file_.holds(at, entry))
      return refuse(out_,
                    "cut short: its section headers lie past the end of the "
                    "file");
    // From 0xff00 sections on, the first header holds the count.
    if (count == 0) count = file_.u64(at + 0x20);
    // The count may be a 64-bit value taken from the file, so this also bounds the reserve()
    // below: 6400 bytes left hold at most 100 headers of 64 bytes.
    if (count > (file_.size() - at) / entry)
      return refuse(out_,
                    "cut short: its section headers lie past the end of the "
                    "file");
    sections_.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t header = at + k * entry;
      elf_section s;
      s.type = file_.u32(header + 4);
      s.offset = file_.u64(header + 0x18);
      s.size = file_.u64(header + 0x20);
      s.link = file_.u32(header + 0x28);
      s.info = file_.u32(header + 0x2c);
      s.entry_size = file_.u64(header + 0x38);
      // Sections of types not used here are kept too, because link is an index into the whole
      // table.
      sections_.push_back(s);
    }
    return true;
  }

  // The first section of the type, checked to lie in the file; nullptr
  // when there is none (or *ok false when it is broken).
  const elf_section* find(std::uint32_t type, const char* what, bool* ok) {
    for (const elf_section& s : sections_) {
      if (s.type != type) continue;
      if (!file_.holds(s.offset, s.size)) {
        *ok = refuse(out_, std::string("cut short: its ") + what +
                               " lie past the end of the file");
        // nullptr has two meanings, and *ok tells them apart. Callers return ok, so a file without
        // such a section passes with nothing to report, while one that lies past the end fails.
        return nullptr;
      }
      return &s;
    }
    return nullptr;
  }

  // The string table section `link` names.
  bool strings_of(const elf_section& s, const char* what,
                  const elf_section** strings) {
    // The index is tested before it is used, then the type and the extent. The string table is
    // checked here because it is reached by index and not through find().
    if (s.link >= sections_.size() || sections_[s.link].type != kElfStrtab ||
        !file_.holds(sections_[s.link].offset, sections_[s.link].size))
      return refuse(out_, std::string("a broken ELF file: the names of its ") +
                              what + " lie nowhere in it");
    *strings = &sections_[s.link];
    return true;
  }

  bool name_at(const elf_section& strings, std::uint64_t index,
               const char* what, std::string* name) {
    // The NUL must come before the end of the string table, so a name cannot run on into the bytes
    // of whatever follows it.
    if (index < strings.size &&
        file_.text(strings.offset + index, strings.offset + strings.size, name))
      return true;
    return refuse(out_, std::string("a broken ELF file: a name of its ") +
                            what + " lies outside its string table");
  }

  bool read_symbols() {
    bool ok = true;
    const elf_section* symbols = find(kElfDynsym, "dynamic symbols", &ok);
    if (symbols == nullptr) return ok;
    // The loop steps by 24 bytes and reads fields at fixed offsets, so any other entry size would
    // give nonsense names.
    if (symbols->entry_size != kElfSymbolSize)
      return refuse(out_,
                    "a broken ELF file: its dynamic symbols are not 24 bytes "
                    "each");
    const elf_section* strings = nullptr;
    if (!strings_of(*symbols, "dynamic symbols", &strings)) return false;
    // Sets, because one name can occur several times in the table, for instance under several
    // versions. The results therefore come out sorted and without repeats, not in table order.
    std::set<std::string> exports;
    std::set<std::string> functions;
    // Rounds down, so a partial entry at the end is ignored: 100 bytes give 4 entries, of which 1
    // to 3 are read.
    const std::uint64_t count = symbols->size / kElfSymbolSize;
    std::string name;
    for (std::uint64_t k = 1; k < count; ++k) {  // 0 is the null symbol
      const std::uint64_t at = symbols->offset + k * kElfSymbolSize;
      const std::uint8_t info = file_.u8(at + 4);
      const int visibility = file_.u8(at + 5) & 3;
      const std::uint16_t section = file_.u16(at + 6);
      // Binding and type share one byte: 0x12 is binding 1 (global) and type 2 (a function), 0x21
      // is binding 2 (weak) and type 1 (data).
      const int binding = info >> 4;
      const int type = info & 0xf;
      // Defined (not SHN_UNDEF), global, weak or unique, default or
      // protected visibility, not a section or file symbol: what the
      // loader binds other objects to.
      if (section == 0 || !(binding == 1 || binding == 2 || binding == 10) ||
          visibility == 1 || visibility == 2 || type == 3 || type == 4)
        continue;
      if (!name_at(*strings, file_.u32(at), "dynamic symbols", &name))
        return false;
      if (name.empty()) continue;
      exports.insert(name);
      // Data symbols stay in exports alone, so functions is a subset of exports.
      if (type == 2 || type == 10) functions.insert(name);  // FUNC, IFUNC
    }
    out_->exports.assign(exports.begin(), exports.end());
    out_->functions.assign(functions.begin(), functions.end());
    return true;
  }

  bool read_needed() {
    bool ok = true;
    const elf_section* dynamic = find(kElfDynamic, "dynamic section", &ok);
    if (dynamic == nullptr) return ok;
    const elf_section* strings = nullptr;
    if (!strings_of(*dynamic, "needed libraries", &strings)) return false;
    ordered_names imports(&out_->imports);
    std::string name;
    const std::uint64_t count = dynamic->size / kElfDynamicSize;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t at = dynamic->offset + k * kElfDynamicSize;
      const std::uint64_t tag = file_.u64(at);
      // The section can be longer than its list, so what follows the end mark must not be read as
      // entries.
      if (tag == 0) break;     // DT_NULL
      if (tag != 1) continue;  // DT_NEEDED
      if (!name_at(*strings, file_.u64(at + 8), "needed libraries", &name))
        return false;
      imports.add(name);
    }
    return true;
  }

  // Verneed entries, each with a chain of Vernaux entries. The chains are
  // followed by offsets the file gives, so every step must stay in the
  // section, and all steps together are bounded by its size: chains that
  // overlap or loop cannot make the walk longer.
  bool read_versions() {
    bool ok = true;
    const elf_section* needs = find(kElfVerneed, "version needs", &ok);
    if (needs == nullptr) return ok;
    const elf_section* strings = nullptr;
    if (!strings_of(*needs, "version needs", &strings)) return false;
    const char kBroken[] =
        "a broken ELF file: its version needs run outside their section";
    // `at` counts from the start of the section. In a section of 64 bytes an entry may begin at 48
    // at the latest; 49 would leave 15 bytes.
    auto inside = [&](std::uint64_t at) {
      return at <= needs->size && kElfVersionEntrySize <= needs->size - at;
    };
    // One more than the number of entries that fit side by side. A section of 64 bytes holds 4 and
    // gets 5 steps, shared by both loops, so a looping chain is refused at its sixth.
    std::uint64_t steps = needs->size / kElfVersionEntrySize + 1;
    std::uint64_t at = 0;
    std::string library;
    std::string version;
    for (std::uint32_t k = 0; k < needs->info; ++k) {
      if (steps-- == 0 || !inside(at)) return refuse(out_, kBroken);
      const std::uint64_t entry = needs->offset + at;
      const std::uint16_t count = file_.u16(entry + 2);
      if (!name_at(*strings, file_.u32(entry + 4), "version needs", &library))
        return false;
      // Counted from the start of this Verneed entry, not of the section. The sums are 64-bit and
      // each offset is 32-bit, so with the step bound they cannot wrap.
      std::uint64_t aux = at + file_.u32(entry + 8);
      for (std::uint16_t j = 0; j < count; ++j) {
        if (steps-- == 0 || !inside(aux)) return refuse(out_, kBroken);
        const std::uint64_t a = needs->offset + aux;
        if (!name_at(*strings, file_.u32(a + 8), "version needs", &version))
          return false;
        if (!library.empty() && !version.empty())
          out_->versions.push_back({library, version});
        const std::uint32_t next = file_.u32(a + 12);
        // A zero offset ends the chain even when the count promises more; going on would read the
        // same entry again.
        if (next == 0) break;
        aux += next;
      }
      // Like the offset to the Vernaux chain, this one counts from the Verneed entry itself, so
      // `at` must not have moved with the inner loop.
      const std::uint32_t next = file_.u32(entry + 12);
      if (next == 0) break;
      at += next;
    }
    return true;
  }

  const file_bytes& file_;
  library_contents* out_;
  std::vector<elf_section> sections_;
};

// ---- PE --------------------------------------------------------------------

constexpr std::uint32_t kPeCode = 0x20;           // IMAGE_SCN_CNT_CODE
constexpr std::uint32_t kPeExecute = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr std::uint16_t kPeDll = 0x2000;          // IMAGE_FILE_DLL
// IMAGE_FILE_EXECUTABLE_IMAGE
constexpr std::uint16_t kPeExecutable = 0x0002;
// Sizes of the records in the file: a section header, an import descriptor and a delay-load
// descriptor.
constexpr std::uint64_t kPeSectionSize = 40;
constexpr std::uint64_t kPeImportSize = 20;
constexpr std::uint64_t kPeDelayImportSize = 32;

struct pe_section {
  std::uint32_t address = 0;  // its relative virtual address
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;
};

// A place in the file: where an address's bytes begin, and how many of the
// file's bytes follow there.
struct located {
  std::uint64_t at = 0;
  std::uint64_t available = 0;
};

// Serves one read(). imports_ points into *out, so the result must outlive the reader.
class pe_reader {
 public:
  pe_reader(const file_bytes& file, library_contents* out)
      : file_(file), out_(out), imports_(&out->imports) {}

  bool read() {
    if (!file_.holds(0, 0x40))
      return refuse(out_, "cut short: shorter than a DOS header");
    const std::uint64_t pe = file_.u32(0x3c);
    // 24 bytes are the 4-byte signature and the 20-byte file header; the optional header begins
    // right after them.
    if (!file_.holds(pe, 24) || file_.u32(pe) != 0x00004550)  // "PE\0\0"
      return refuse(out_, "no PE header where its DOS header points");
    const std::uint16_t machine = file_.u16(pe + 4);
    const std::uint16_t section_count = file_.u16(pe + 6);
    const std::uint16_t optional_size = file_.u16(pe + 20);
    const std::uint16_t characteristics = file_.u16(pe + 22);
    optional_ = pe + 24;
    // The magic takes 2 bytes and must be there before its value can tell PE32 from PE32+.
    if (!file_.holds(optional_, optional_size) || optional_size < 2)
      return refuse(out_,
                    "cut short: its optional header lies past the end of the "
                    "file");
    const std::uint16_t magic = file_.u16(optional_);
    if (magic == 0x10b)
      return refuse(out_,
                    "a 32-bit PE file (PE32): the server loads 64-bit ones");
    // In PE32+ the data directories begin at byte 112, so this covers the fixed fields read below,
    // up to the directory count at 108.
    if (magic != 0x20b || optional_size < 112)
      return refuse(out_, "a broken PE header (its optional header)");
    out_->format = library_format::pe32_plus;
    out_->shared = (characteristics & kPeDll) != 0;
    // A DLL normally carries the executable flag as well, so the DLL flag decides first.
    out_->program = !out_->shared && (characteristics & kPeExecutable) != 0;
    name_machine(machine, machine == 0x8664,
                 machine == 0x8664   ? "x86-64"
                 : machine == 0xaa64 ? "AArch64"
                 : machine == 0x14c  ? "x86"
                 : machine == 0x1c4  ? "ARM"
                                     : nullptr,
                 out_);
    optional_size_ = optional_size;
    image_base_ = file_.u64(optional_ + 24);
    headers_size_ = file_.u32(optional_ + 60);
    directory_count_ = file_.u32(optional_ + 108);

    // The section table follows the optional header at the size the file declares, which need not
    // be the usual one.
    const std::uint64_t table = optional_ + optional_size;
    if (!file_.holds(table, section_count * kPeSectionSize))
      return refuse(out_,
                    "cut short: its section table lies past the end of the "
                    "file");
    sections_.reserve(section_count);
    for (std::uint16_t k = 0; k < section_count; ++k) {
      const std::uint64_t s = table + k * kPeSectionSize;
      pe_section section;
      section.virtual_size = file_.u32(s + 8);
      section.address = file_.u32(s + 12);
      section.raw_size = file_.u32(s + 16);
      section.raw_offset = file_.u32(s + 20);
      section.characteristics = file_.u32(s + 36);
      sections_.push_back(section);
    }
    // section_of() does a binary search by address and depends on this order.
    std::sort(sections_.begin(), sections_.end(),
              [](const pe_section& a, const pe_section& b) {
                return a.address < b.address;
              });
    // Imports go before delay-loaded imports, so a DLL that is in both tables keeps its place
    // among the ordinary ones.
    return read_exports() && read_imports() && read_delay_imports();
  }

 private:
  // Data directory `index`: its address and size; {0, 0} when absent.
  std::pair<std::uint32_t, std::uint32_t> directory(unsigned index) const {
    // Directory 13 lies at 112 + 104 = 216 and ends at 224. Both the declared count and the
    // optional header's size must reach that far, or the directory counts as absent.
    const std::uint64_t at = 112 + 8ull * index;
    if (index >= directory_count_ || at + 8 > optional_size_) return {0, 0};
    return {file_.u32(optional_ + at), file_.u32(optional_ + at + 4)};
  }

  // The section whose memory holds `address`: the last one that begins at
  // or before it.
  const pe_section* section_of(std::uint32_t address) const {
    // Finds the first section that begins after the address; the one before it is the candidate.
    // With sections at 0x1000, 0x2000 and 0x5000, address 0x2abc finds 0x5000 and steps back to
    // 0x2000.
    auto after = std::upper_bound(
        sections_.begin(), sections_.end(), address,
        [](std::uint32_t a, const pe_section& s) { return a < s.address; });
    if (after == sections_.begin()) return nullptr;
    const pe_section& s = *(after - 1);
    // Either size can be the larger one. An address in a gap between sections, past both sizes,
    // belongs to no section.
    const std::uint32_t extent = std::max(s.virtual_size, s.raw_size);
    return address - s.address < extent ? &s : nullptr;
  }

  // Where the bytes of `address` are in the file: in a section's raw data
  // (what lies past it is zeros in memory, not bytes of the file), or in
  // the headers.
  bool locate(std::uint32_t address, located* place) const {
    std::uint64_t at = 0;
    std::uint64_t extent = 0;
    if (const pe_section* s = section_of(address)) {
      std::uint32_t raw = s->raw_size;
      // Raw data is padded in the file, so bytes past the virtual size do not count: raw 0x200
      // with virtual 0x150 leaves 0x150. A virtual size of 0 leaves the raw size as it is.
      if (s->virtual_size != 0) raw = std::min(raw, s->virtual_size);
      if (address - s->address >= raw) return false;
      at = std::uint64_t{s->raw_offset} + (address - s->address);
      extent = raw - (address - s->address);
    } else if (address < headers_size_) {
      at = address;
      extent = headers_size_ - address;
    } else {
      return false;
    }
    // Section offsets are not checked when the table is read, so it happens here. `available` is
    // cut to the end of the file, and callers must compare their table's length with it.
    if (at >= file_.size()) return false;
    place->at = at;
    place->available = std::min(extent, file_.size() - at);
    return true;
  }

  bool text_at(std::uint32_t address, std::string* out) const {
    located place;
    return locate(address, &place) &&
           file_.text(place.at, place.at + place.available, out);
  }

  bool read_exports() {
    const auto [address, size] = directory(0);
    if (address == 0) return true;
    const char kBroken[] =
        "a broken PE file: its export directory lies outside the file";
    located head;
    // The export directory is 40 bytes long; the fields read below lie within it.
    if (!locate(address, &head) || head.available < 40)
      return refuse(out_, kBroken);
    const std::uint32_t function_count = file_.u32(head.at + 20);
    const std::uint32_t name_count = file_.u32(head.at + 24);
    // A DLL that exports by ordinal alone has no names to list, which is no error.
    if (name_count == 0) return true;
    located functions, names, ordinals;
    if (!locate(file_.u32(head.at + 32), &names) ||
        names.available / 4 < name_count ||
        !locate(file_.u32(head.at + 36), &ordinals) ||
        ordinals.available / 2 < name_count)
      return refuse(out_,
                    "a broken PE file: its exported names lie outside the "
                    "file");
    // A function table that cannot be read does not fail the file: the names are still exported,
    // but none of them is listed as a function.
    const bool have_functions = function_count != 0 &&
                                locate(file_.u32(head.at + 28), &functions) &&
                                functions.available / 4 >= function_count;
    std::set<std::string> exports;
    std::set<std::string> defined;
    std::string name;
    for (std::uint32_t k = 0; k < name_count; ++k) {
      if (!text_at(file_.u32(names.at + 4ull * k), &name))
        return refuse(out_,
                      "a broken PE file: an exported name lies outside the "
                      "file");
      if (name.empty()) continue;
      exports.insert(name);
      // Names and ordinals run in parallel: entry k of this table gives the index of name k in the
      // function table.
      const std::uint16_t ordinal = file_.u16(ordinals.at + 2ull * k);
      if (!have_functions || ordinal >= function_count) continue;
      // With the directory at 0x3000 and a size of 0x200, the value 0x3150 lies 0x150 into it and
      // is taken for a forwarder. Such a name stays in exports but not in functions.
      const std::uint32_t code = file_.u32(functions.at + 4ull * ordinal);
      // An address inside the export directory is a forwarder's text
      // ("OTHER.name"): the function is another DLL's.
      if (code == 0 || (code >= address && code - address < size)) continue;
      // Code and data are exported alike, so the section the address falls in decides whether the
      // name is a function.
      const pe_section* s = section_of(code);
      if (s != nullptr && (s->characteristics & (kPeCode | kPeExecute)) != 0)
        defined.insert(name);
    }
    out_->exports.assign(exports.begin(), exports.end());
    out_->functions.assign(defined.begin(), defined.end());
    return true;
  }

  // A table of descriptors of `entry` bytes, ended by one whose name field
  // is zero; the end must come before the table's bytes do.
  template <typename name_of>
  bool read_descriptors(unsigned index, std::uint64_t entry, name_of name_rva,
                        const char* what) {
    // The directory's size is not used: the table runs to its end mark, bounded by the bytes that
    // `locate` found.
    const std::uint32_t address = directory(index).first;
    if (address == 0) return true;
    const std::string broken =
        std::string("a broken PE file: its ") + what + " lie outside the file";
    located table;
    if (!locate(address, &table)) return refuse(out_, broken);
    std::string name;
    const std::uint64_t count = table.available / entry;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t at = table.at + k * entry;
      const std::uint64_t rva = name_rva(at);
      if (rva == 0) return true;
      // The range test comes before the cast, which would otherwise cut a value too large down to
      // a plausible address.
      if (rva > 0xffffffffu || !text_at(static_cast<std::uint32_t>(rva), &name))
        return refuse(out_, broken);
      imports_.add(name);
    }
    // Reached when the table's bytes run out with no end mark.
    return refuse(out_, broken);
  }

  bool read_imports() {
    return read_descriptors(
        1, kPeImportSize,
        [this](std::uint64_t at) { return file_.u32(at + 12); }, "imports");
  }

  bool read_delay_imports() {
    return read_descriptors(
        13, kPeDelayImportSize,
        [this](std::uint64_t at) -> std::uint64_t {
          const std::uint32_t name = file_.u32(at + 4);
          // Old descriptors (attribute bit 0 clear) hold an address, not a
          // relative one.
          if (name == 0 || (file_.u32(at) & 1) != 0) return name;
          // With an image base of 0x10000000, the address 0x10002040 becomes 0x2040. An address
          // below the base has no relative form and gives all ones, which read_descriptors refuses
          // as too large.
          return name >= image_base_ ? name - image_base_ : ~std::uint64_t{0};
        },
        "delay-loaded imports");
  }

  const file_bytes& file_;
  library_contents* out_;
  std::uint64_t optional_ = 0;
  std::uint16_t optional_size_ = 0;
  std::uint64_t image_base_ = 0;
  std::uint32_t headers_size_ = 0;
  std::uint32_t directory_count_ = 0;
  std::vector<pe_section> sections_;
  // A DLL may be both imported and delay-loaded: named once.
  ordered_names imports_;
};

}  // namespace

// Gives an empty string, not nullptr, for an unknown format.
const char* format_name(library_format format) {
  switch (format) {
    case library_format::elf64:
      return "ELF64";
    case library_format::pe32_plus:
      return "PE32+";
    case library_format::unknown:
      break;
  }
  return "";
}

// The bytes are needed only during the call: the result holds its own copies of the names.
library_contents parse_library_file(std::string_view bytes) {
  library_contents out;
  const file_bytes file(bytes);
  bool read = false;
  if (bytes.empty()) {
    refuse(&out, "an empty file");
  } else if (bytes.substr(0, 4) == std::string_view("\x7f"
                                                    "ELF",
                                                    4)) {
    read = elf_reader(file, &out).read();
  } else if (bytes.substr(0, 2) == "MZ") {
    read = pe_reader(file, &out).read();
  } else {
    refuse(&out, "neither an ELF nor a PE file");
  }
  if (!read) {
    // What a broken file seemed to hold is not to be relied on.
    library_contents broken;
    // The format and machine survive so that the caller can still say what kind of file was
    // refused; the lists, shared and program go back to their defaults.
    broken.error = std::move(out.error);
    broken.format = out.format;
    broken.machine_code = out.machine_code;
    broken.machine = std::move(out.machine);
    broken.x86_64 = out.x86_64;
    return broken;
  }
  return out;
}

library_contents read_library_file(const std::string& path) {
  library_contents none;
  std::error_code error;
  // The path is taken as UTF-8 on both platforms, not in the system's own code page.
  const std::filesystem::path file = std::filesystem::u8path(path);
  const std::filesystem::file_status status =
      std::filesystem::status(file, error);
  // Tested before `error`, which may be set as well for a missing file and would give the general
  // message instead.
  if (status.type() == std::filesystem::file_type::not_found) {
    none.error = "no such file";
    return none;
  }
  if (error) {
    none.error = "cannot be read: " + error.message();
    return none;
  }
  if (std::filesystem::is_directory(status)) {
    none.error = "a folder, not a file";
    return none;
  }
  // Tested before the file is opened, since opening a FIFO could wait for a writer.
  if (!std::filesystem::is_regular_file(status)) {
    none.error = "not a regular file";
    return none;
  }
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) {
    none.error = "cannot be read: " + error.message();
    return none;
  }
  // Must come before the buffer is allocated, because the whole file is read into memory.
  if (size > kLargestLibraryFile) {
    none.error = "larger than 1 GiB: no library";
    return none;
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    // A file cut short since its size was read is read as it is now.
    if (!in.eof()) {
      // Reached when the file could not be opened or the read failed for another reason than
      // reaching the end.
      none.error = "cannot be read";
      return none;
    }
    // Drops the zeros the buffer was filled with: if the size was 5000 and 4096 bytes came, 4096
    // are parsed. Otherwise the missing part would pass for content of the file.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  }
  return parse_library_file(bytes);
}

std::vector<std::string> exported_functions(const std::string& path,
                                            std::string* error) {
  // An empty list does not by itself mean failure, since a library may export data alone; *error
  // is written on every call and tells the two apart.
  library_contents contents = read_library_file(path);
  *error = contents.error;
  // A member of a local is not moved by a plain return, so without std::move the whole list would
  // be copied.
  return std::move(contents.functions);
}

}  // namespace dudiv::platform
