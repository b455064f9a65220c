// The decode pass core (see pass_core.h).
#include "pass/pass_core.h"

#include <algorithm>
#include <optional>

#include "base/panic.h"
#include "conversion/apply_conversions.h"
#include "index/thread_indexes.h"
#include "matcher/compiled_rows.h"
#include "pass/element_sources.h"
#include "pass/vehicle_specs.h"

namespace kestrano {

// Entries point into the shared positions_ buffer; a later store can reallocate it, so the
// returned span is read before the next store, as match_pattern_rows does.
std::optional<std::span<const uint32_t>> SchemaMatchCache::find(int32_t vin_schema_id) const {
  const uint32_t* at = index_.find(static_cast<uint32_t>(vin_schema_id));
  if (at == nullptr) return std::nullopt;
  const Entry& e = entries_[*at];
  return std::span<const uint32_t>(positions_).subspan(e.begin, e.count);
}

void SchemaMatchCache::store(int32_t vin_schema_id, std::span<const uint32_t> positions) {
  // When the index refuses the id, nothing is stored and the positions stored first for that
  // schema stay.
  if (!index_.insert(static_cast<uint32_t>(vin_schema_id),
                     static_cast<uint32_t>(entries_.size()))) {
    return;
  }
  entries_.push_back(
      Entry{static_cast<uint32_t>(positions_.size()), static_cast<uint32_t>(positions.size())});
  positions_.insert(positions_.end(), positions.begin(), positions.end());
}

// Returns the first row with this code whose publication time is not after now_micros; a row
// without a time never counts.
const WmiRow* published_wmi_row(const Db& db, std::string_view wmi, int64_t now_micros) {
  for (const WmiRow& row : wmi_rows_with_code(db, wmi)) {
    const int64_t published = row.public_availability_date;
    if (published != NULL_TIME && published <= now_micros) return &row;
  }
  return nullptr;
}

std::vector<MatchedRow> match_pattern_rows(const Db& db, const WmiRow& wmi_row,
                                           std::string_view vin_key, bool year_known, int32_t year,
                                           SchemaMatchCache& cache) {
  std::vector<MatchedRow> matched;
  matched.reserve(32);

  WmiSchemaLinks& links = wmi_schema_links(db, wmi_row.id);
  const auto covering = links.rows();
  // The first covering row of a schema sets its priority: found among the
  // rows before for a WMI with few rows, through a map for the others.
  constexpr size_t FEW_ROWS = 64;
  // Priorities are asked for covering rows in increasing order, so either way a schema's priority
  // is the year_from of its first covering row: with rows 2010 to 2014 and 2015 onward for one
  // schema and year 2016, it is 2015.
  std::optional<IdMap> priorities;
  if (covering.size() > FEW_ROWS) priorities.emplace();
  auto priority_of = [&](size_t i) {
    const WmiSchemaRow& s = covering[i];
    if (priorities) {
      priorities->insert(static_cast<uint32_t>(s.vin_schema_id),
                         static_cast<uint32_t>(s.year_from));
      return static_cast<int32_t>(*priorities->find(static_cast<uint32_t>(s.vin_schema_id)));
    }
    // The loop needs no bound because row i itself covers, so the scan stops at i at the latest.
    for (size_t j = 0;; ++j) {
      if (covering[j].vin_schema_id == s.vin_schema_id &&
          schema_row_covers(covering[j], year_known, year)) {
        return covering[j].year_from;
      }
    }
  };

  // The schemas still to match are scattered in memory: start loading them
  // all before matching any.
  for (size_t i = 0; i < covering.size(); ++i) {
    const WmiSchemaRow& s = covering[i];
    if (schema_row_covers(s, year_known, year) && !cache.find(s.vin_schema_id)) {
      prefetch_schema(links.schema(db, i));
    }
  }
  for (size_t i = 0; i < covering.size(); ++i) {
    const WmiSchemaRow& s = covering[i];
    if (!schema_row_covers(s, year_known, year)) continue;
    const int32_t priority = priority_of(i);
    SchemaEntry& entry = links.schema(db, i);
    const SchemaRows schema = schema_rows(entry);
    if (!schema.usable) continue;
    const auto rows = schema.rows;
    // The cache is keyed by schema id alone, so positions matched once are reused for every later
    // lookup of that schema through the same cache.
    std::optional<std::span<const uint32_t>> cached = cache.find(s.vin_schema_id);
    if (!cached) {
      cached = cache.store_appended(s.vin_schema_id, [&](std::vector<uint32_t>& positions) {
        match_compiled_schema(db, compiled_rows_of_schema(db, entry), rows, vin_key, positions);
      });
    }
    for (const uint32_t p : *cached) {
      if (p >= rows.size()) KESTRANO_PANIC("cached pattern position outside the schema's rows");
      __builtin_prefetch(&rows[p]);  // read below, with the loads of all rows in flight
      matched.push_back(MatchedRow{&rows[p], priority, 0});
    }
  }
  // Pattern ids are read only after every row is pushed, so the row loads started above overlap.
  for (MatchedRow& m : matched) m.pattern_id = m.row->id;

  // The source steps read the matched rows in ascending pattern id.
  std::sort(matched.begin(), matched.end(),
            [](const MatchedRow& a, const MatchedRow& b) { return a.pattern_id < b.pattern_id; });
  return matched;
}

PassCoreResult decode_pass_core(const Db& db, std::string_view wmi, std::string_view vin_key,
                                bool year_known, int32_t year, std::string_view model_year_keys,
                                int64_t now_micros, SchemaMatchCache& cache) {
  PassCoreResult result;
  const WmiRow* wmi_row = published_wmi_row(db, wmi, now_micros);
  // An unpublished or unknown WMI returns an empty result with wmi_found false.
  if (wmi_row == nullptr) return result;
  result.wmi_found = true;

  const std::vector<MatchedRow> matched =
      match_pattern_rows(db, *wmi_row, vin_key, year_known, year, cache);

  const PassContext ctx{db, *wmi_row, wmi, vin_key, year_known, year, model_year_keys};
  std::vector<PassElement>& elements = result.elements;
  elements.reserve(64);
  append_pattern_elements(ctx, matched, elements);
  append_engine_model_elements(ctx, elements);
  append_vehicle_type_element(ctx, elements);
  append_manufacturer_elements(ctx, elements);
  append_model_year_element(ctx, elements);
  append_formula_elements(ctx, elements);
  // De-duplication runs before the Make step, so the Make reads the surviving Model element and
  // the Make elements are never collapsed.
  deduplicate_elements(elements);
  append_make_elements(ctx, elements);

  // Conversions, vehicle specs and defaults rewrite the finished list, the specs with the pass's
  // year only when it is known.
  apply_conversions(db, elements);
  const std::optional<int32_t> pass_year = year_known ? std::optional<int32_t>(year) : std::nullopt;
  apply_vehicle_specs(db, wmi, pass_year, elements);
  apply_defaults(db, elements);
  return result;
}

}  // namespace kestrano
