// Corrections: which VIN positions hold a character no pattern key of the WMI
// allows for the model year, whether one such position can be corrected, and
// which of positions 4-8 and 11 no matched key uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "record/error_code.h"
#include "record/pass_element.h"

namespace kestrano {

struct CorrectionsResult {
  // IncompleteVin, then at most one of the corrected codes (2-5), then
  // UnusedPositions.
  std::vector<ErrorCode> codes;
  std::string suggested_vin;
  std::string possible_values;
  std::optional<std::string> unused_positions;
};

CorrectionsResult find_corrections(const Db& db, std::string_view vin, std::string_view wmi,
                                   std::optional<int32_t> year,
                                   std::span<const std::string_view> matched_keys);

// Appends one "Corrections" element (priority 999, no ids, no time).
void push_correction_element(std::vector<PassElement>& elements, uint32_t element_id,
                             std::string_view value);

// The VIN's first p - 1 characters, then `replacement`, then positions p + 1
// to 17 as far as the VIN has them.
std::string splice_vin_position(std::string_view vin, uint32_t position,
                                std::string_view replacement);

}  // namespace kestrano
