// One decode pass under one model-year hypothesis: the pass core, the
// corrections, and the verdict on the VIN (error codes, check digit, invalid
// characters, warnings), written into six "Corrections" elements appended
// after the pass core's elements.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/db.h"
#include "pass/pass_core.h"
#include "record/pass_result.h"

namespace kestrano {

// A pass's model year: known or not, and the year when known.
struct PassYear {
  bool known = false;
  int32_t year = 0;
};

// Never fails; every finding is an error code or an error text.
PassResult run_decode_pass(const Db& db, std::string_view vin, std::string_view wmi,
                           std::string_view vin_key, int64_t now_micros,
                           std::string_view descriptor, PassKind kind, PassYear year,
                           std::string_view model_year_keys, bool year_certain,
                           bool year_mismatch, SchemaMatchCache& cache);

}  // namespace kestrano
