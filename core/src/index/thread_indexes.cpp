// Per-thread archive indexes (see thread_indexes.h).
#include "index/thread_indexes.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/fork_generation.h"
#include "base/id_map.h"
#include "base/unicode.h"
#include "matcher/shared_compiled_rows.h"

namespace kestrano {
namespace {

// The WMI-text map is emptied past this many entries (decoding arbitrary
// text can ask for any number of codes).
constexpr size_t WMI_TEXT_LIMIT = 1 << 16;

}  // namespace

// One thread's cache for a VIN schema. The rows are filled on creation; formula_rows and compiled
// are filled on first use by their accessors.
struct SchemaEntry {
  int32_t vin_schema_id = 0;
  SchemaRows rows;
  bool formula_built = false;
  std::vector<const PatternRow*> formula_rows;
  const CompiledSchema* compiled = nullptr;  // shared, found on first need
};

// The only code that may set WmiSchemaLinks' private members. It gives every row a null entry
// pointer, to be filled in by WmiSchemaLinks::schema.
class WmiSchemaLinksAccess {
 public:
  static WmiSchemaLinks make(std::span<const WmiSchemaRow> rows) {
    WmiSchemaLinks links;
    links.rows_ = rows;
    links.entries_.assign(rows.size(), nullptr);
    return links;
  }
};

namespace {

// A run of WmiRows sharing one code: wmis()[first, first + count). makes is built once, on the
// first makes_of_wmi_code call.
struct WmiRun {
  uint32_t first = 0;
  uint32_t count = 0;
  bool makes_built = false;
  std::vector<int32_t> makes;
};

struct ThreadIndexes {
  // The Db and the fork generation the entries were made for: schema entries
  // point into the process's shared compiled rows, which a forked child does
  // not share with its parent (fork_generation.h).
  const Db* db = nullptr;
  uint64_t generation = 0;
  // WMI texts of up to 7 bytes (every WMI of a decode) by their packed
  // bytes; longer ones by text.
  IdMap64 wmi_packed;  // packed WMI -> entry of wmi_run_store
  std::unordered_map<std::string, uint32_t> wmi_long;
  std::deque<WmiRun> wmi_run_store;
  // last_wmi and last_wmi_run cache the most recent wmi_run answer. The pointer must be nulled
  // whenever wmi_run_store is cleared.
  std::string last_wmi;
  WmiRun* last_wmi_run = nullptr;
  IdMap wmi_schemas;  // wmi id -> entry of wmi_schema_links
  std::deque<WmiSchemaLinks> wmi_schema_links;
  IdMap schemas;  // vin schema id -> entry of schema_entries
  std::deque<SchemaEntry> schema_entries;
  bool engine_models_built = false;
  std::unordered_map<std::string, uint32_t> engine_models;  // lower-cased name -> row
};

// Each thread owns its own copy, so lookups take no lock.
thread_local ThreadIndexes t_indexes;

// Every entry point calls this first. When the Db or the fork generation changes, every cached
// entry is dropped, including the maps, deques and pointers into them.
ThreadIndexes& indexes_for(const Db& db) {
  ThreadIndexes& t = t_indexes;
  const uint64_t generation = fork_generation();
  if (t.db != &db || t.generation != generation) {
    t = ThreadIndexes();
    t.db = &db;
    t.generation = generation;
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
  entry.vin_schema_id = vin_schema_id;
  entry.rows.rows = db.patterns_of_schema(vin_schema_id);
  // A schema with no VinSchemaRow still gets an entry, marked unusable, so a missing schema is
  // looked up only once.
  entry.rows.usable = schema != nullptr && schema->excluded == 0;
  t.schemas.insert(static_cast<uint32_t>(vin_schema_id),
                   static_cast<uint32_t>(t.schema_entries.size() - 1));
  return entry;
}

bool non_pattern_element(int32_t element_id) {
  return std::find(NON_PATTERN_ELEMENT_IDS.begin(), NON_PATTERN_ELEMENT_IDS.end(), element_id) !=
         NON_PATTERN_ELEMENT_IDS.end();
}

constexpr size_t PACKED_WMI_LIMIT = 7;

// The bytes of a text of at most PACKED_WMI_LIMIT bytes and its length, as
// one integer (distinct texts give distinct integers).
uint64_t packed_wmi(std::string_view text) {
  // The text must be at most PACKED_WMI_LIMIT bytes. Otherwise memcpy would write past the key's
  // eight bytes into the length byte or beyond.
  uint64_t key = 0;
  std::memcpy(&key, text.data(), text.size());
  // The length goes into the top byte, which seven bytes of text never reach. So "1G1" gets 3
  // there, and "A" and "A\0" get different keys.
  return key | (uint64_t{text.size()} << 56);
}

WmiRun& wmi_run(const Db& db, std::string_view wmi) {
  ThreadIndexes& t = indexes_for(db);
  // One decode asks for its WMI several times in a row.
  if (t.last_wmi_run != nullptr && t.last_wmi == wmi) return *t.last_wmi_run;
  const bool packed = wmi.size() <= PACKED_WMI_LIMIT;
  const uint32_t* at = nullptr;
  if (packed) {
    at = t.wmi_packed.find(packed_wmi(wmi));
  } else if (const auto it = t.wmi_long.find(std::string(wmi)); it != t.wmi_long.end()) {
    at = &it->second;
  }
  if (at == nullptr) {
    // The store, both maps and the last-run pointer are cleared together. The maps hold indexes
    // into the store, and the pointer points into it.
    if (t.wmi_run_store.size() >= WMI_TEXT_LIMIT) {
      t.wmi_packed = IdMap64();
      t.wmi_long.clear();
      t.wmi_run_store.clear();
      t.last_wmi_run = nullptr;
    }
    const auto rows = db.wmis();
    // The WMI table is sorted by code, so rows with equal codes form one contiguous run from the
    // lower bound. An absent code gives count 0, and that empty run is still cached.
    const size_t first = db.wmi_lower_bound(wmi);
    size_t end = first;
    while (end < rows.size() && db.text(rows[end].code) == wmi) ++end;
    WmiRun& run = t.wmi_run_store.emplace_back();
    run.first = static_cast<uint32_t>(first);
    run.count = static_cast<uint32_t>(end - first);
    const auto index = static_cast<uint32_t>(t.wmi_run_store.size() - 1);
    if (packed) {
      t.wmi_packed.insert(packed_wmi(wmi), index);
    } else {
      t.wmi_long.emplace(std::string(wmi), index);
    }
    t.last_wmi.assign(wmi);
    t.last_wmi_run = &run;  // deque elements stay put until a clear
    return run;
  }
  WmiRun& run = t.wmi_run_store[*at];
  t.last_wmi.assign(wmi);
  t.last_wmi_run = &run;
  return run;
}

}  // namespace

std::span<const WmiRow> wmi_rows_with_code(const Db& db, std::string_view wmi) {
  const WmiRun& run = wmi_run(db, wmi);
  return db.wmis().subspan(run.first, run.count);
}

// The returned span points into the run's vector. It stays valid until the WMI text map is emptied
// or the thread's indexes are rebuilt.
std::span<const int32_t> makes_of_wmi_code(const Db& db, std::string_view wmi) {
  WmiRun& run = wmi_run(db, wmi);
  if (!run.makes_built) {
    run.makes = db.makes_of_wmi(wmi);
    run.makes_built = true;
  }
  return run.makes;
}

// Entries per WMI id are kept for the thread's life with this Db and are never capped, unlike the
// WMI text map.
WmiSchemaLinks& wmi_schema_links(const Db& db, int32_t wmi_id) {
  ThreadIndexes& t = indexes_for(db);
  if (const uint32_t* at = t.wmi_schemas.find(static_cast<uint32_t>(wmi_id))) {
    return t.wmi_schema_links[*at];
  }
  t.wmi_schema_links.push_back(WmiSchemaLinksAccess::make(db.schemas_of_wmi(wmi_id)));
  t.wmi_schemas.insert(static_cast<uint32_t>(wmi_id),
                       static_cast<uint32_t>(t.wmi_schema_links.size() - 1));
  return t.wmi_schema_links.back();
}

// i must be below rows().size(); it is not checked. The first call for a row looks up its schema
// entry, and later calls reuse the stored pointer.
SchemaEntry& WmiSchemaLinks::schema(const Db& db, size_t i) {
  if (entries_[i] == nullptr) entries_[i] = &schema_entry(db, rows_[i].vin_schema_id);
  return *entries_[i];
}

std::span<const WmiSchemaRow> wmi_schema_rows(const Db& db, int32_t wmi_id) {
  return wmi_schema_links(db, wmi_id).rows();
}

SchemaRows schema_rows(const Db& db, int32_t vin_schema_id) {
  return schema_entry(db, vin_schema_id).rows;
}

SchemaRows schema_rows(const SchemaEntry& entry) { return entry.rows; }

// A prefetch is only a hint. It does nothing when no compiled rows have been found yet, and it is
// skipped for empty arrays whose data pointer may be null.
void prefetch_schema(const SchemaEntry& entry) {
  if (entry.compiled == nullptr) return;
  const CompiledSchema& c = *entry.compiled;
  if (!c.open.empty()) __builtin_prefetch(c.open.data());
  if (!c.fixed.empty()) __builtin_prefetch(c.fixed.data());
  if (!c.runs.empty()) __builtin_prefetch(c.runs.data());
}

std::span<const PatternRow* const> formula_rows_of_schema(const Db& db, int32_t vin_schema_id) {
  return formula_rows_of_schema(db, schema_entry(db, vin_schema_id));
}

const CompiledSchema& compiled_rows_of_schema(const Db& db, int32_t vin_schema_id) {
  return compiled_rows_of_schema(db, schema_entry(db, vin_schema_id));
}

// Built once per entry: the kept rows point into the Db's pattern table in table order. A row is
// skipped when its element is a non-pattern one, its keys have no '#', or its element id is
// negative or has no ElementRow.
std::span<const PatternRow* const> formula_rows_of_schema(const Db& db, SchemaEntry& entry) {
  if (!entry.formula_built) {
    const auto rows = entry.rows.rows;
    for (size_t i = 0; i < rows.size(); ++i) {
      const PatternRow& row = rows[i];
      if (non_pattern_element(row.element_id)) continue;
      if (db.text(row.keys).find('#') == std::string_view::npos) continue;
      if (row.element_id < 0 || db.element_row(row.element_id) == nullptr) continue;
      entry.formula_rows.push_back(&row);
    }
    entry.formula_built = true;
  }
  return entry.formula_rows;
}

const CompiledSchema& compiled_rows_of_schema(const Db& db, SchemaEntry& entry) {
  // The shared compiled schema is looked up only on the first call for this entry, and its address
  // is kept.
  if (entry.compiled == nullptr) entry.compiled = &shared_compiled_schema(db, entry.vin_schema_id);
  return *entry.compiled;
}

const EngineModelRow* engine_model_by_name(const Db& db, std::string_view name) {
  ThreadIndexes& t = indexes_for(db);
  const auto rows = db.engine_models();
  // The map is built once per thread. Keys are names trimmed of white space and ASCII lower-cased,
  // and emplace keeps the first row when two names collide.
  if (!t.engine_models_built) {
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string key(trim_white_space(db.text(rows[i].name)));
      ascii_lower_in_place(key);
      t.engine_models.emplace(std::move(key), static_cast<uint32_t>(i));  // first row wins
    }
    t.engine_models_built = true;
  }
  // The query is used unchanged, so the caller passes a name that is already trimmed and
  // lower-cased.
  const auto it = t.engine_models.find(std::string(name));
  return it == t.engine_models.end() ? nullptr : &rows[it->second];
}

}  // namespace kestrano
