// Vehicle-spec and default elements of a pass (see vehicle_specs.h).
#include "pass/vehicle_specs.h"

#include <algorithm>

#include "base/element_id_map.h"
#include "base/id_map.h"
#include "index/thread_indexes.h"
#include "pass/element_sources.h"
#include "record/element_ids.h"

namespace kestrano {
namespace {

inline constexpr int32_t VEHICLE_SPECS_PRIORITY = -100;
inline constexpr int32_t DEFAULT_PRIORITY = 10;
inline constexpr std::string_view NOT_APPLICABLE = "Not Applicable";

// Element 1 ("Other Battery Info") and the multi-valued elements: a pass
// element of these ids does not stop a spec value for the same id.
bool spec_nonblocking(uint32_t element_id) {
  return element_id == 1 ||
         std::find(MULTI_VALUED_ELEMENT_IDS.begin(), MULTI_VALUED_ELEMENT_IDS.end(),
                   static_cast<int64_t>(element_id)) != MULTI_VALUED_ELEMENT_IDS.end();
}

// The first element of an id, its attribute read as a 32-bit integer.
std::optional<int32_t> first_attribute_number(const std::vector<PassElement>& elements,
                                              uint32_t element_id) {
  for (const PassElement& e : elements) {
    if (e.element_id == element_id) return parse_i32(e.attribute_id.view());
  }
  return std::nullopt;
}

struct SpecPatternCandidate {
  int32_t spec_schema_pattern_id;
  int32_t spec_schema_id;
  bool to_be_qced;
};

struct SpecValue {
  std::string_view attribute;  // archive text
  int64_t created_on;
  int32_t spec_schema_id;
  int32_t spec_schema_pattern_id;
  int32_t element_id;
  bool to_be_qced;
};

// A schema applies only with the same vehicle type, zero in excluded and a model row naming the
// model. With no year rows any year applies, even an unknown one; otherwise the year must be known
// and listed, so a schema listing 2016 and 2017 rejects both 2018 and no year.
bool schema_applies(const Db& db, const SpecSchemaRow& schema, int32_t vehicle_type, int32_t model,
                    std::optional<int32_t> year) {
  if (schema.vehicle_type_id != vehicle_type || schema.excluded != 0) return false;
  const auto models = db.spec_schema_models_of(schema.id);
  if (std::none_of(models.begin(), models.end(),
                   [&](const SpecSchemaModelRow& m) { return m.model_id == model; })) {
    return false;
  }
  const auto years = db.spec_schema_years_of(schema.id);
  if (years.empty()) return true;
  return year && std::any_of(years.begin(), years.end(),
                             [&](const SpecSchemaYearRow& y) { return y.year == *year; });
}

// True when the later value replaces the kept one for its element id.
bool spec_value_replaces(const SpecValue& later, const SpecValue& kept) {
  // The newer created_on wins, then the higher pattern id, then the higher schema id. A full tie
  // returns false, so the earlier value stays. With equal times, pattern 601 replaces 600.
  if (later.created_on != kept.created_on) return later.created_on > kept.created_on;
  if (later.spec_schema_pattern_id != kept.spec_schema_pattern_id) {
    return later.spec_schema_pattern_id > kept.spec_schema_pattern_id;
  }
  return later.spec_schema_id > kept.spec_schema_id;
}

}  // namespace

// For each key row, the code counts the elements with its element id and a case-insensitively
// equal attribute. matched collects the distinct indexes of those elements. Equality with total
// holds only if every key matched at least once and no element matched two keys.
bool spec_pattern_matches(const Db& db, const std::vector<PassElement>& elements,
                          int32_t spec_schema_pattern_id) {
  size_t total = 0;
  IdMap matched(elements.size());
  for (const SpecPatternRow& key : db.spec_pattern_rows(spec_schema_pattern_id)) {
    if (key.is_key == 0) continue;
    const std::string_view text = db.text(key.attribute_id);
    size_t count = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
      const PassElement& e = elements[i];
      if (static_cast<int64_t>(e.element_id) != key.element_id) continue;
      if (!eq_ignore_ascii_case_fast(e.attribute_id.view(), text)) continue;
      ++count;
      matched.insert(static_cast<uint32_t>(i), 0);
    }
    // A key with no match still adds 1 but no index, so total exceeds matched.size() and the
    // pattern fails. Example: keys Trim "LS" and Body Class 3 against the single element Trim "lS"
    // give total 2 but one index.
    total += count == 0 ? 1 : count;
  }
  // A pattern with no key rows gives 0 == 0 and matches.
  return total == matched.size();
}

void apply_vehicle_specs(const Db& db, std::string_view wmi, std::optional<int32_t> year,
                         std::vector<PassElement>& elements) {
  const std::optional<int32_t> vehicle_type =
      first_attribute_number(elements, ELEMENT_VEHICLE_TYPE);
  // Both the vehicle type and the model must parse as numbers; without either, no spec value is
  // added.
  if (!vehicle_type) return;
  const std::optional<int32_t> model = first_attribute_number(elements, ELEMENT_MODEL);
  if (!model) return;

  std::vector<SpecPatternCandidate> candidates;
  // Candidates follow the order of the makes and then of their schemas. This order decides ties,
  // since a tie keeps the earlier value, and it also decides the output order. Patterns without a
  // key row never become candidates.
  for (const int32_t make : makes_of_wmi_code(db, wmi)) {
    for (const SpecSchemaRow& schema : db.spec_schemas_of_make(make)) {
      if (!schema_applies(db, schema, *vehicle_type, *model, year)) continue;
      for (const SpecSchemaPatternRow& pattern : db.spec_schema_patterns_of(schema.id)) {
        const auto rows = db.spec_pattern_rows(pattern.id);
        if (std::any_of(rows.begin(), rows.end(),
                        [](const SpecPatternRow& r) { return r.is_key == 1; })) {
          candidates.push_back({pattern.id, schema.id, false});
        }
      }
    }
  }
  if (candidates.empty()) return;
  std::erase_if(candidates, [&](const SpecPatternCandidate& c) {
    return !spec_pattern_matches(db, elements, c.spec_schema_pattern_id);
  });
  if (candidates.empty()) return;

  // Blocking is built from the pass's own elements before any spec value is added. Spec values
  // therefore never block each other; duplicates among them are settled by kept.
  ElementIdMap blocking;
  for (const PassElement& e : elements) {
    if (!spec_nonblocking(e.element_id)) blocking.insert(e.element_id, 0);
  }
  std::vector<SpecValue> values;
  for (const SpecPatternCandidate& c : candidates) {
    for (const SpecPatternRow& row : db.spec_pattern_rows(c.spec_schema_pattern_id)) {
      if (row.is_key != 0) continue;
      if (blocking.contains(static_cast<uint32_t>(row.element_id))) continue;
      values.push_back(SpecValue{db.text(row.attribute_id), row.created_on, c.spec_schema_id,
                                 c.spec_schema_pattern_id, row.element_id, c.to_be_qced});
    }
  }

  // One value per element id; then the kept values in the order they were made.
  ElementIdMap kept;
  // kept maps an element id to the index of its winning value. A later value takes over only when
  // spec_value_replaces says it strictly wins.
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t* at = kept.find(static_cast<uint32_t>(values[i].element_id));
    if (at == nullptr) {
      kept.insert(static_cast<uint32_t>(values[i].element_id), static_cast<uint32_t>(i));
    } else if (spec_value_replaces(values[i], values[*at])) {
      *at = static_cast<uint32_t>(i);
    }
  }
  for (size_t i = 0; i < values.size(); ++i) {
    const SpecValue& v = values[i];
    // The first loop inserted every value's id, so the lookup always finds an entry; only the
    // winning index is emitted.
    if (*kept.find(static_cast<uint32_t>(v.element_id)) != i) continue;
    PassElement& e = elements.emplace_back();
    e.attribute_id = Text::borrowed(v.attribute);
    e.value = Text::borrowed(LOOKUP_SENTINEL);
    e.source = Text::borrowed(source::VEHICLE_SPECS);
    e.created_on = v.created_on;
    e.pattern_id = v.spec_schema_pattern_id;
    e.vin_schema_id = v.spec_schema_id;
    e.element_id = static_cast<uint32_t>(v.element_id);
    e.priority = VEHICLE_SPECS_PRIORITY;
    e.to_be_qced = v.to_be_qced;
  }
}

void apply_defaults(const Db& db, std::vector<PassElement>& elements) {
  const std::optional<int32_t> vehicle_type =
      first_attribute_number(elements, ELEMENT_VEHICLE_TYPE);
  if (!vehicle_type) return;
  ElementIdMap present;
  // present is filled once, before any default is added. Two active rows for one element id are
  // therefore both added, while an element the pass already has gets no default.
  for (const PassElement& e : elements) present.insert(e.element_id, 0);

  for (const DefaultValueRow& row : db.default_values_of_vehicle_type(*vehicle_type)) {
    if (row.active == 0 || present.contains(static_cast<uint32_t>(row.element_id))) continue;
    const std::string_view v = db.text(row.value);
    // A negative element id has no element row, so its "0" stays the lookup sentinel.
    const ElementRow* element = row.element_id >= 0 ? db.element_row(row.element_id) : nullptr;
    // Only a "0" on an element whose data type is "lookup" reads "Not Applicable". Example: a
    // lookup-typed Make with "0" reads "Not Applicable", while an int-typed Model Year with "0"
    // keeps LOOKUP_SENTINEL.
    const bool not_applicable = element != nullptr &&
                                eq_ignore_ascii_case_fast(db.text(element->data_type), "lookup") &&
                                v == "0";
    PassElement& e = elements.emplace_back();
    e.attribute_id = Text::borrowed(v);
    e.value = Text::borrowed(not_applicable ? NOT_APPLICABLE : LOOKUP_SENTINEL);
    e.source = Text::borrowed(source::DEFAULT);
    e.created_on = row.created_on;
    e.element_id = static_cast<uint32_t>(row.element_id);
    e.priority = DEFAULT_PRIORITY;
  }
}

}  // namespace kestrano
