// The clock pair every decode is made against: whole seconds since the Unix
// epoch in microseconds, and the UTC calendar year of that instant.
#pragma once

#include <cstdint>

namespace kestrano {

struct Clock {
  int64_t now_micros;
  int32_t current_year;
};

// Reads the system's UTC clock once (0 before 1970, sub-second part dropped).
Clock read_clock();

// The proleptic Gregorian UTC year of the day containing `micros` (floor
// division, so instants before the epoch fall in 1969 or earlier).
int32_t utc_year_of_micros(int64_t micros);

}  // namespace kestrano
