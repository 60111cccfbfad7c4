/*
 * Packs a row's values into one heap block: a word with the byte count and two flags, the held
 * record's address if there is one, then the values, each behind its length. The flags decide
 * where the values begin and whether there is room to grow, so add(), compact() and hold_back()
 * move the block through reallocate() and finish with set_word(). Reading walks the lengths from
 * the first value on, as no index is kept.
 */
#include "mapping/staging_row.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "mapping/statement.h"

namespace dudiv::mapping {
namespace {

// The block's first word: the bytes of the values, and two flags: the
// block has no room beyond the values; the held record's address follows
// the word.
constexpr std::uint32_t kExact = 0x80000000u;
constexpr std::uint32_t kHeld = 0x40000000u;
// The count includes the length bytes, not just the text.
constexpr std::uint32_t kBytesMask = 0x3FFFFFFFu;
constexpr std::size_t kWordSize = sizeof(std::uint32_t);
constexpr std::size_t kFirstRoom = 32;

// The room of a growing row follows from the bytes in use, so the block
// need not hold it; doubling keeps a row of many values linear to build.
std::size_t growing_room(std::size_t bytes) {
  // 0 to 32 bytes give 32, 33 give 64. add() relies on getting the same answer for the same byte
  // count each time.
  std::size_t room = kFirstRoom;
  while (room < bytes) room *= 2;
  return room;
}

// A value's length: seven bits a byte, the high bit set on every byte but
// the last.
std::size_t length_size(std::size_t length) {
  std::size_t size = 1;
  for (; length >= 0x80; length >>= 7) ++size;
  return size;
}

// 300 is written low bits first, as the bytes 0xAC and 0x02. The caller must have left
// length_size(length) bytes at out.
char* write_length(std::size_t length, char* out) {
  for (; length >= 0x80; length >>= 7)
    *out++ = static_cast<char>((length & 0x7F) | 0x80);
  *out++ = static_cast<char>(length);
  return out;
}

// Rebuilds 0xAC, 0x02 as 44 + (2 << 7) = 300 and steps over that many bytes. The views point into
// the block, so visit must not change the row.
template <typename Visit>
void for_each_value(const char* at, const char* end, Visit visit) {
  while (at < end) {
    std::size_t length = 0;
    int shift = 0;
    unsigned char byte = 0;
    do {
      byte = static_cast<unsigned char>(*at++);
      length |= static_cast<std::size_t>(byte & 0x7F) << shift;
      shift += 7;
    } while ((byte & 0x80) != 0);
    visit(std::string_view(at, length));
    at += length;
  }
}

}  // namespace

staging_row& staging_row::operator=(staging_row&& other) noexcept {
  if (this != &other) {
    // The old block goes first: the pointer's own assignment would free its bytes but not the held
    // record they refer to. Without the self test, a row assigned to itself would lose its values.
    free_block();
    block_ = std::move(other.block_);
  }
  return *this;
}

staging_row::~staging_row() { free_block(); }

// A row without a block reads as 0, no values and no flags, which spares most callers a null test.
std::uint32_t staging_row::word() const {
  std::uint32_t word = 0;
  if (block_ != nullptr) std::memcpy(&word, block_.get(), kWordSize);
  return word;
}

void staging_row::set_word(std::uint32_t word) {
  std::memcpy(block_.get(), &word, kWordSize);
}

staging_row::held* staging_row::held_record() const {
  held* record = nullptr;
  // The address follows a four-byte word and may be unaligned for a pointer, so it is copied out.
  if ((word() & kHeld) != 0)
    std::memcpy(&record, block_.get() + kWordSize, sizeof record);
  return record;
}

std::size_t staging_row::values_at() const {
  return kWordSize + ((word() & kHeld) != 0 ? sizeof(held*) : 0);
}

void staging_row::free_block() {
  // The record's address is stored in the block, so it must be deleted before the block is freed.
  delete held_record();
  block_.reset();
}

// The word is copied unchanged, so until the caller sets the new one it may not match the new
// prefix or room. The room must be at least the bytes in use. If the allocation throws, the row is
// as it was.
void staging_row::reallocate(std::size_t prefix, std::size_t room) {
  const std::uint32_t word = this->word();
  const std::size_t used = word & kBytesMask;
  const std::size_t old_prefix = values_at();
  std::unique_ptr<char[]> block(new char[prefix + room]);
  std::memcpy(block.get(), &word, kWordSize);
  if (block_ != nullptr) {
    // The held record's address, when there is one, stays where it was.
    std::memcpy(block.get() + kWordSize, block_.get() + kWordSize,
                old_prefix - kWordSize);
    std::memcpy(block.get() + prefix, block_.get() + old_prefix, used);
  }
  block_ = std::move(block);
}

void staging_row::add(std::string_view value) {
  const std::uint32_t word = this->word();
  const std::size_t used = word & kBytesMask;
  if (value.size() > kBytesMask)
    throw std::length_error("staging row too long");
  const std::size_t bytes = length_size(value.size()) + value.size();
  // Written as a subtraction so that the sum cannot wrap; the test above keeps bytes itself from
  // wrapping.
  if (bytes > kBytesMask - used)
    throw std::length_error("staging row too long");
  const std::size_t prefix = values_at();
  // With 30 bytes in use the room is 32; a five-byte value needs 6 more, so the block moves to a
  // room of 64. An exact block has no such room and always moves.
  if (block_ == nullptr || (word & kExact) != 0 ||
      used + bytes > growing_room(used))
    reallocate(prefix, growing_room(used + bytes));
  char* out = write_length(value.size(), block_.get() + prefix + used);
  if (!value.empty()) std::memcpy(out, value.data(), value.size());
  // kExact is dropped, since the block now has a growing row's room.
  set_word((word & kHeld) | static_cast<std::uint32_t>(used + bytes));
}

int staging_row::size() const {
  int count = 0;
  if (block_ != nullptr) {
    const char* at = block_.get() + values_at();
    for_each_value(at, at + (word() & kBytesMask),
                   [&count](std::string_view) { ++count; });
  }
  return count;
}

void staging_row::compact() {
  const std::uint32_t word = this->word();
  if (block_ == nullptr || (word & kExact) != 0) return;
  reallocate(values_at(), word & kBytesMask);
  // The flag tells the next add() not to derive the room from the byte count.
  set_word(word | kExact);
}

void staging_row::hold_back(std::string_view property,
                            std::string_view display_value,
                            std::string_view revision) {
  if (held_back()) return;
  std::unique_ptr<held> record(new held{std::string(property),
                                        std::string(display_value),
                                        std::string(revision)});
  const std::uint32_t word = this->word();
  const std::size_t used = word & kBytesMask;
  // A row with no block yet counts as exact: its new block holds just the word and the address, so
  // the first add() must reallocate.
  const bool exact = block_ == nullptr || (word & kExact) != 0;
  reallocate(kWordSize + sizeof(held*), exact ? used : growing_room(used));
  // Released only after reallocate() has succeeded; if that throws, the record is still freed.
  held* address = record.release();
  std::memcpy(block_.get() + kWordSize, &address, sizeof address);
  set_word(word | kHeld | (exact ? kExact : 0));
}

bool staging_row::held_back() const { return (word() & kHeld) != 0; }

void staging_row::value_list(std::int32_t batch_id, std::string* out) const {
  out->clear();
  append_sql_literal(std::to_string(batch_id), out);
  out->push_back(',');
  append_sql_literal(std::to_string(kRowStatus), out);
  if (block_ == nullptr) {
    out->push_back(')');
    return;
  }
  // Sized once, then written in place: a row of many values grows the
  // buffer at most once.
  const char* at = block_.get() + values_at();
  const char* end = at + (word() & kBytesMask);
  const std::size_t head = out->size();
  // One byte for the closing parenthesis, then a comma and a literal for each value. Batch id 7
  // with the value a'b has a head of 7 bytes and comes to 7 + 1 + 1 + 6 = 15.
  std::size_t size = head + 1;
  for_each_value(at, end, [&size](std::string_view value) {
    size += 1 + sql_literal_size(value);
  });
  out->resize(size);
  char* text = &(*out)[head];
  for_each_value(at, end, [&text](std::string_view value) {
    *text++ = ',';
    text = write_sql_literal(value, text);
  });
  *text = ')';
}

std::vector<std::string> staging_row::values() const {
  std::vector<std::string> out;
  if (block_ != nullptr) {
    const char* at = block_.get() + values_at();
    for_each_value(at, at + (word() & kBytesMask),
                   [&out](std::string_view value) { out.emplace_back(value); });
  }
  return out;
}

}  // namespace dudiv::mapping
