/*
 * Builds one row's values as ready SQL text in a single heap block, a small header with the text
 * right behind it. add() quotes a value and appends it, growing the block through reserve_more();
 * compact() gives spare room back. value_list() puts the batch id and row status in front, so one
 * row can be written out for different batches without being rebuilt.
 */
#include "transfer/staging_row.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "staging/column_mapping.h"

namespace dudiv {

struct staging_row::block {
  std::uint32_t size;      // bytes of literal text
  std::uint32_t capacity;  // bytes of room for it
  std::uint32_t count;     // values
  char* text() { return reinterpret_cast<char*>(this + 1); }
  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};

// The block comes from realloc, so it must go back through free, not delete.
void staging_row::block_free::operator()(block* b) const noexcept {
  std::free(b);
}

namespace {

constexpr std::size_t kFirstRoom = 64;

std::size_t quotes_in(std::string_view value) {
  if (value.empty()) return 0;  // its data() may be null, which memchr refuses
  std::size_t quotes = 0;
  // After a quote in the last place `at` equals `end`; memchr then searches 0 bytes, finds nothing
  // and ends the loop.
  for (const char *at = value.data(), *end = at + value.size();
       (at = static_cast<const char*>(std::memchr(at, '\'', end - at))); ++at)
    ++quotes;
  return quotes;
}

}  // namespace

// Makes room for `bytes` more. An empty row asking for 7 gets 64; a full 64 asking for 200 gets
// 264, as doubling to 128 is too little. The text may move, so pointers into it must be taken
// afterwards.
void staging_row::reserve_more(std::size_t bytes) {
  const std::size_t size = block_ ? block_->size : 0;
  const std::size_t capacity = block_ ? block_->capacity : 0;
  if (bytes <= capacity - size) return;
  if (bytes > std::numeric_limits<std::uint32_t>::max() - size)
    throw std::length_error("staging row too long");
  // Doubling keeps a row of many values linear to build.
  std::size_t room = capacity < kFirstRoom / 2 ? kFirstRoom : 2 * capacity;
  if (room < size + bytes) room = size + bytes;
  // The length test above ensures that size + bytes still fits under this cap.
  if (room > std::numeric_limits<std::uint32_t>::max())
    room = std::numeric_limits<std::uint32_t>::max();
  const bool fresh = !block_;
  void* grown = std::realloc(block_.get(), sizeof(block) + room);
  // A failed realloc leaves the old block alive and still owned by `block_`, so the row is
  // unchanged when this throws.
  if (grown == nullptr) throw std::bad_alloc();
  block* b = static_cast<block*>(grown);
  (void)block_.release();  // realloc has moved or kept it
  block_.reset(b);
  // realloc of a null pointer acts as malloc and leaves the header uninitialized.
  if (fresh) b->size = b->count = 0;
  b->capacity = static_cast<std::uint32_t>(room);
}

void staging_row::add(std::string_view value) {
  // ",'" + value with each quote doubled + "'"
  const std::size_t quotes = quotes_in(value);
  // The 3 are the comma and the two outer quotes: "it's" needs 4 + 1 + 3 = 8 bytes for ,'it''s'.
  reserve_more(value.size() + quotes + 3);
  char* out = block_->text() + block_->size;
  *out++ = ',';
  *out++ = '\'';
  if (quotes == 0) {
    if (!value.empty()) std::memcpy(out, value.data(), value.size());
    out += value.size();
  } else {
    for (char c : value) {
      if (c == '\'') *out++ = '\'';
      *out++ = c;
    }
  }
  *out++ = '\'';
  block_->size = static_cast<std::uint32_t>(out - block_->text());
  ++block_->count;
}

int staging_row::size() const {
  return block_ ? static_cast<int>(block_->count) : 0;
}

void staging_row::compact() {
  // Without spare room there is nothing to give back; a later add() simply grows the block again.
  if (!block_ || block_->capacity == block_->size) return;
  // A shrinking realloc that fails leaves the block as it was.
  void* shrunk = std::realloc(block_.get(), sizeof(block) + block_->size);
  if (shrunk == nullptr) return;
  block* b = static_cast<block*>(shrunk);
  (void)block_.release();  // realloc has moved or kept it
  block_.reset(b);
  b->capacity = b->size;
}

void staging_row::hold_back(std::string_view property,
                            std::string_view display_value,
                            std::string_view revision) {
  // The first reason is kept; later calls change nothing.
  if (held_ == nullptr)
    held_.reset(new held{std::string(property), std::string(display_value),
                         std::string(revision)});
}

void staging_row::value_list(std::int32_t batch_id, std::string* out) const {
  out->clear();
  staging::append_sql_literal(std::to_string(batch_id), out);
  out->push_back(',');
  staging::append_sql_literal(std::to_string(staging::kRowStatus), out);
  // The block's text begins with its own comma, so none is added here. A row without values ends
  // after the status.
  if (block_) out->append(block_->text(), block_->size);
  out->push_back(')');
}

}  // namespace dudiv
