// The element sources of a decode pass, the de-duplication by element id and
// the Make. Each step appends PassElements to the pass's list, in the order
// the pass core calls them: "Pattern", "EngineModelPattern", "VehType",
// "Manu. Name" / "Manu. Id", "ModelYear", "Formula Pattern", then the
// de-duplication, then "pattern - model" or "Make".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "pass/pass_core.h"
#include "record/pass_element.h"

namespace kestrano {

inline constexpr int32_t ENGINE_MODEL_PATTERN_PRIORITY = 50;
inline constexpr int32_t WMI_SOURCE_PRIORITY = 100;  // VehType, Manu., ModelYear
inline constexpr int32_t FORMULA_PATTERN_PRIORITY = 100;
inline constexpr int32_t MAKE_PRIORITY = -100;
inline constexpr int32_t PATTERN_MODEL_PRIORITY = 1000;
// In a formula pattern's key "#" stands for a VIN digit.
inline constexpr char FORMULA_MARK = '#';

// What every source of one pass reads.
struct PassContext {
  const Db& db;
  const WmiRow& wmi_row;
  std::string_view wmi;
  std::string_view vin_key;
  bool year_known;
  int32_t year;
  std::string_view model_year_keys;
};

// Signed 32-bit decimal: an optional "+" or "-", then ASCII digits only, no
// overflow. Anything else (empty, a lone sign, a blank) is no number.
std::optional<int32_t> parse_i32(std::string_view text);

void append_pattern_elements(const PassContext& ctx, const std::vector<MatchedRow>& matched,
                             std::vector<PassElement>& elements);
void append_engine_model_elements(const PassContext& ctx, std::vector<PassElement>& elements);
void append_vehicle_type_element(const PassContext& ctx, std::vector<PassElement>& elements);
void append_manufacturer_elements(const PassContext& ctx, std::vector<PassElement>& elements);
void append_model_year_element(const PassContext& ctx, std::vector<PassElement>& elements);
void append_formula_elements(const PassContext& ctx, std::vector<PassElement>& elements);

// Keeps one element per element id (multi-valued ids keep all), in list order.
void deduplicate_elements(std::vector<PassElement>& elements);
// True when `candidate` replaces `kept` in the de-duplication.
bool replaces_kept(const PassElement& candidate, const PassElement& kept);

// "pattern - model" from the first Model element, or "Make" from the WMI's
// single make when there is no Model element.
void append_make_elements(const PassContext& ctx, std::vector<PassElement>& elements);

// The VIN key with every ASCII digit replaced by FORMULA_MARK.
std::string masked_key_of(std::string_view vin_key);

// The value of a formula pattern: the VIN key's characters from the key's
// first "#" to its last, cut at the VIN key's end.
std::string formula_value(std::string_view keys, std::string_view vin_key);

}  // namespace kestrano
