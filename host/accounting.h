// Accounting of what the stand-in hands out: memory blocks until MEM_free,
// and the number of calls of each ITK service.
//
// Owned by the server state; every ITK service allocates its results here.
// A loaded fixture starts the counts anew; a block handed out before that is
// still released by MEM_free, but no longer counts as outstanding.
#ifndef DUDIV_HOST_ACCOUNTING_H_
#define DUDIV_HOST_ACCOUNTING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "itk/itk.h"
#include "itk_calls.h"

namespace dudiv::host {

// Live blocks and the generation each was handed out in: open addressing
// over the pointers, so that keeping account of a block costs no
// allocation of its own (the handlers take thousands of strings a walk).
class block_table {
 public:
  void insert(void* block, std::uint32_t generation);
  // False when `block` is not in the table; else *generation gets its
  // generation and the entry is removed.
  bool take(void* block, std::uint32_t* generation);

 private:
  struct entry {
    void* block = nullptr;  // nullptr: empty
    std::uint32_t generation = 0;
  };
  std::size_t home(void* block) const;
  void grow();

  std::vector<entry> slots_;  // a power of two in size, at most half full
  std::size_t size_ = 0;
};

class accounting_book {
 public:
  // One block holding the text and its NUL.
  char* string(std::string_view text);
  // One block: the pointers, then the texts they point at. NULL when empty.
  char** strings(const std::vector<std::string>& texts);
  char** strings(const std::vector<std::string_view>& texts);
  // NULL when empty.
  tag_t* tags(const std::vector<tag_t>& tags);
  tag_t* tags(const tag_t* tags, std::size_t count);

  // MEM_free: releases a block this accounting handed out; anything else is
  // counted as a bad free and left alone.
  void release(void* block);

  void count(itk_call call) { ++calls_[static_cast<int>(call)]; }
  std::size_t calls(itk_call call) const {
    return calls_[static_cast<int>(call)];
  }
  std::size_t outstanding() const { return outstanding_; }
  std::size_t bad_frees() const { return bad_frees_; }

  // Starts the counts anew (a new fixture).
  void restart();

 private:
  void* allocate(std::size_t size);

  block_table live_;
  std::uint32_t generation_ = 0;
  std::size_t outstanding_ = 0;
  std::size_t bad_frees_ = 0;
  std::array<std::size_t, kCallCount> calls_{};
};

}  // namespace dudiv::host

#endif  // DUDIV_HOST_ACCOUNTING_H_
