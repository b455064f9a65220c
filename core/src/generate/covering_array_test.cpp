#include "generate/covering_array.h"

#include <gtest/gtest.h>

#include <set>

#include "base/split_mix64.h"

namespace kestrano {
namespace {

LevelCounts counts_of(std::initializer_list<size_t> first, size_t rest = 1) {
  LevelCounts c;
  c.fill(rest);
  size_t f = 0;
  for (size_t n : first) c[f++] = n;
  return c;
}

std::set<ClassPair> all_pairs(const LevelCounts& counts) {
  std::set<ClassPair> pairs;
  for (size_t a = 0; a < FACTOR_COUNT; ++a)
    for (size_t b = a + 1; b < FACTOR_COUNT; ++b)
      for (size_t i = 0; i < counts[a]; ++i)
        for (size_t j = 0; j < counts[b]; ++j) pairs.insert(ClassPair{a, i, b, j});
  return pairs;
}

TEST(UncoveredPairs, BehavesAsAnOrderedSet) {
  // Against std::set over random level counts and random removals.
  SplitMix64 rng{5};
  for (int round = 0; round < 40; ++round) {
    LevelCounts counts;
    for (auto& n : counts) n = 1 + rng.below(round % 2 == 0 ? 3 : 12);
    std::set<ClassPair> reference = all_pairs(counts);
    UncoveredPairs pairs(counts);
    ASSERT_EQ(pairs.size(), reference.size());
    std::vector<ClassPair> order(reference.begin(), reference.end());
    while (!reference.empty()) {
      ASSERT_EQ(pairs.smallest(), *reference.begin());
      // Remove the smallest, or a random pair (maybe already removed).
      const ClassPair victim = rng.below(3) == 0 ? *reference.begin()
                                                 : order[rng.below(order.size())];
      EXPECT_EQ(pairs.contains(victim), reference.count(victim) == 1);
      pairs.erase(victim);
      reference.erase(victim);
      ASSERT_EQ(pairs.size(), reference.size());
    }
    EXPECT_TRUE(pairs.empty());
  }
}

TEST(UncoveredPairs, OutOfRangePairsAreAbsent) {
  UncoveredPairs pairs(counts_of({2, 3}));
  EXPECT_TRUE(pairs.contains({0, 1, 1, 2}));
  EXPECT_FALSE(pairs.contains({0, 2, 1, 0}));   // level past the count
  EXPECT_FALSE(pairs.contains({1, 0, 0, 0}));   // factors in the wrong order
  EXPECT_FALSE(pairs.contains({0, 0, 12, 0}));  // no factor 12
  pairs.erase({0, 2, 1, 0});                    // ignored
  EXPECT_EQ(pairs.size(), all_pairs(counts_of({2, 3})).size());
}

TEST(CompleteCoveringRow, GreedyChoicesAndTies) {
  const LevelCounts counts = counts_of({2, 2, 3});
  UncoveredPairs pairs(counts);
  // All counts equal: the highest level wins.
  CoveringRow row{};
  row[0] = 0;
  CompletedRow done = complete_covering_row(row, counts, pairs);
  EXPECT_EQ(done[0], 0u);
  EXPECT_EQ(done[1], 1u);
  EXPECT_EQ(done[2], 2u);
  EXPECT_FALSE(pairs.contains({0, 0, 1, 1}));
  EXPECT_FALSE(pairs.contains({1, 1, 2, 2}));
  EXPECT_FALSE(pairs.contains({2, 2, 3, 0}));

  // With (0,0) paired with (1,1) covered, factor 1 prefers level 0.
  row = {};
  row[0] = 0;
  done = complete_covering_row(row, counts, pairs);
  EXPECT_EQ(done[1], 0u);
  // (0,0)-(2,2) and (1,0)-(2,?) : level 2 is covered with factor 0, so a
  // level with more uncovered pairs wins: 1 (ties with 0 go to 1).
  EXPECT_EQ(done[2], 1u);

  // Nothing left to cover: every free factor takes its last level.
  UncoveredPairs none(counts);
  while (!none.empty()) none.erase(none.smallest());
  done = complete_covering_row(CoveringRow{}, counts, none);
  EXPECT_EQ(done[0], 1u);
  EXPECT_EQ(done[1], 1u);
  EXPECT_EQ(done[2], 2u);
}

}  // namespace
}  // namespace kestrano
