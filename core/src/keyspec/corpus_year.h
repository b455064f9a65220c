// The model year the corpus functions synthesise for a schema link: the
// latest year the link covers that a VIN can carry (at most two years ahead
// and at most 2039), else the nearest end of the link.
#pragma once

#include <cstdint>

namespace kestrano {

// How corpus generation reads an open-ended year_to.
inline constexpr int32_t OPEN_YEAR_TO = 9999;

// hi = min(year_to, current_year + 2, 2039), lo = max(year_from, 2010): hi
// when lo <= hi; otherwise year_to for a link that ends before 2010, else
// year_from.
int32_t corpus_year(int32_t year_from, int32_t year_to, int32_t current_year);

}  // namespace kestrano
