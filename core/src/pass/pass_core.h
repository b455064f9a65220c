// The core of one decode pass: the WMI's published row, the VIN schemas that
// cover the pass's model year, their pattern rows that match the VIN key, and
// from these the pass's elements (element sources, de-duplication, Make,
// conversions, vehicle specs, defaults).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/id_map.h"
#include "db/db.h"
#include "record/pass_element.h"

namespace kestrano {

// Per decode (one VIN): for each schema visited, the positions (counted from
// the schema's first PatternRow) of its pattern-decodable rows whose key
// matches the VIN key. Filled by the first pass that visits a schema and
// reused by the later passes of the same VIN; never shared between VINs.
class SchemaMatchCache {
 public:
  // The cached positions of a schema, or none when it was not visited yet.
  // The span stays valid until the next store.
  std::optional<std::span<const uint32_t>> find(int32_t vin_schema_id) const;
  // Stores the positions of a schema; a schema already present keeps its
  // first list (an entry never changes once stored).
  void store(int32_t vin_schema_id, std::span<const uint32_t> positions);
  // Stores the positions that `append(list)` appends to a list for a schema
  // not present yet, and returns them (valid until the next store).
  template <class Append>
  std::span<const uint32_t> store_appended(int32_t vin_schema_id, Append&& append) {
    const size_t begin = positions_.size();
    append(positions_);
    if (!index_.insert(static_cast<uint32_t>(vin_schema_id),
                       static_cast<uint32_t>(entries_.size()))) {
      positions_.resize(begin);
      return *find(vin_schema_id);
    }
    entries_.push_back(
        Entry{static_cast<uint32_t>(begin), static_cast<uint32_t>(positions_.size() - begin)});
    return std::span<const uint32_t>(positions_).subspan(begin);
  }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t begin;
    uint32_t count;
  };
  IdMap index_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> positions_;  // every schema's list, back to back
};

// The matched rows of one pass with the priority of the schema of each
// (the year_from of the schema's first covering WmiSchemaRow).
struct MatchedRow {
  const PatternRow* row;
  int32_t priority;
  int32_t pattern_id;  // row->id, held here so that sorting reads no row
};

// The first WmiRow with exactly that code whose publication date is set and
// not after `now_micros`; null when there is none.
const WmiRow* published_wmi_row(const Db& db, std::string_view wmi, int64_t now_micros);

// Whether a WmiSchemaRow covers the pass's year (every row covers when the
// year is unknown; an open year_to reads as DECODE_OPEN_YEAR_TO).
inline bool schema_row_covers(const WmiSchemaRow& s, bool year_known, int32_t year) {
  if (!year_known) return true;
  const int32_t to = s.year_to == NULL_I32 ? DECODE_OPEN_YEAR_TO : s.year_to;
  return s.year_from <= year && year <= to;
}

// The matched pattern rows of the covering schemas, sorted by pattern id.
std::vector<MatchedRow> match_pattern_rows(const Db& db, const WmiRow& wmi_row,
                                           std::string_view vin_key, bool year_known, int32_t year,
                                           SchemaMatchCache& cache);

// One decode pass's elements. `wmi_found` is false (and no element is made)
// when no published WmiRow has the WMI's code.
PassCoreResult decode_pass_core(const Db& db, std::string_view wmi, std::string_view vin_key,
                                bool year_known, int32_t year, std::string_view model_year_keys,
                                int64_t now_micros, SchemaMatchCache& cache);

}  // namespace kestrano
