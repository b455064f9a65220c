// Reading the model year from position 10 (see model_year.h).
#include "pass/model_year.h"

#include "index/thread_indexes.h"
#include "vin/vin.h"

namespace kestrano {

bool wmi_schemas_cover(const Db& db, int32_t wmi_id, int32_t year) {
  for (const WmiSchemaRow& s : wmi_schema_rows(db, wmi_id)) {
    const int32_t to = s.year_to == NULL_I32 ? DECODE_OPEN_YEAR_TO : s.year_to;
    if (s.year_from <= year && year <= to) return true;
  }
  return false;
}

ModelYearReading read_model_year(const Db& db, std::string_view vin, std::string_view wmi,
                                 int32_t current_year) {
  ModelYearReading reading;
  if (vin.size() < 10) return reading;
  const std::optional<int32_t> code_year = model_year_of_code(vin[9]);
  if (!code_year) return reading;

  // Years more than two past current_year are not plausible: with current_year 2026 the limit is
  // 2028.
  const int64_t limit = int64_t{current_year} + 2;
  const int32_t base = *code_year;
  const WmiRow* row = first_wmi_row(db, wmi);
  const bool car = row != nullptr && is_car_like(*row);
  const char p7 = vin[6];

  int32_t y;
  if (car && p7 >= 'A' && p7 <= 'Z') {
    y = base;
    if (y > limit) y -= MODEL_YEAR_CYCLE;
  } else if (car && p7 >= '0' && p7 <= '9') {
    // A digit at position 7 takes the cycle before: a code read as 2010 becomes 1980.
    y = base - MODEL_YEAR_CYCLE;
    if (y > limit) y -= MODEL_YEAR_CYCLE;
  } else if (base > limit) {
    y = base - MODEL_YEAR_CYCLE;
  } else {
    // Not settled by the VIN: both cycles stay open.
    reading.decoded_year = base;
    reading.alternate_year = base - MODEL_YEAR_CYCLE;
    reading.year_certain = false;
    return reading;
  }

  // The other cycle's year, when it is a plausible model year too.
  std::optional<int32_t> other;
  // Example with current_year 2026: a digit-cycle 1980 is at most 1998, so 2010 is the other
  // candidate; for a WMI whose schemas cover only 2010 to 2019 the reading switches to 2010.
  if (y >= 1980 && int64_t{y} <= int64_t{current_year} - 28) {
    other = y + MODEL_YEAR_CYCLE;
  } else if (y >= 2010 && y <= limit) {
    other = y - MODEL_YEAR_CYCLE;
  }
  reading.decoded_year = y;
  // The switch needs the first year uncovered and the other covered; when both or neither are
  // covered the first year stays.
  if (other && row != nullptr && !wmi_schemas_cover(db, row->id, y) &&
      wmi_schemas_cover(db, row->id, *other)) {
    reading.decoded_year = *other;
  }
  return reading;
}

}  // namespace kestrano
