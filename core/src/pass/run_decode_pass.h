// One decode pass under one model-year hypothesis: the pass core, the
// corrections, and the verdict on the VIN (error codes, check digit, invalid
// characters, warnings; see verdict.h), written into six "Corrections"
// elements appended after the pass core's elements.
#pragma once

#include <cstdint>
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

// What one pass decodes: the VIN as the decode read it once, and the pass's
// model-year hypothesis. The texts are borrowed for the call.
struct PassInput {
  std::string_view vin = {};  // normalised
  std::string_view wmi = {};
  std::string_view vin_key = {};
  std::string_view descriptor = {};
  int64_t now_micros = 0;
  PassKind kind = PassKind::DecodedYear;
  PassYear year = {};
  // Keys text of the ModelYear element: MODEL_YEAR_KEYS, or the caller's year.
  std::string_view model_year_keys = MODEL_YEAR_KEYS;
  // Whether the model year read from the VIN is certain (no uncertain-year
  // warning), and whether the caller's year differs from the pass's.
  bool year_certain = true;
  bool year_mismatch = false;
};

// Never fails; every finding is an error code or an error text. `cache` is
// the decode's, lent to every pass of one VIN.
PassResult run_decode_pass(const Db& db, const PassInput& input, SchemaMatchCache& cache);

}  // namespace kestrano
