// Per-thread archive indexes (see thread_indexes.h).
#include "decode/thread_indexes.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "decode/id_map.h"
#include "decode/unicode.h"

namespace kestrano {
namespace {

// The WMI-text map is emptied past this many entries (decoding arbitrary
// text can ask for any number of codes).
constexpr size_t WMI_TEXT_LIMIT = 1 << 16;

// Per-schema cache: the rows are fetched when the entry is made, while the formula rows and the
// compiled form are built on first request, each guarded by its flag.
struct SchemaEntry {
  SchemaRows rows;
  bool formula_built = false;
  std::vector<const PatternRow*> formula_rows;
  bool compiled_built = false;
  CompiledSchema compiled;
};

// A WMI code's rows as the range [first, first + count) of db.wmis(); makes is filled on first
// request.
struct WmiRun {
  uint32_t first = 0;
  uint32_t count = 0;
  bool makes_built = false;
  std::vector<int32_t> makes;
};

// Every cache belongs to the Db in db, and switching Db discards all of them. schema_entries is a
// deque so that references handed out by schema_entry stay valid as entries are appended.
struct ThreadIndexes {
  const Db* db = nullptr;
  std::unordered_map<std::string, WmiRun> wmi_runs;
  std::string last_wmi;
  WmiRun* last_wmi_run = nullptr;
  IdMap wmi_schemas;  // wmi id -> entry of wmi_schema_runs
  std::vector<std::span<const WmiSchemaRow>> wmi_schema_runs;
  IdMap schemas;  // vin schema id -> entry of schema_entries
  std::deque<SchemaEntry> schema_entries;
  bool engine_models_built = false;
  std::unordered_map<std::string, uint32_t> engine_models;  // lower-cased name -> row
};

// One set per thread, so the caches are built and read without locking, and each thread builds its
// own.
thread_local ThreadIndexes t_indexes;

// Compares addresses: a call with a different Db resets every cache, so alternating between two
// Dbs rebuilds from scratch each time, and references from earlier calls no longer point to live
// entries.
ThreadIndexes& indexes_for(const Db& db) {
  ThreadIndexes& t = t_indexes;
  if (t.db != &db) {
    t = ThreadIndexes();
    t.db = &db;
  }
  return t;
}

SchemaEntry& schema_entry(const Db& db, int32_t vin_schema_id) {
  ThreadIndexes& t = indexes_for(db);
  if (const uint32_t* at = t.schemas.find(static_cast<uint32_t>(vin_schema_id))) {
    return t.schema_entries[*at];
  }
  const VinSchemaRow* schema = db.vin_schema(vin_schema_id);
  SchemaEntry& entry = t.schema_entries.emplace_back();
  entry.rows.rows = db.patterns_of_schema(vin_schema_id);
  // An entry is made even for a missing or excluded schema; it keeps its rows but is marked
  // unusable, and it is cached like any other.
  entry.rows.usable = schema != nullptr && schema->excluded == 0;
  t.schemas.insert(static_cast<uint32_t>(vin_schema_id),
                   static_cast<uint32_t>(t.schema_entries.size() - 1));
  return entry;
}

bool non_pattern_element(int32_t element_id) {
  return std::find(NON_PATTERN_ELEMENT_IDS.begin(), NON_PATTERN_ELEMENT_IDS.end(), element_id) !=
         NON_PATTERN_ELEMENT_IDS.end();
}

WmiRun& wmi_run(const Db& db, std::string_view wmi) {
  ThreadIndexes& t = indexes_for(db);
  // One decode asks for its WMI several times in a row.
  if (t.last_wmi_run != nullptr && t.last_wmi == wmi) return *t.last_wmi_run;
  auto it = t.wmi_runs.find(std::string(wmi));
  if (it == t.wmi_runs.end()) {
    // Clearing drops every run, including built makes lists, and also last_wmi_run, whose node is
    // freed; the map then refills starting from this code.
    if (t.wmi_runs.size() >= WMI_TEXT_LIMIT) {
      t.wmi_runs.clear();
      t.last_wmi_run = nullptr;
    }
    const auto rows = db.wmis();
    // The run starts at the code's lower bound and extends while codes match exactly; an unknown
    // code gives count 0 and is cached too.
    const size_t first = db.wmi_lower_bound(wmi);
    size_t end = first;
    while (end < rows.size() && db.text(rows[end].code) == wmi) ++end;
    WmiRun run;
    run.first = static_cast<uint32_t>(first);
    run.count = static_cast<uint32_t>(end - first);
    it = t.wmi_runs.emplace(std::string(wmi), std::move(run)).first;
  }
  t.last_wmi.assign(wmi);
  t.last_wmi_run = &it->second;  // node addresses are stable until a clear
  return it->second;
}

}  // namespace

std::span<const WmiRow> wmi_rows_with_code(const Db& db, std::string_view wmi) {
  const WmiRun& run = wmi_run(db, wmi);
  return db.wmis().subspan(run.first, run.count);
}

std::span<const int32_t> makes_of_wmi_code(const Db& db, std::string_view wmi) {
  WmiRun& run = wmi_run(db, wmi);
  if (!run.makes_built) {
    run.makes = db.makes_of_wmi(wmi);
    run.makes_built = true;
  }
  return run.makes;
}

// Cached by wmi id with no size limit, unlike the WMI-text map.
std::span<const WmiSchemaRow> wmi_schema_rows(const Db& db, int32_t wmi_id) {
  ThreadIndexes& t = indexes_for(db);
  if (const uint32_t* at = t.wmi_schemas.find(static_cast<uint32_t>(wmi_id))) {
    return t.wmi_schema_runs[*at];
  }
  t.wmi_schema_runs.push_back(db.schemas_of_wmi(wmi_id));
  t.wmi_schemas.insert(static_cast<uint32_t>(wmi_id),
                       static_cast<uint32_t>(t.wmi_schema_runs.size() - 1));
  return t.wmi_schema_runs.back();
}

SchemaRows schema_rows(const Db& db, int32_t vin_schema_id) {
  return schema_entry(db, vin_schema_id).rows;
}

std::span<const PatternRow* const> formula_rows_of_schema(const Db& db, int32_t vin_schema_id) {
  SchemaEntry& entry = schema_entry(db, vin_schema_id);
  if (!entry.formula_built) {
    const auto rows = entry.rows.rows;
    for (size_t i = 0; i < rows.size(); ++i) {
      const PatternRow& row = rows[i];
      // A formula row is a pattern element whose keys hold '#' and whose element id is
      // non-negative with an element row; the stored pointers point into the schema's row span.
      if (non_pattern_element(row.element_id)) continue;
      if (db.text(row.keys).find('#') == std::string_view::npos) continue;
      if (row.element_id < 0 || db.element_row(row.element_id) == nullptr) continue;
      entry.formula_rows.push_back(&row);
    }
    entry.formula_built = true;
  }
  return entry.formula_rows;
}

// The cache is used only on the first build for a schema in this thread; later calls return that
// compiled form whatever cache they pass.
const CompiledSchema& compiled_rows_of_schema(const Db& db, int32_t vin_schema_id,
                                              ExpressionCache& cache) {
  SchemaEntry& entry = schema_entry(db, vin_schema_id);
  if (!entry.compiled_built) {
    entry.compiled = split_by_first_byte(
        compile_rows(db, entry.rows.rows, db.pattern_element_flags(), cache));
    entry.compiled_built = true;
  }
  return entry.compiled;
}

// Keys are trimmed and lower-cased, but name is looked up as given, so it matches only if the
// caller passes it already trimmed and lower-cased.
const EngineModelRow* engine_model_by_name(const Db& db, std::string_view name) {
  ThreadIndexes& t = indexes_for(db);
  const auto rows = db.engine_models();
  if (!t.engine_models_built) {
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string key(trim_white_space(db.text(rows[i].name)));
      ascii_lower_in_place(key);
      t.engine_models.emplace(std::move(key), static_cast<uint32_t>(i));  // first row wins
    }
    t.engine_models_built = true;
  }
  const auto it = t.engine_models.find(std::string(name));
  return it == t.engine_models.end() ? nullptr : &rows[it->second];
}

}  // namespace kestrano
