// The unit-conversion step of a decode pass: derives the missing unit
// variants of an element (engine displacement in CC, CI and L) from a variant
// the pass already has, through the archive's conversion formulas.
//
// Conversions do not chain: only elements present when the step starts are
// sources, and a target element id that is already present is never
// converted to. Of several candidates for one target the first in
// conversion_candidate_order wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "db/archive.h"
#include "record/pass_element.h"

namespace kestrano {

class Db;

inline constexpr size_t CONVERSION_SOURCE_MAX_CHARS = 50;
inline constexpr int32_t CONVERSION_PRIORITY = 100;

// One possible conversion of one pass element by one ConversionRow.
struct ConversionCandidate {
  Text attribute;            // the source element's attribute_id: the value converted
  Text keys;                 // the source element's keys
  std::string_view formula;  // archive text
  int64_t created_on = NULL_TIME;
  int32_t priority = 0;
  int32_t conversion_id = 0;
  int32_t to_element_id = 0;
  int32_t pattern_id = NULL_I32;
  int32_t vin_schema_id = NULL_I32;
  int32_t wmi_id = NULL_I32;
};

// Higher priority first; then a candidate without a time before one with a
// time, a later time before an earlier one; then the smaller conversion id.
bool conversion_candidate_order(const ConversionCandidate& a, const ConversionCandidate& b);

// Stable sort by conversion_candidate_order.
void sort_conversion_candidates(std::vector<ConversionCandidate>& candidates);

// "Conversion {id}: {formula with every #x# replaced by attribute}", cut to
// its first CONVERSION_SOURCE_MAX_CHARS characters.
std::string conversion_source_text(int32_t conversion_id, std::string_view formula,
                                   std::string_view attribute);

// The candidates of a pass: for each element in list order, each row in table
// order whose from_element_id is the element's id. `formula_text` maps a
// row's formula StrId to its text.
template <class FormulaText>
std::vector<ConversionCandidate> conversion_candidates(std::span<const ConversionRow> rows,
                                                       const FormulaText& formula_text,
                                                       const std::vector<PassElement>& elements) {
  std::vector<ConversionCandidate> candidates;
  if (rows.empty()) return candidates;
  for (const PassElement& e : elements) {
    for (const ConversionRow& row : rows) {
      if (static_cast<int64_t>(row.from_element_id) != static_cast<int64_t>(e.element_id)) continue;
      ConversionCandidate c;
      c.attribute = e.attribute_id;
      c.keys = e.keys;
      c.formula = formula_text(row.formula);
      c.created_on = e.created_on;
      c.priority = e.priority;
      c.conversion_id = row.id;
      c.to_element_id = row.to_element_id;
      c.pattern_id = e.pattern_id;
      c.vin_schema_id = e.vin_schema_id;
      c.wmi_id = e.wmi_id;
      candidates.push_back(std::move(c));
    }
  }
  return candidates;
}

// Sorts the candidates, keeps the first for each target id absent from
// `elements`, and appends one conversion element per kept candidate.
void append_conversions(std::vector<ConversionCandidate> candidates,
                        std::vector<PassElement>& elements);

// The whole step over the Db's ConversionTable. Never fails: a formula that
// cannot be evaluated gives the value "0".
void apply_conversions(const Db& db, std::vector<PassElement>& elements);

}  // namespace kestrano
