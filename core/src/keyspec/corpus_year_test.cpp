#include "keyspec/corpus_year.h"

#include <gtest/gtest.h>

#include "keyspec/legal_chars.h"

namespace kestrano {
namespace {

TEST(CorpusYear, Examples) {
  struct Case {
    int32_t from, to, current, year;
  };
  const Case cases[] = {
      {2005, OPEN_YEAR_TO, 2026, 2028},  // capped at two years ahead
      {1990, 2000, 2026, 2000},          // ends before 2010: its last year
      {2030, 2035, 2026, 2030},          // starts after the cap: its first year
      {2012, 2015, 2026, 2015},
      {2000, OPEN_YEAR_TO, 2045, 2039},  // never past the last coded year
      {2010, 2010, 2026, 2010},
      {2041, OPEN_YEAR_TO, 2045, 2041},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corpus_year(c.from, c.to, c.current), c.year) << c.from << ".." << c.to;
  }
}

TEST(LegalChars, Positions) {
  struct Case {
    int position;
    char third;
    bool car_like;
    std::string chars;
  };
  const std::string all = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789";
  const std::string digits = "0123456789";
  const Case cases[] = {
      {10, 'G', true, "ABCDEFGHJKLMNPRSTVWXY123456789"},  // no U, Z or 0
      {10, '9', false, "ABCDEFGHJKLMNPRSTVWXY123456789"},
      {13, 'G', true, digits},
      {13, 'G', false, all},
      {13, '9', true, all},
      {14, 'G', false, digits},
      {14, '9', true, all},
      {15, '9', false, digits},
      {17, 'G', true, digits},
      {4, 'G', true, all},
      {12, 'G', true, all},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(legal_chars_at(c.position, c.third, c.car_like), c.chars)
        << c.position << " " << c.third << " " << c.car_like;
  }
}

}  // namespace
}  // namespace kestrano
