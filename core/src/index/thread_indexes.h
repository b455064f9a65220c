// Per-thread indexes over the archive for the decoder's hot paths. Every
// lookup here has a plain form on Db (a binary search over a sorted table);
// the big tables make those searches cost a cache miss per step, so each
// thread remembers what it looked up: the WmiRows and makes of a code, the
// WmiSchemaRows of a WMI id, the PatternRows of a schema with its
// VinSchemaRow, the formula-pattern rows of a schema, and the engine models
// by name. (Element infos and lookup names are process-wide: see
// archive_index.h; so are the schemas' compiled rows, which a thread's entry
// points to: see matcher/shared_compiled_rows.h.) Entries are built on a
// thread's first need and kept (the WMI-text map is emptied when it grows
// large); a thread that meets another Db (tests open several), or that
// forked and now runs in the child, starts afresh. Answers are exactly those
// of the plain forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "index/archive_index.h"
#include "matcher/compiled_rows.h"

namespace kestrano {

// The WmiRows whose code equals `wmi` exactly, in table order (publication
// not tested).
std::span<const WmiRow> wmi_rows_with_code(const Db& db, std::string_view wmi);

// The first WmiRow with that exact code, or null (Db::wmi_by_code).
inline const WmiRow* first_wmi_row(const Db& db, std::string_view wmi) {
  const auto rows = wmi_rows_with_code(db, wmi);
  return rows.empty() ? nullptr : &rows.front();
}

// Db::makes_of_wmi: ascending distinct make ids of every WmiRow with that
// exact code.
std::span<const int32_t> makes_of_wmi_code(const Db& db, std::string_view wmi);

// Db::schemas_of_wmi.
std::span<const WmiSchemaRow> wmi_schema_rows(const Db& db, int32_t wmi_id);

// The thread's index of one VIN schema (its rows, formula rows and shared
// compiled rows, each found on first need); stable for the thread's life
// with one Db.
struct SchemaEntry;

// The WmiSchemaRows of a WMI id (Db::schemas_of_wmi), with the thread's
// entry of each row's schema found on first need (so a pass walking a WMI's
// schemas looks each one up once per thread, not once per pass).
class WmiSchemaLinks {
 public:
  std::span<const WmiSchemaRow> rows() const { return rows_; }
  // The entry of the schema of rows()[i].
  SchemaEntry& schema(const Db& db, size_t i);

 private:
  friend class WmiSchemaLinksAccess;
  std::span<const WmiSchemaRow> rows_;
  std::vector<SchemaEntry*> entries_;  // parallel to rows_, null until found
};
WmiSchemaLinks& wmi_schema_links(const Db& db, int32_t wmi_id);

// Asks the processor to start loading what matching reads first of a schema
// (its compiled rows, when this thread has found them), so that the loads of several schemas
// overlap. Changes nothing.
void prefetch_schema(const SchemaEntry& entry);

// A schema's pattern rows (Db::patterns_of_schema) and whether the decoder
// uses it (a VinSchemaRow exists and is not excluded).
struct SchemaRows {
  std::span<const PatternRow> rows;
  bool usable = false;
};
SchemaRows schema_rows(const Db& db, int32_t vin_schema_id);
SchemaRows schema_rows(const SchemaEntry& entry);

// The schema's rows (in table order) that can give a "Formula Pattern"
// element: keys holding "#", an element id that has an ElementRow and is not
// one of NON_PATTERN_ELEMENT_IDS.
std::span<const PatternRow* const> formula_rows_of_schema(const Db& db, int32_t vin_schema_id);
std::span<const PatternRow* const> formula_rows_of_schema(const Db& db, SchemaEntry& entry);

// The schema's pattern-decodable rows compiled for matching: the process-wide
// shared_compiled_schema, found once per thread.
const CompiledSchema& compiled_rows_of_schema(const Db& db, int32_t vin_schema_id);
const CompiledSchema& compiled_rows_of_schema(const Db& db, SchemaEntry& entry);

// The info of an element id, or null when it has no ElementRow (through the
// process-wide ArchiveIndex).
inline const ElementInfo* element_info(const Db& db, uint32_t element_id) {
  return archive_index(db).element(element_id);
}

// Db::lookup_value_name, through the process-wide ArchiveIndex.
inline std::optional<std::string_view> lookup_value_name_indexed(const Db& db, uint16_t table,
                                                                 int32_t id) {
  return archive_index(db).lookup_value_name(table, id);
}

// The first EngineModelRow in table order whose name, trimmed of white space,
// equals `name` ignoring ASCII case; `name` is trimmed and lower-cased.
const EngineModelRow* engine_model_by_name(const Db& db, std::string_view name);

}  // namespace kestrano
