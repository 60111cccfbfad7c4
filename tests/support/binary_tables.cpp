/*
 * Loads an ELF or PE32+ file into memory and walks its headers to collect the names it exports and
 * the libraries it imports. read_binary_tables() picks the walker by the file's first bytes, and
 * both walkers read through one bytes object, which bounds their reads and remembers whether one
 * ran past the end. That flag stays set, so it is turned into an error once, after the walk; the
 * sets may then hold a partial result.
 */
#include "support/binary_tables.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/harness.h"

namespace dudiv::testing {
namespace {

// Little-endian reads that stay inside the file: a field past its end reads
// as zero and marks the file as cut short.
class bytes {
 public:
  explicit bytes(std::string data) : data_(std::move(data)) {}
  // Tests at against the size first, so that the subtraction cannot wrap. Bytes are taken from the
  // highest down: 0b 02 read with width 2 gives 0x20b.
  std::uint64_t get(std::uint64_t at, int width) {
    if (at > data_.size() || data_.size() - at < static_cast<unsigned>(width)) {
      short_ = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (int k = width - 1; k >= 0; --k)
      value = value << 8 | static_cast<unsigned char>(data_[at + k]);
    return value;
  }
  std::uint16_t u16(std::uint64_t at) {
    return static_cast<std::uint16_t>(get(at, 2));
  }
  std::uint32_t u32(std::uint64_t at) {
    return static_cast<std::uint32_t>(get(at, 4));
  }
  std::uint64_t u64(std::uint64_t at) { return get(at, 8); }
  // A string with no terminator is returned up to the end of the file, and marks it as cut short.
  std::string text(std::uint64_t at) {
    if (at >= data_.size()) {
      short_ = true;
      return std::string();
    }
    const std::size_t end = data_.find('\0', at);
    if (end == std::string::npos) short_ = true;
    return data_.substr(
        at, end == std::string::npos ? std::string::npos : end - at);
  }
  bool cut_short() const { return short_; }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  bool short_ = false;
};

// The caller has checked for 64 bytes, so the fixed header fields lie within the file. Sections
// are found by type, not by name, and the last one of a type counts.
void read_elf(bytes& file, binary_tables* out) {
  if (file.data()[4] != 2 || file.data()[5] != 1) {
    out->error = "not a 64-bit little-endian ELF file";
    return;
  }
  const std::uint64_t sections = file.u64(0x28);
  const std::uint16_t entry_size = file.u16(0x3a);
  const std::uint16_t count = file.u16(0x3c);
  std::uint64_t dynsym = 0, dynsym_size = 0, dynsym_entry = 24, link = 0;
  std::uint64_t dynamic = 0, dynamic_size = 0, dynamic_link = 0;
  for (std::uint16_t k = 0; k < count; ++k) {
    const std::uint64_t header = sections + std::uint64_t{k} * entry_size;
    const std::uint32_t type = file.u32(header + 4);
    if (type == 11) {  // SHT_DYNSYM
      dynsym = file.u64(header + 0x18);
      dynsym_size = file.u64(header + 0x20);
      link = file.u32(header + 0x28);
      dynsym_entry = file.u64(header + 0x38);
    } else if (type == 6) {  // SHT_DYNAMIC
      dynamic = file.u64(header + 0x18);
      dynamic_size = file.u64(header + 0x20);
      dynamic_link = file.u32(header + 0x28);
    }
  }
  // A section's link is the index of its string table's header, which holds the table's file
  // offset at 0x18.
  auto strings_of = [&](std::uint64_t section) {
    return file.u64(sections + section * entry_size + 0x18);
  };
  // An entry size of zero would keep the loop on the same symbol for ever.
  if (dynsym != 0 && dynsym_entry != 0) {
    const std::uint64_t names = strings_of(link);
    for (std::uint64_t at = dynsym; at + dynsym_entry <= dynsym + dynsym_size;
         at += dynsym_entry) {
      const unsigned char info =
          static_cast<unsigned char>(file.get(at + 4, 1));
      const unsigned char other =
          static_cast<unsigned char>(file.get(at + 5, 1));
      const std::uint16_t section = file.u16(at + 6);
      // The high four bits are the binding: info 0x12 is binding 1, global, with type 2, a
      // function.
      const int binding = info >> 4;
      // Defined, global or weak, default visibility: what a loader offers.
      if (section != 0 && (binding == 1 || binding == 2) && (other & 3) == 0)
        out->exports.insert(file.text(names + file.u32(at)));
    }
  }
  if (dynamic != 0) {
    const std::uint64_t names = strings_of(dynamic_link);
    for (std::uint64_t at = dynamic; at + 16 <= dynamic + dynamic_size;
         at += 16) {
      const std::uint64_t tag = file.u64(at);
      if (tag == 0) break;
      if (tag == 1)
        out->imports.insert(file.text(names + file.u64(at + 8)));  // DT_NEEDED
    }
  }
}

void read_pe(bytes& file, binary_tables* out) {
  const std::uint32_t pe = file.u32(0x3c);
  if (file.u32(pe) != 0x00004550 || file.u16(pe + 0x18) != 0x20b) {
    out->error = "not a PE32+ file";
    return;
  }
  const std::uint16_t section_count = file.u16(pe + 6);
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const std::uint64_t optional = pe + 0x18;
  const std::uint64_t section_table = optional + file.u16(pe + 0x14);
  // A relative virtual address as an offset into the file.
  auto offset_of = [&](std::uint32_t rva) -> std::uint64_t {
    for (std::uint16_t k = 0; k < section_count; ++k) {
      const std::uint64_t s = section_table + std::uint64_t{k} * 40;
      const std::uint32_t start = file.u32(s + 12);
      const std::uint32_t size = std::max(file.u32(s + 8), file.u32(s + 16));
      // Comparing the distance from start avoids a sum that could overflow. With start 0x2000 and
      // file offset 0x400, rva 0x2010 gives 0x410.
      if (rva >= start && rva - start < size)
        return file.u32(s + 20) + (rva - start);
    }
    return ~std::uint64_t{0};
  };
  const std::uint32_t export_rva = file.u32(optional + 0x70);
  if (export_rva != 0) {
    const std::uint64_t directory = offset_of(export_rva);
    const std::uint32_t name_count = file.u32(directory + 24);
    const std::uint64_t names = offset_of(file.u32(directory + 32));
    // The count comes from the file, so a read past the end stops the loop too.
    for (std::uint32_t k = 0; k < name_count && !file.cut_short(); ++k)
      out->exports.insert(file.text(offset_of(file.u32(names + 4ull * k))));
  }
  const std::uint32_t import_rva = file.u32(optional + 0x78);
  if (import_rva != 0) {
    for (std::uint64_t d = offset_of(import_rva); !file.cut_short(); d += 20) {
      const std::uint32_t name = file.u32(d + 12);
      // A descriptor without a name ends the list.
      if (name == 0) break;
      out->imports.insert(file.text(offset_of(name)));
    }
  }
}

}  // namespace

binary_tables read_binary_tables(const std::string& path) {
  binary_tables out;
  bytes file(read_file(path));
  if (file.data().size() < 64) {
    out.error = "no such file, or too short: " + path;
  } else if (file.data().compare(0, 4,
                                 "\x7f"
                                 "ELF") == 0) {
    read_elf(file, &out);
  } else if (file.data().compare(0, 2, "MZ") == 0) {
    read_pe(file, &out);
  } else {
    out.error = "neither ELF nor PE: " + path;
  }
  // An error set by a walker says more, so it is kept.
  if (out.error.empty() && file.cut_short()) out.error = "cut short: " + path;
  return out;
}

}  // namespace dudiv::testing
