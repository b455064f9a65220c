/*
 * Builds VIN lists from the database tables with one sweep function per SweepDimension, each
 * appending to one output vector in table order. sweep_corpus builds the WMI-schema index once and
 * passes it, with the output vector, to every sweep through a SweepContext. Most sweeps choose a
 * key and a year and let synthesize_vin build the VIN; the exception sweep copies stored VINs
 * unchanged. Nothing is de-duplicated within or across sweeps, so one VIN can appear several
 * times.
 */
#include "generate/sweep.h"

#include <algorithm>
#include <charconv>

#include "base/unicode.h"
#include "generate/wmi_schema_index.h"
#include "keyspec/synthesize.h"
#include "record/element_ids.h"

namespace kestrano {

namespace {

// Holds only references, so the Db, the index and the output vector must outlive every sweep that
// uses the context; emit is const yet still appends through the out reference.
struct SweepContext {
  const Db& db;
  const WmiSchemaIndex& index;
  int32_t current_year;
  std::vector<std::string>& out;

  void emit(std::string_view code, std::string_view key, int32_t year) const {
    // A key that synthesize_vin refuses yields no VIN, so a sweep can emit fewer VINs than the
    // rows it visits; in the test, 'I****' emits nothing.
    if (auto vin = synthesize_vin(code, key, year, nullptr)) out.push_back(std::move(*vin));
  }

  // The VIN of a pattern row's key under its schema's representative link.
  void emit_pattern_row(const PatternRow& row, std::optional<int32_t> year = std::nullopt) const {
    const SchemaLink* link = find_schema_link(index, row.vin_schema_id);
    // A schema with no WmiSchemaRow, or one whose link names a WMI missing from the index, is
    // skipped without output.
    if (link == nullptr) return;
    const auto code = find_wmi_code(index, link->wmi_id);
    if (!code) return;
    emit(*code, db.text(row.keys), year ? *year : corpus_year(*link, current_year));
  }
};

// Every WmiRow, published or not, with the free key and its first link's year.
void sweep_wmis(const SweepContext& cx) {
  for (const WmiRow& row : cx.db.wmis()) {
    const auto link = first_link_of_wmi(cx.db, row.id);
    // A WMI with no schema link falls back to the current year, as 5YJ does in the test.
    const int32_t year = link ? corpus_year(*link, cx.current_year) : cx.current_year;
    cx.emit(cx.db.text(row.code), FREE_DESCRIPTOR_KEY, year);
  }
}

// One VIN per (schema, distinct key), in the order of the keys' first rows.
void sweep_patterns(const SweepContext& cx) {
  std::vector<StrId> seen;  // keys of the current schema, sorted
  int32_t schema = 0;
  bool first = true;
  for (const PatternRow& row : cx.db.patterns()) {
    // Duplicate keys are caught only within one contiguous run of a schema's rows, because the set
    // is cleared whenever vin_schema_id changes. `first` forces that reset on the first row even
    // when its schema id is 0.
    if (first || row.vin_schema_id != schema) {
      seen.clear();
      schema = row.vin_schema_id;
      first = false;
    }
    // The sorted insert keeps lower_bound valid; StrId values are compared here, not key texts.
    const auto at = std::lower_bound(seen.begin(), seen.end(), row.keys);
    if (at != seen.end() && *at == row.keys) continue;
    seen.insert(at, row.keys);
    cx.emit_pattern_row(row);
  }
}

const ElementValue* find_value(const std::vector<ElementValue>& values, std::string_view v) {
  const auto it = std::lower_bound(values.begin(), values.end(), v,
                                   [](const ElementValue& e, std::string_view x) {
                                     // Uses the same bytewise order that distinct_element_values
                                     // sorts by, which this binary search needs.
                                     return std::string_view(e.value) < x;
                                   });
  if (it == values.end() || it->value != v) return nullptr;
  return &*it;
}

// Every engine model named (case and surrounding white space aside) by an
// Engine Model pattern: that pattern's key.
void sweep_engines(const SweepContext& cx) {
  const auto values = distinct_element_values(cx.db, ELEMENT_ENGINE_MODEL, true);
  const auto patterns = cx.db.patterns();
  for (const EngineModelRow& row : cx.db.engine_models()) {
    // Trimmed and lower-cased like the values, so the engine name 'LS3 ' matches the pattern value
    // ' Ls3 '. Engine models that share a name each emit the same VIN.
    std::string name(trim_white_space(cx.db.text(row.name)));
    ascii_lower_in_place(name);
    if (const ElementValue* v = find_value(values, name)) {
      cx.emit_pattern_row(patterns[v->pattern_index]);
    }
  }
}

// Every vehicle-spec schema whose first model a Model pattern names: that
// pattern's key, in the first spec year its schema link covers.
void sweep_vspecs(const SweepContext& cx) {
  const auto values = distinct_element_values(cx.db, ELEMENT_MODEL, false);
  const auto patterns = cx.db.patterns();
  for (const SpecSchemaRow& spec : cx.db.spec_schemas()) {
    const auto models = cx.db.spec_schema_models_of(spec.id);
    if (models.empty()) continue;
    char digits[16];
    // Only the first model of the spec schema is looked up. Its id is written as decimal text and
    // compared with the Model values, which are not lower-cased, so id 13 matches "13" but not
    // "3".
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, models.front().model_id);
    const ElementValue* v = find_value(values, std::string_view(digits, end - digits));
    if (v == nullptr) continue;
    const PatternRow& row = patterns[v->pattern_index];
    const SchemaLink* link = find_schema_link(cx.index, row.vin_schema_id);
    if (link == nullptr) continue;
    int32_t year = corpus_year(*link, cx.current_year);
    // Takes the first of the spec schema's years, in the order spec_schema_years_of gives them,
    // that falls inside the link's range. With none inside, the corpus year above stays, as for
    // spec schema 3 in the test.
    for (const SpecSchemaYearRow& y : cx.db.spec_schema_years_of(spec.id)) {
      if (link->year_from <= y.year && y.year <= link->year_to) {
        year = y.year;
        break;
      }
    }
    cx.emit_pattern_row(row, year);
  }
}

// The stored check-digit-exception VINs, as they are.
void sweep_exceptions(const SweepContext& cx) {
  for (const CheckDigitExceptionRow& row : cx.db.check_digit_exceptions()) {
    // Copied unchanged, with no synthesis; an exception VIN stored twice is emitted twice.
    cx.out.emplace_back(cx.db.text(row.vin));
  }
}

// Per vehicle type with default values: its first WMI that has a schema.
void sweep_defaults(const SweepContext& cx) {
  std::vector<int32_t> handled;
  for (const DefaultValueRow& d : cx.db.default_values()) {
    // Only the first default row of each vehicle type counts; the search runs over the types seen
    // so far.
    if (std::find(handled.begin(), handled.end(), d.vehicle_type_id) != handled.end()) continue;
    handled.push_back(d.vehicle_type_id);
    for (const WmiRow& row : cx.db.wmis()) {
      if (row.vehicle_type_id != d.vehicle_type_id) continue;
      const auto link = first_link_of_wmi(cx.db, row.id);
      // WMIs without a schema link are passed over, so a type with no linked WMI emits nothing, as
      // for type 9 in the test.
      if (!link) continue;
      cx.emit(cx.db.text(row.code), FREE_DESCRIPTOR_KEY, corpus_year(*link, cx.current_year));
      break;
    }
  }
}

}  // namespace

std::optional<SweepDimension> parse_dimension(std::string_view name) {
  if (name == "wmi") return SweepDimension::Wmi;
  if (name == "pattern") return SweepDimension::Pattern;
  if (name == "engine") return SweepDimension::Engine;
  if (name == "vspec") return SweepDimension::Vspec;
  if (name == "exception") return SweepDimension::Exception;
  if (name == "default") return SweepDimension::Default;
  return std::nullopt;
}

std::vector<ElementValue> distinct_element_values(const Db& db, int32_t element_id,
                                                  bool lower_case) {
  std::vector<ElementValue> values;
  const auto patterns = db.patterns();
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].element_id != element_id) continue;
    std::string text(trim_white_space(db.text(patterns[i].attribute_id)));
    if (lower_case) ascii_lower_in_place(text);
    values.push_back(ElementValue{std::move(text), i});
  }
  // Ties go to the smaller index, so std::unique, which keeps the first of each run of equal
  // values, leaves each value with its smallest PatternRow index.
  std::sort(values.begin(), values.end(), [](const ElementValue& a, const ElementValue& b) {
    if (a.value != b.value) return a.value < b.value;
    return a.pattern_index < b.pattern_index;
  });
  const auto last =
      std::unique(values.begin(), values.end(),
                  [](const ElementValue& a, const ElementValue& b) { return a.value == b.value; });
  values.erase(last, values.end());
  return values;
}

std::vector<std::string> sweep_corpus(const Db& db, std::span<const SweepDimension> dimensions,
                                      int32_t current_year) {
  std::vector<std::string> out;
  const WmiSchemaIndex index = build_wmi_schema_index(db);
  const SweepContext cx{db, index, current_year, out};
  for (SweepDimension d : dimensions) {
    switch (d) {
      case SweepDimension::Wmi: sweep_wmis(cx); break;
      case SweepDimension::Pattern: sweep_patterns(cx); break;
      case SweepDimension::Engine: sweep_engines(cx); break;
      case SweepDimension::Vspec: sweep_vspecs(cx); break;
      case SweepDimension::Exception: sweep_exceptions(cx); break;
      case SweepDimension::Default: sweep_defaults(cx); break;
    }
  }
  return out;
}

}  // namespace kestrano
