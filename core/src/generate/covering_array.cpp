/*
 * Tracks which level pairs of two different factors a covering array still lacks, and fills rows
 * greedily to cover them. UncoveredPairs holds one bit per pair (factor a, level i, factor b > a,
 * level j) in a flat bit set that erase clears, and smallest returns the lowest pair still set.
 * complete_covering_row sets a row's open factors one at a time, then erases every pair the
 * finished row covers.
 */
#include "generate/covering_array.h"

#include <bit>

namespace kestrano {

LevelCounts level_counts(const DescriptorClasses& classes) {
  LevelCounts counts;
  for (size_t f = 0; f < FACTOR_COUNT; ++f) counts[f] = classes[f].size();
  return counts;
}

// Each factor a gets a block of counts[a] rows of row_width_[a] bits, one bit per level of every
// later factor. inner_[a][b] is where factor b starts within such a row. With levels 2, 3 and 2,
// the row widths are 5, 2 and 0, the blocks start at 0, 10 and 16, and 16 bits are set.
UncoveredPairs::UncoveredPairs(const LevelCounts& counts) : counts_(counts) {
  size_t total = 0;
  for (size_t a = 0; a < FACTOR_COUNT; ++a) {
    size_t width = 0;
    for (size_t b = a + 1; b < FACTOR_COUNT; ++b) {
      inner_[a][b] = width;
      width += counts[b];
    }
    row_width_[a] = width;
    first_[a] = total;
    total += counts[a] * width;
  }
  remaining_ = total;
  bits_.assign((total + 63) / 64, ~uint64_t{0});
  // Bits past total in the last word are cleared, so they never count as uncovered.
  if (total % 64 != 0) bits_.back() = (uint64_t{1} << (total % 64)) - 1;
}

size_t UncoveredPairs::index_of(size_t a, size_t i, size_t b, size_t j) const {
  return first_[a] + i * row_width_[a] + inner_[a][b] + j;
}

bool UncoveredPairs::contains(const ClassPair& p) const {
  if (p.factor_a >= p.factor_b || p.factor_b >= FACTOR_COUNT) return false;
  if (p.level_a >= counts_[p.factor_a] || p.level_b >= counts_[p.factor_b]) return false;
  const size_t k = index_of(p.factor_a, p.level_a, p.factor_b, p.level_b);
  return (bits_[k / 64] >> (k % 64)) & 1;
}

void UncoveredPairs::erase(const ClassPair& p) {
  if (!contains(p)) return;
  const size_t k = index_of(p.factor_a, p.level_a, p.factor_b, p.level_b);
  bits_[k / 64] &= ~(uint64_t{1} << (k % 64));
  --remaining_;
}

ClassPair UncoveredPairs::smallest() {
  while (bits_[cursor_] == 0) ++cursor_;
  size_t k = cursor_ * 64 + static_cast<size_t>(std::countr_zero(bits_[cursor_]));
  size_t a = 0;
  while (a + 1 < FACTOR_COUNT && first_[a + 1] <= k) ++a;
  // Factors with no pairs share their successor's first index; skip them.
  while (counts_[a] * row_width_[a] == 0) ++a;
  k -= first_[a];
  const size_t i = k / row_width_[a];
  k %= row_width_[a];
  size_t b = a + 1;
  while (b + 1 < FACTOR_COUNT && inner_[a][b + 1] <= k) ++b;
  while (counts_[b] == 0) ++b;
  return ClassPair{a, i, b, k - inner_[a][b]};
}

namespace {

ClassPair ordered_pair(size_t x, size_t lx, size_t y, size_t ly) {
  return x < y ? ClassPair{x, lx, y, ly} : ClassPair{y, ly, x, lx};
}

}  // namespace

CompletedRow complete_covering_row(CoveringRow row, const LevelCounts& counts,
                                   UncoveredPairs& uncovered) {
  for (size_t x = 0; x < FACTOR_COUNT; ++x) {
    if (row[x]) continue;
    if (counts[x] <= 1) {  // a single level (or none) leaves no choice
      row[x] = 0;
      continue;
    }
    size_t best_level = 0;
    size_t best_count = 0;
    // A level's count includes pairs with the factors already set, and those set earlier in this
    // loop count too.
    for (size_t v = 0; v < counts[x]; ++v) {
      size_t count = 0;
      for (size_t y = 0; y < FACTOR_COUNT; ++y) {
        if (y == x || !row[y]) continue;
        count += uncovered.contains(ordered_pair(x, v, y, *row[y]));
      }
      if (v == 0 || count >= best_count) {  // ties go to the later level
        best_level = v;
        best_count = count;
      }
    }
    row[x] = static_cast<uint32_t>(best_level);
  }
  CompletedRow done;
  for (size_t f = 0; f < FACTOR_COUNT; ++f) done[f] = *row[f];
  for (size_t a = 0; a < FACTOR_COUNT; ++a) {
    for (size_t b = a + 1; b < FACTOR_COUNT; ++b) {
      uncovered.erase(ClassPair{a, done[a], b, done[b]});
    }
  }
  return done;
}

}  // namespace kestrano
