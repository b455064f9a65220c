/*
 * Picks a corpus model year within a link's years, clamped to 2010 through min(current+2, 2039),
 * else the nearer link end.
 */
#include "keyspec/corpus_year.h"

#include <algorithm>

namespace kestrano {

int32_t corpus_year(int32_t year_from, int32_t year_to, int32_t current_year) {
  const int64_t hi = std::min<int64_t>({year_to, int64_t{current_year} + 2, 2039});
  const int64_t lo = std::max<int64_t>(year_from, 2010);
  if (lo <= hi) return static_cast<int32_t>(hi);
  return year_to < 2010 ? year_to : year_from;
}

}  // namespace kestrano
