// The attributes shape of a decode (see decode.h).
#include <algorithm>
#include <array>

#include "decode/decode.h"
#include "decode/element_id_map.h"
#include "decode/variable_index.h"

namespace kestrano {

namespace {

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
constexpr MultiValuedTable MULTI_VALUED;

}  // namespace

bool is_multi_valued_element(uint32_t element_id) {
  if (element_id < MULTI_VALUED.multi.size()) return MULTI_VALUED.multi[element_id];
  return std::find(MULTI_VALUED_ELEMENT_IDS.begin(), MULTI_VALUED_ELEMENT_IDS.end(),
                   static_cast<int64_t>(element_id)) != MULTI_VALUED_ELEMENT_IDS.end();
}

FlatResult flatten_result(DecodeResult&& result) {
  FlatResult flat;
  flat.vin = std::move(result.vin);
  flat.wmi = std::move(result.wmi);
  flat.descriptor = std::move(result.descriptor);
  flat.model_year = result.model_year;
  flat.error_codes = std::move(result.error_codes);
  flat.check_digit_valid = result.check_digit_valid;
  flat.corrected_vin = std::move(result.corrected_vin);

  flat.attributes.reserve(result.elements.size());
  VariableIndex seen(result.elements.size());
  for (DecodedElement& e : result.elements) {
    const uint32_t next = static_cast<uint32_t>(flat.attributes.size());
    const uint32_t at = seen.find_or_insert(e.variable, next);
    if (at == next) {
      FlatAttribute& a = flat.attributes.emplace_back();
      a.variable = e.variable;
      if (is_multi_valued_element(static_cast<uint32_t>(e.element_id))) {
        std::vector<Text> values;
        values.push_back(std::move(e.value));
        a.value = std::move(values);
      } else {
        a.value = std::move(e.value);
      }
      continue;
    }
    if (auto* list = std::get_if<std::vector<Text>>(&flat.attributes[at].value)) {
      list->push_back(std::move(e.value));
    }
  }
  return flat;
}

FlatResult flatten_values(DecodeResult&& header, std::vector<OutputValue>&& values) {
  FlatResult flat;
  flat.vin = std::move(header.vin);
  flat.wmi = std::move(header.wmi);
  flat.descriptor = std::move(header.descriptor);
  flat.model_year = header.model_year;
  flat.error_codes = std::move(header.error_codes);
  flat.check_digit_valid = header.check_digit_valid;
  flat.corrected_vin = std::move(header.corrected_vin);

  // Variables told apart by the archive index's variable id, which stands
  // for the name (as in write_flat_json).
  flat.attributes.reserve(values.size());
  ElementIdMap seen;  // variable id -> attribute ordinal
  for (OutputValue& v : values) {
    const auto next = static_cast<uint32_t>(flat.attributes.size());
    const uint32_t* found = seen.find(v.info->variable_id);
    if (found == nullptr) {
      seen.insert(v.info->variable_id, next);
      FlatAttribute& a = flat.attributes.emplace_back();
      a.variable = v.info->name;
      if (is_multi_valued_element(v.element->element_id)) {
        std::vector<Text> list;
        list.push_back(std::move(v.value));
        a.value = std::move(list);
      } else {
        a.value = std::move(v.value);
      }
      continue;
    }
    if (auto* list = std::get_if<std::vector<Text>>(&flat.attributes[*found].value)) {
      list->push_back(std::move(v.value));
    }
  }
  return flat;
}

}  // namespace kestrano
