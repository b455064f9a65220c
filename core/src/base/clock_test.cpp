/*
 * Checks utc_year_of_micros at both sides of the epoch, on a leap day, across a year boundary and
 * at the far past and future. It also checks that read_clock returns whole seconds whose year
 * matches utc_year_of_micros.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

namespace kestrano {
namespace {

TEST(Clock, UtcYearOfMicros) {
  struct Case {
    int64_t micros;
    int32_t year;
  };
  const Case cases[] = {
      {0, 1970},
      {-1, 1969},                          // one microsecond before the epoch
      {951782400LL * 1'000'000, 2000},     // 2000-02-29
      {1767225599LL * 1'000'000, 2025},    // 2025-12-31 23:59:59
      {1767225600LL * 1'000'000, 2026},    // 2026-01-01 00:00:00
      {-2208988800LL * 1'000'000, 1900},   // 1900-01-01
      {253402300799LL * 1'000'000, 9999},  // 9999-12-31 23:59:59
  };
  for (const auto& c : cases) EXPECT_EQ(utc_year_of_micros(c.micros), c.year) << c.micros;
}

TEST(Clock, ReadsWholeSeconds) {
  const Clock clock = read_clock();
  // A whole-second reading is an exact multiple of 1'000'000 microseconds.
  EXPECT_EQ(clock.now_micros % 1'000'000, 0);
  EXPECT_GE(clock.current_year, 2024);
  EXPECT_EQ(clock.current_year, utc_year_of_micros(clock.now_micros));
}

}  // namespace
}  // namespace kestrano
