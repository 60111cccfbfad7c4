// A set of tags: open addressing over one array of tags, so a call that
// remembers every revision of a 100,000-line structure holds a few bytes
// per revision instead of a node allocation each.
//
// Lookups, insertions and removals take constant time on average; the
// array doubles when half full. NULLTAG is a member like any other. The
// BOM walk keeps both its visited revisions and the revisions on its path
// in one.
#ifndef DUDIV_TRANSFER_TAG_SET_H_
#define DUDIV_TRANSFER_TAG_SET_H_

#include <cstddef>
#include <vector>

#include "itk/itk.h"

namespace dudiv::transfer {

class tag_set {
 public:
  // 1 when `tag` is in the set, else 0.
  std::size_t count(tag_t tag) const;
  // False when `tag` was in the set already.
  bool insert(tag_t tag);
  // False when `tag` was not in the set.
  bool erase(tag_t tag);
  std::size_t size() const { return size_ + (has_null_ ? 1 : 0); }
  bool empty() const { return size() == 0; }

 private:
  std::size_t slot_of(tag_t tag) const;
  void grow();

  // NULLTAG marks an empty slot; whether NULLTAG itself is a member is kept
  // aside.
  std::vector<tag_t> slots_;
  std::size_t size_ = 0;
  bool has_null_ = false;
};

}  // namespace dudiv::transfer

#endif  // DUDIV_TRANSFER_TAG_SET_H_
