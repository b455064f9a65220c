// Strength-2 covering arrays over a schema's descriptor classes: the set of
// class pairs still to cover, and the greedy completion of a row that covers
// as many of them as it can.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include "generate/descriptor_classes.h"

namespace kestrano {

// Level `level_a` of factor `factor_a` together with level `level_b` of
// factor `factor_b`, factor_a < factor_b; ordered field by field.
struct ClassPair {
  uint64_t factor_a;
  uint64_t level_a;
  uint64_t factor_b;
  uint64_t level_b;

  friend auto operator<=>(const ClassPair&, const ClassPair&) = default;
};

using LevelCounts = std::array<size_t, FACTOR_COUNT>;

LevelCounts level_counts(const DescriptorClasses& classes);

// The ordered set of pairs of one schema not yet covered. It starts full
// (every level pair of every factor pair) and only shrinks. Pairs are laid
// out in their own order in a bitmap, so membership is one bit test and the
// smallest pair is found by a cursor that only moves forward.
class UncoveredPairs {
 public:
  explicit UncoveredPairs(const LevelCounts& counts);

  bool empty() const { return remaining_ == 0; }
  size_t size() const { return remaining_; }
  bool contains(const ClassPair& p) const;
  // Removes the pair when present.
  void erase(const ClassPair& p);
  // The smallest pair; the set must not be empty.
  ClassPair smallest();

 private:
  size_t index_of(size_t a, size_t i, size_t b, size_t j) const;

  LevelCounts counts_;
  std::array<size_t, FACTOR_COUNT> row_width_{};                        // sum of n_b for b > a
  std::array<size_t, FACTOR_COUNT> first_{};                            // index of (a, 0, a+1, 0)
  std::array<std::array<size_t, FACTOR_COUNT>, FACTOR_COUNT> inner_{};  // of b within a's row
  std::vector<uint64_t> bits_;
  size_t remaining_ = 0;
  size_t cursor_ = 0;  // no set bit below this word
};

// Per factor, a level or unset.
using CoveringRow = std::array<std::optional<uint32_t>, FACTOR_COUNT>;
using CompletedRow = std::array<uint32_t, FACTOR_COUNT>;

// Sets every unset factor, in factor order, to the level that meets the most
// uncovered pairs with the factors set so far (the highest such level on a
// tie), then removes all of the row's pairs from `uncovered`.
CompletedRow complete_covering_row(CoveringRow row, const LevelCounts& counts,
                                   UncoveredPairs& uncovered);

}  // namespace kestrano
