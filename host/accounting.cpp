/*
 * Memory for the ITK services comes from malloc, and allocate enters each block in a hash table
 * with the current generation. A release takes the entry out, frees the block and lowers the
 * outstanding count if the generations match; a pointer without an entry is only counted. A
 * restart begins a new generation but keeps the table, so older blocks can still be freed.
 */
#include "accounting.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace dudiv::host {

std::size_t block_table::home(void* block) const {
  // Blocks are aligned; the low bits carry nothing, the high bits little.
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(block);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  // The size is a power of two, so size - 1 is a mask. With no slots it would wrap to all ones,
  // hence insert grows first and take returns early.
  return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

void block_table::grow() {
  std::vector<entry> old(slots_.empty() ? 1024 : 2 * slots_.size());
  old.swap(slots_);
  for (const entry& slot : old) {
    if (slot.block == nullptr) continue;
    std::size_t at = home(slot.block);
    while (slots_[at].block != nullptr) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = slot;
  }
}

void block_table::insert(void* block, std::uint32_t generation) {
  // At least half the slots stay empty, so a probe loop meets an empty one and ends. With 1024
  // slots the 512th block still fits; the 513th doubles the table.
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = home(block);
  while (slots_[at].block != nullptr && slots_[at].block != block)
    at = (at + 1) & mask;
  if (slots_[at].block == nullptr) ++size_;
  slots_[at] = {block, generation};
}

bool block_table::take(void* block, std::uint32_t* generation) {
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = home(block);
  while (slots_[at].block != block) {
    if (slots_[at].block == nullptr) return false;
    at = (at + 1) & mask;
  }
  *generation = slots_[at].generation;
  // Backward-shift deletion: every entry after the hole that may sit in it
  // moves back, so lookups never stop early at a freed slot.
  std::size_t hole = at;
  for (std::size_t next = (hole + 1) & mask; slots_[next].block != nullptr;
       next = (next + 1) & mask) {
    const std::size_t want = home(slots_[next].block);
    // An entry may move only if its home is not past the hole. Hole 5, next 7: home 5 moves, home
    // 6 stays, as a lookup from 6 would not see slot 5. The second form serves a run that wraps
    // past the last slot.
    const bool movable = hole <= next ? (want <= hole || want > next)
                                      : (want <= hole && want > next);
    if (movable) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = entry{};
  --size_;
  return true;
}

void* accounting_book::allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  try {
    live_.insert(block, generation_);
  } catch (...) {
    std::free(block);
    throw;
  }
  ++outstanding_;
  return block;
}

char* accounting_book::string(std::string_view text) {
  char* block = static_cast<char*>(allocate(text.size() + 1));
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

char** accounting_book::strings(const std::vector<std::string>& texts) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  return strings(views);
}

char** accounting_book::strings(const std::vector<std::string_view>& texts) {
  if (texts.empty()) return nullptr;
  std::size_t pointers = texts.size() * sizeof(char*);
  std::size_t size = pointers;
  // With 8-byte pointers, "ab" and "c" take 16 + 3 + 2 = 21 bytes. The pointers come first, where
  // malloc's alignment suits them.
  for (std::string_view text : texts) size += text.size() + 1;
  char* block = static_cast<char*>(allocate(size));
  char** list = reinterpret_cast<char**>(block);
  char* next = block + pointers;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    list[k] = next;
    if (!texts[k].empty()) std::memcpy(next, texts[k].data(), texts[k].size());
    next[texts[k].size()] = '\0';
    next += texts[k].size() + 1;
  }
  return list;
}

tag_t* accounting_book::tags(const std::vector<tag_t>& tags) {
  return this->tags(tags.data(), tags.size());
}

tag_t* accounting_book::tags(const tag_t* tags, std::size_t count) {
  if (count == 0) return nullptr;
  tag_t* block = static_cast<tag_t*>(allocate(count * sizeof(tag_t)));
  std::memcpy(block, tags, count * sizeof(tag_t));
  return block;
}

void accounting_book::release(void* block) {
  if (block == nullptr) return;
  std::uint32_t generation = 0;
  if (!live_.take(block, &generation)) {
    ++bad_frees_;
    return;
  }
  // The restart already dropped older blocks from the count; subtracting one again could wrap it
  // below 0.
  if (generation == generation_) --outstanding_;
  std::free(block);
}

void accounting_book::restart() {
  ++generation_;
  outstanding_ = 0;
  bad_frees_ = 0;
  calls_.fill(0);
}

}  // namespace dudiv::host
