// The model year of a VIN read from position 10: the 30-year cycle is settled
// by the car-like rule (a letter or a digit at position 7) and, where that
// leaves two candidates, by the years the WMI's schemas cover. A WMI that is
// not car-like keeps both readings for the decoder to try.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/db.h"

namespace kestrano {

struct ModelYearReading {
  std::optional<int32_t> decoded_year;
  std::optional<int32_t> alternate_year;  // only together with decoded_year
  bool year_certain = true;

  friend bool operator==(const ModelYearReading&, const ModelYearReading&) = default;
};

// Reads the normalised VIN's model year against `current_year` (a year more
// than two years ahead falls back one cycle). `wmi` is wmi_of(vin).
ModelYearReading read_model_year(const Db& db, std::string_view vin, std::string_view wmi,
                                 int32_t current_year);

// True when at least one WmiSchemaRow of the WMI covers `year` (an open
// year_to reads as DECODE_OPEN_YEAR_TO).
bool wmi_schemas_cover(const Db& db, int32_t wmi_id, int32_t year);

}  // namespace kestrano
