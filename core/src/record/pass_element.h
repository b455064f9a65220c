// The elements a decode pass gathers: PassElement with its provenance, the
// static source texts, and what the pass core returns (PassCoreResult).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "db/archive.h"

namespace kestrano {

// The value a later step resolves through a lookup table.
inline constexpr std::string_view LOOKUP_SENTINEL = "XXX";
// Keys text of the ModelYear element when no caller year was decoded with.
inline constexpr std::string_view MODEL_YEAR_KEYS = "***X*|Y";

// Element source texts.
namespace source {
inline constexpr std::string_view PATTERN = "Pattern";
inline constexpr std::string_view ENGINE_MODEL_PATTERN = "EngineModelPattern";
inline constexpr std::string_view VEH_TYPE = "VehType";
inline constexpr std::string_view MANU_NAME = "Manu. Name";
inline constexpr std::string_view MANU_ID = "Manu. Id";
inline constexpr std::string_view MODEL_YEAR = "ModelYear";
inline constexpr std::string_view FORMULA_PATTERN = "Formula Pattern";
inline constexpr std::string_view MAKE = "Make";
inline constexpr std::string_view PATTERN_MODEL = "pattern - model";
inline constexpr std::string_view VEHICLE_SPECS = "Vehicle Specs";
inline constexpr std::string_view DEFAULT = "Default";
inline constexpr std::string_view CORRECTIONS = "Corrections";
}  // namespace source

// One element value found by a pass, with its provenance. (The empty
// constructor body keeps value-initialisation, as in emplace_back(), from
// zero-filling the record before the member initialisers run.)
struct PassElement {
  PassElement() noexcept {}

  Text keys;
  Text attribute_id;
  Text value;
  Text source;
  int64_t created_on = NULL_TIME;
  int32_t pattern_id = NULL_I32;
  int32_t vin_schema_id = NULL_I32;
  int32_t wmi_id = NULL_I32;
  uint32_t element_id = 0;
  int32_t priority = 0;
  bool to_be_qced = false;
};

struct PassCoreResult {
  std::vector<PassElement> elements;
  bool wmi_found = false;
};

}  // namespace kestrano
