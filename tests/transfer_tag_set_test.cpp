// The set the BOM walk keeps its visited revisions and its path in: it
// answers like a standard set.
#include "transfer/tag_set.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dudiv::transfer {
namespace {

// Insertions, lookups and removals against std::unordered_set, for tags in
// sequence, tags that differ only in their high bits, random tags with
// repeats, and NULLTAG among them.
TEST(TagSet, AnswersLikeAStandardSet) {
  std::vector<std::pair<const char*, std::vector<tag_t>>> sequences;
  std::vector<tag_t> sequence, high, random;
  for (tag_t k = 1; k <= 100000; ++k) sequence.push_back(k);
  for (tag_t k = 1; k <= 4000; ++k) high.push_back(k << 20);
  std::mt19937 engine(7);
  std::uniform_int_distribution<tag_t> pick(0, 50000);
  for (int k = 0; k < 60000; ++k) {
    random.push_back(pick(engine));
    if (k == 30000 || k == 40000) random.push_back(NULLTAG);
  }
  sequences.push_back({"in sequence", sequence});
  sequences.push_back({"high bits", high});
  sequences.push_back({"random with repeats and NULLTAG", random});

  for (const auto& [name, tags] : sequences) {
    SCOPED_TRACE(name);
    tag_set set;
    std::unordered_set<tag_t> oracle;
    EXPECT_TRUE(set.empty());
    for (std::size_t k = 0; k < tags.size(); ++k) {
      // Every other tag is looked up before it is inserted.
      if (k % 2 == 0) {
        ASSERT_EQ(set.count(tags[k]), oracle.count(tags[k]));
      }
      ASSERT_EQ(set.insert(tags[k]), oracle.insert(tags[k]).second);
    }
    EXPECT_EQ(set.size(), oracle.size());
    for (tag_t probe = 0; probe <= 100001; ++probe)
      ASSERT_EQ(set.count(probe), oracle.count(probe)) << probe;
    for (tag_t tag : high) ASSERT_EQ(set.count(tag), oracle.count(tag));

    // Every third tag removed (some twice), then all looked up again: a
    // removal must leave every other member reachable.
    for (std::size_t k = 0; k < tags.size(); k += 3)
      ASSERT_EQ(set.erase(tags[k]), oracle.erase(tags[k]) == 1);
    EXPECT_EQ(set.size(), oracle.size());
    for (tag_t tag : tags) ASSERT_EQ(set.count(tag), oracle.count(tag)) << tag;
    for (std::size_t k = 0; k < tags.size(); k += 3)
      ASSERT_EQ(set.insert(tags[k]), oracle.insert(tags[k]).second);
    for (tag_t tag : tags) ASSERT_EQ(set.count(tag), oracle.count(tag)) << tag;
  }
}

}  // namespace
}  // namespace dudiv::transfer
