// Element ids with a fixed role in the decoder, and which elements are
// multi-valued (their output value is a list of texts).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "db/db.h"

namespace kestrano {

// Element ids with a fixed role in the decoder.
inline constexpr uint32_t ELEMENT_BODY_CLASS = 5;
inline constexpr uint32_t ELEMENT_ENGINE_MODEL = 18;
inline constexpr uint32_t ELEMENT_MAKE = 26;
inline constexpr uint32_t ELEMENT_MANUFACTURER_NAME = 27;
inline constexpr uint32_t ELEMENT_MODEL = 28;
inline constexpr uint32_t ELEMENT_MODEL_YEAR = 29;
inline constexpr uint32_t ELEMENT_VEHICLE_TYPE = 39;
inline constexpr uint32_t ELEMENT_SUGGESTED_VIN = 142;
inline constexpr uint32_t ELEMENT_ERROR_CODE = 143;
inline constexpr uint32_t ELEMENT_POSSIBLE_VALUES = 144;
inline constexpr uint32_t ELEMENT_ADDITIONAL_ERROR_TEXT = 156;
inline constexpr uint32_t ELEMENT_MANUFACTURER_ID = 157;
inline constexpr uint32_t ELEMENT_ERROR_TEXT = 191;
inline constexpr uint32_t ELEMENT_VEHICLE_DESCRIPTOR = 196;

namespace element_ids_internal {

// MULTI_VALUED_ELEMENT_IDS as a table over the ids below 256 (all of them
// are).
struct MultiValuedTable {
  std::array<bool, 256> multi{};
  constexpr MultiValuedTable() {
    for (const auto id : MULTI_VALUED_ELEMENT_IDS) {
      if (id >= 0 && id < 256) multi[static_cast<size_t>(id)] = true;
    }
  }
};
inline constexpr MultiValuedTable MULTI_VALUED;

}  // namespace element_ids_internal

// True for the ids of MULTI_VALUED_ELEMENT_IDS.
inline bool is_multi_valued_element(uint32_t element_id) {
  const auto& multi = element_ids_internal::MULTI_VALUED.multi;
  if (element_id < multi.size()) return multi[element_id];
  return std::find(MULTI_VALUED_ELEMENT_IDS.begin(), MULTI_VALUED_ELEMENT_IDS.end(),
                   static_cast<int64_t>(element_id)) != MULTI_VALUED_ELEMENT_IDS.end();
}

}  // namespace kestrano
