#include "transfer/tag_set.h"

#include <cstdint>

namespace dudiv::transfer {
namespace {

constexpr std::size_t kFirstSlots = 64;  // a power of two

// Every bit of the tag reaches the low bits that choose the slot, whether
// tags are handed out in sequence or differ only in their high bits.
std::size_t hashed(tag_t tag) {
  std::uint32_t h = static_cast<std::uint32_t>(tag);
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

}  // namespace

// The slot holding `tag`, or the empty slot where it would go. The array is
// never full, so the probe ends.
std::size_t tag_set::slot_of(tag_t tag) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hashed(tag) & mask;
  while (slots_[at] != NULLTAG && slots_[at] != tag) at = (at + 1) & mask;
  return at;
}

std::size_t tag_set::count(tag_t tag) const {
  if (tag == NULLTAG) return has_null_ ? 1 : 0;
  if (slots_.empty()) return 0;
  return slots_[slot_of(tag)] == tag ? 1 : 0;
}

bool tag_set::insert(tag_t tag) {
  if (tag == NULLTAG) {
    const bool added = !has_null_;
    has_null_ = true;
    return added;
  }
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t at = slot_of(tag);
  if (slots_[at] == tag) return false;
  slots_[at] = tag;
  ++size_;
  return true;
}

bool tag_set::erase(tag_t tag) {
  if (tag == NULLTAG) {
    const bool had = has_null_;
    has_null_ = false;
    return had;
  }
  if (slots_.empty()) return false;
  std::size_t hole = slot_of(tag);
  if (slots_[hole] != tag) return false;
  slots_[hole] = NULLTAG;
  --size_;
  // The members after the hole in its probe run move back into it unless
  // their own slot lies between the hole and where they are: every member
  // stays reachable from its slot without a marker for removed ones.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = (hole + 1) & mask; slots_[at] != NULLTAG;
       at = (at + 1) & mask) {
    const std::size_t home = hashed(slots_[at]) & mask;
    const bool stays =
        hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
    if (stays) continue;
    slots_[hole] = slots_[at];
    slots_[at] = NULLTAG;
    hole = at;
  }
  return true;
}

void tag_set::grow() {
  std::vector<tag_t> old(slots_.empty() ? kFirstSlots : 2 * slots_.size(),
                         NULLTAG);
  old.swap(slots_);
  for (tag_t tag : old)
    if (tag != NULLTAG) slots_[slot_of(tag)] = tag;
}

}  // namespace dudiv::transfer
