#include "base/clock.h"

#include <chrono>

namespace kestrano {

namespace {

// Rounds toward negative infinity instead of toward zero. For example, floor_div(-1, 1000000) is
// -1, so a micros value of -1 falls in 1969.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

// Returns the UTC calendar year for microseconds since the Unix epoch. Tracing 0: days 0, era 4,
// doe 135080, yoe 369, doy 306, mp 10, month 1, year 369 + 1600 + 1 = 1970.
int32_t utc_year_of_micros(int64_t micros) {
  const int64_t seconds = floor_div(micros, 1'000'000);
  const int64_t days = floor_div(seconds, 86'400);
  // Civil-from-days over 400-year eras.
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return static_cast<int32_t>(year);
}

Clock read_clock() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // duration_cast drops the fraction of a second, and a clock set before the epoch reads as 0, so
  // the stored micros are whole, non-negative seconds.
  if (since_epoch.count() < 0) seconds = 0;
  const int64_t micros = seconds * 1'000'000;
  return Clock{micros, utc_year_of_micros(micros)};
}

}  // namespace kestrano
