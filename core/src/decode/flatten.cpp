// The attributes shape of a decode (see flatten.h).
#include "decode/flatten.h"

#include <algorithm>
#include <array>

#include "base/element_id_map.h"
#include "decode/variable_index.h"
#include "record/element_ids.h"

namespace kestrano {

namespace {

// A FlatResult with the header fields of `result` moved over.
FlatResult flat_header(DecodeResult& result) {
  FlatResult flat;
  flat.vin = std::move(result.vin);
  flat.wmi = std::move(result.wmi);
  flat.descriptor = std::move(result.descriptor);
  flat.model_year = result.model_year;
  flat.error_codes = std::move(result.error_codes);
  flat.check_digit_valid = result.check_digit_valid;
  flat.corrected_vin = std::move(result.corrected_vin);
  return flat;
}

// Adds the value of an element to the attributes: a new attribute when
// `at` is the next ordinal (a list when the element is multi-valued); else
// appended to attribute `at` when that one holds a list, dropped otherwise.
void add_value(FlatResult& flat, uint32_t at, std::string_view variable, uint32_t element_id,
               Text&& value) {
  if (at == flat.attributes.size()) {
    FlatAttribute& a = flat.attributes.emplace_back();
    a.variable = variable;
    if (is_multi_valued_element(element_id)) {
      std::vector<Text> values;
      values.push_back(std::move(value));
      a.value = std::move(values);
    } else {
      a.value = std::move(value);
    }
    return;
  }
  if (auto* list = std::get_if<std::vector<Text>>(&flat.attributes[at].value)) {
    list->push_back(std::move(value));
  }
}

}  // namespace

FlatResult flatten_result(DecodeResult&& result) {
  FlatResult flat = flat_header(result);
  flat.attributes.reserve(result.elements.size());
  VariableIndex seen(result.elements.size());
  for (DecodedElement& e : result.elements) {
    const auto next = static_cast<uint32_t>(flat.attributes.size());
    add_value(flat, seen.find_or_insert(e.variable, next), e.variable,
              static_cast<uint32_t>(e.element_id), std::move(e.value));
  }
  return flat;
}

FlatResult flatten_values(DecodeResult&& header, std::vector<OutputValue>&& values) {
  FlatResult flat = flat_header(header);
  // Variables told apart by the archive index's variable id, which stands
  // for the name (as in write_flat_json).
  flat.attributes.reserve(values.size());
  ElementIdMap seen;  // variable id -> attribute ordinal
  for (OutputValue& v : values) {
    const auto next = static_cast<uint32_t>(flat.attributes.size());
    seen.insert(v.info->variable_id, next);  // kept when present
    add_value(flat, *seen.find(v.info->variable_id), v.info->name, v.element->element_id,
              std::move(v.value));
  }
  return flat;
}

}  // namespace kestrano
