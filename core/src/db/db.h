// Db: the read-only handle over one archive, its table accessors and its three
// lazily built indexes. EMBEDDED_DB (embedded_db()) is the one instance over
// the artifact compiled into the module; tests build others over fixture
// archives held in memory.
//
// Tables are spans of rows read in place; texts are string_views into the
// string pool. Nothing is copied, and everything lives as long as the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/lazy_value.h"
#include "db/archive.h"

namespace kestrano {

inline constexpr std::string_view PLACEHOLDER_ARTIFACT_MESSAGE =
    "kestrano: this binary embeds the EMPTY placeholder artifact because "
    "vpic.kar was missing at build time, so every decode would be wrong. "
    "Get real data: download vpic.kar for the matching release and rebuild "
    "with KESTRANO_DATA set to its absolute path (or open it at run time with "
    "Db::open, a build option not built here): `make download && make data`.";

// Elements whose values never come from pattern rows: Make, Manufacturer Name,
// Model Year, Vehicle Type.
inline constexpr std::array<int32_t, 4> NON_PATTERN_ELEMENT_IDS = {26, 27, 29, 39};

// Elements whose output value is a list of texts.
inline constexpr std::array<int32_t, 8> MULTI_VALUED_ELEMENT_IDS = {114, 121, 129, 150,
                                                                    154, 155, 169, 186};

// The year the decoder reads for an open-ended WmiSchemaRow.
inline constexpr int32_t DECODE_OPEN_YEAR_TO = 2999;

struct LookupRange {
  uint32_t first;
  uint32_t end;
};

class Db {
 public:
  // A handle over an artifact (header + archive) at an 8-byte aligned address.
  // Checks the format number (a mismatch panics) and locates the root table;
  // reads nothing else. The bytes must outlive the handle.
  Db(const uint8_t* artifact, size_t size);
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Tables, read in place.
  std::span<const uint8_t> string_pool() const;
  std::span<const uint32_t> string_offsets() const;
  std::span<const WmiRow> wmis() const { return table<WmiRow>(Slot::Wmi); }
  std::span<const WmiSchemaRow> wmi_schemas() const { return table<WmiSchemaRow>(Slot::WmiSchema); }
  std::span<const VinSchemaRow> vin_schemas() const { return table<VinSchemaRow>(Slot::VinSchema); }
  std::span<const PatternRow> patterns() const { return table<PatternRow>(Slot::Pattern); }
  std::span<const ElementRow> elements() const { return table<ElementRow>(Slot::Element); }
  std::span<const MakeModelRow> make_models() const { return table<MakeModelRow>(Slot::MakeModel); }
  std::span<const WmiMakeRow> wmi_makes() const { return table<WmiMakeRow>(Slot::WmiMake); }
  std::span<const EngineModelRow> engine_models() const {
    return table<EngineModelRow>(Slot::EngineModel);
  }
  std::span<const EngineModelPatternRow> engine_model_patterns() const {
    return table<EngineModelPatternRow>(Slot::EngineModelPattern);
  }
  std::span<const DefaultValueRow> default_values() const {
    return table<DefaultValueRow>(Slot::DefaultValue);
  }
  std::span<const CheckDigitExceptionRow> check_digit_exceptions() const {
    return table<CheckDigitExceptionRow>(Slot::CheckDigitException);
  }
  std::span<const ConversionRow> conversions() const {
    return table<ConversionRow>(Slot::Conversion);
  }
  std::span<const LookupValueRow> lookup_values() const {
    return table<LookupValueRow>(Slot::LookupValue);
  }
  std::span<const PackedString> cover_vins() const { return table<PackedString>(Slot::CoverVin); }
  std::span<const SpecSchemaRow> spec_schemas() const {
    return table<SpecSchemaRow>(Slot::SpecSchema);
  }
  std::span<const SpecSchemaPatternRow> spec_schema_patterns() const {
    return table<SpecSchemaPatternRow>(Slot::SpecSchemaPattern);
  }
  std::span<const SpecPatternRow> spec_patterns() const {
    return table<SpecPatternRow>(Slot::SpecPattern);
  }
  std::span<const SpecSchemaModelRow> spec_schema_models() const {
    return table<SpecSchemaModelRow>(Slot::SpecSchemaModel);
  }
  std::span<const SpecSchemaYearRow> spec_schema_years() const {
    return table<SpecSchemaYearRow>(Slot::SpecSchemaYear);
  }

  // The text of a string id. Panics on an id or offset outside the tables.
  std::string_view text(StrId id) const;

  // The ElementRow of an element id, or null.
  const ElementRow* element_row(int32_t element_id) const;

  // First WmiRow whose code equals `code` exactly (publication not tested).
  const WmiRow* wmi_by_code(std::string_view code) const;
  // Index of the first WmiRow whose code does not sort before `code`.
  size_t wmi_lower_bound(std::string_view code) const;

  // The name of lookup value `id` in lookup table `table`, or none.
  std::optional<std::string_view> lookup_value_name(uint16_t table, int32_t id) const;

  // Ascending distinct make ids of every WmiRow with that exact code.
  std::vector<int32_t> makes_of_wmi(std::string_view code) const;

  // Equal ranges over sorted tables.
  std::span<const WmiSchemaRow> schemas_of_wmi(int32_t wmi_id) const;
  std::span<const PatternRow> patterns_of_schema(int32_t vin_schema_id) const;
  const VinSchemaRow* vin_schema(int32_t vin_schema_id) const;
  std::span<const WmiMakeRow> makes_of_wmi_id(int32_t wmi_id) const;
  std::span<const MakeModelRow> makes_of_model(int32_t model_id) const;
  std::span<const EngineModelPatternRow> engine_model_patterns_of(int32_t engine_model_id) const;
  std::span<const SpecSchemaRow> spec_schemas_of_make(int32_t make_id) const;
  std::span<const SpecSchemaPatternRow> spec_schema_patterns_of(int32_t spec_schema_id) const;
  std::span<const SpecPatternRow> spec_pattern_rows(int32_t spec_schema_pattern_id) const;
  std::span<const SpecSchemaModelRow> spec_schema_models_of(int32_t spec_schema_id) const;
  std::span<const SpecSchemaYearRow> spec_schema_years_of(int32_t spec_schema_id) const;
  std::span<const DefaultValueRow> default_values_of_vehicle_type(int32_t vehicle_type_id) const;

  // The first CheckDigitExceptionRow whose VIN text does not sort before
  // `vin`, when its text equals `vin` exactly; else null.
  const CheckDigitExceptionRow* check_digit_exception(std::string_view vin) const;

  // The text of a cover VIN entry.
  std::string_view cover_vin_text(const PackedString& entry) const;

  // Lazy indexes (each built once, safe across threads and in a forked
  // child: see LazyValue).
  std::span<const int32_t> element_index() const;
  std::span<const LookupRange> lookup_ranges() const;
  std::span<const uint8_t> pattern_element_flags() const;

 private:
  template <class T>
  std::span<const T> table(Slot slot) const {
    const TableRef* ref = root_ + static_cast<uint32_t>(slot);
    if (ref->count == 0) return {};
    const auto* start = reinterpret_cast<const uint8_t*>(ref) + ref->offset;
    return {reinterpret_cast<const T*>(start), ref->count};
  }

  const uint8_t* artifact_;
  size_t size_;
  const TableRef* root_;

  LazyValue<std::vector<int32_t>> element_index_;
  LazyValue<std::vector<LookupRange>> lookup_ranges_;
  LazyValue<std::vector<uint8_t>> pattern_element_flags_;
};

// EMBEDDED_DB: the process-wide handle over the embedded artifact, created on
// first use and never destroyed. Creating it only reads the header, so
// threads that ask at once may each create one; one is kept (no lock, so a
// forked child never waits for a parent thread that was creating it).
const Db& embedded_db();

// Forces EMBEDDED_DB and refuses the placeholder artifact (an empty WMI table)
// with a Panic carrying PLACEHOLDER_ARTIFACT_MESSAGE.
const Db& ensure_real_artifact();

// True when the two texts have equal length and equal bytes after mapping
// A-Z to a-z; 16 bytes at a time for long texts.
bool eq_ignore_ascii_case_fast(std::string_view a, std::string_view b);

// The element filter of every output listing: decode text not empty,
// decodable, not private.
bool element_in_output(const Db& db, const ElementRow& row);

// Walks MULTI_VALUED_ELEMENT_IDS and returns the variable names of those whose
// element row exists and is in output, in list order.
std::vector<std::string_view> multi_valued_names(const Db& db);

}  // namespace kestrano
