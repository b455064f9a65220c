// Allowed characters per VIN position and their shared store (see
// allowed_chars.h).
#include "corrections/allowed_chars.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_set>
#include <vector>

#include "db/per_db.h"
#include "db/schema_slots.h"
#include "index/thread_indexes.h"
#include "matcher/charset.h"

namespace kestrano {
namespace {

int64_t year_to_of(const WmiSchemaRow& link) {
  return link.year_to == NULL_I32 ? DECODE_OPEN_YEAR_TO : link.year_to;
}

// The allowed characters of one schema's keys (its distinct key texts read
// with allowed_chars_of_class).
PositionChars build_schema_chars(const Db& db, int32_t vin_schema_id) {
  // Equal texts share one string id, so the ids stand for the texts when
  // duplicates are dropped.
  std::vector<StrId> keys;
  for (const PatternRow& row : db.patterns_of_schema(vin_schema_id)) keys.push_back(row.keys);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  PositionChars map;
  std::vector<KeyChar> chars;
  for (const StrId key : keys) {
    chars.clear();
    append_allowed_chars_of_class(db.text(key), chars);
    for (const KeyChar& kc : chars) map.add(kc.position + 3, kc.character);
  }
  return map;
}

// The distinct ids, ascending, of the schemas that the WmiSchemaRows of
// `rows` cover `year` with.
std::vector<int32_t> covering_schemas(const Db& db, std::span<const WmiRow> rows, int64_t year) {
  std::vector<int32_t> ids;
  for (const WmiRow& row : rows) {
    for (const WmiSchemaRow& link : db.schemas_of_wmi(row.id)) {
      if (link.year_from <= year && year <= year_to_of(link)) ids.push_back(link.vin_schema_id);
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// A WMI code's years cut into runs over which the same schemas cover it: run
// i holds the years from starts[i] up to starts[i + 1] - 1 (the last run has
// no end); years before starts[0] have no schema. Each run's map is built on
// first need and published in its slot.
struct WmiYears {
  std::vector<int64_t> starts;
  std::unique_ptr<std::atomic<const PositionChars*>[]> maps;  // by run
};

std::unique_ptr<WmiYears> make_wmi_years(const Db& db, std::span<const WmiRow> rows) {
  auto years = std::make_unique<WmiYears>();
  for (const WmiRow& row : rows) {
    for (const WmiSchemaRow& link : db.schemas_of_wmi(row.id)) {
      years->starts.push_back(link.year_from);
      years->starts.push_back(year_to_of(link) + 1);
    }
  }
  std::sort(years->starts.begin(), years->starts.end());
  years->starts.erase(std::unique(years->starts.begin(), years->starts.end()), years->starts.end());
  years->maps = std::make_unique<std::atomic<const PositionChars*>[]>(years->starts.size());
  return years;
}

// Hash of a map's contents.
struct ContentHash {
  size_t operator()(const PositionChars* map) const { return map->hash(); }
};
struct ContentEqual {
  bool operator()(const PositionChars* a, const PositionChars* b) const { return *a == *b; }
};

// The store of one Db. Maps are owned here and never removed.
struct AllowedCharsStore {
  explicit AllowedCharsStore(const Db& db)
      : schemas(db),
        wmi_count(db.wmis().size()),
        wmis(std::make_unique<std::atomic<WmiYears*>[]>(wmi_count)) {}
  ~AllowedCharsStore() {
    for (size_t i = 0; i < wmi_count; ++i) delete wmis[i].load(std::memory_order_relaxed);
  }

  SchemaSlots<PositionChars> schemas;
  size_t wmi_count;
  // By the index of a code's first WmiRow; null until built.
  std::unique_ptr<std::atomic<WmiYears*>[]> wmis;
  const PositionChars empty{};
  // Every distinct map of a run met so far, one copy each.
  std::mutex maps_mutex;
  std::deque<PositionChars> maps;
  std::unordered_set<const PositionChars*, ContentHash, ContentEqual> distinct;
};

PositionChars union_of(AllowedCharsStore& store, const Db& db, const std::vector<int32_t>& ids) {
  PositionChars out;
  for (const int32_t id : ids) {
    out.merge(store.schemas.get(id, [&] { return build_schema_chars(db, id); }));
  }
  return out;
}

// The stored copy of a map equal to `map`, stored when there is none.
const PositionChars& interned(AllowedCharsStore& store, PositionChars&& map) {
  if (map.empty()) return store.empty;
  std::lock_guard<std::mutex> lock(store.maps_mutex);
  if (const auto it = store.distinct.find(&map); it != store.distinct.end()) return **it;
  const PositionChars& kept = store.maps.emplace_back(std::move(map));
  store.distinct.insert(&kept);
  return kept;
}

WmiYears& wmi_years(AllowedCharsStore& store, const Db& db, std::span<const WmiRow> rows) {
  std::atomic<WmiYears*>& slot = store.wmis[static_cast<size_t>(rows.data() - db.wmis().data())];
  if (WmiYears* years = slot.load(std::memory_order_acquire)) return *years;
  auto made = make_wmi_years(db, rows);
  WmiYears* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return *made.release();
  }
  return *expected;
}

// The run of `years` that holds `year`, or -1 when the year is before all.
std::ptrdiff_t run_of(const WmiYears& years, int32_t year) {
  const auto after = std::upper_bound(years.starts.begin(), years.starts.end(), int64_t{year});
  return (after - years.starts.begin()) - 1;
}

}  // namespace

PositionChars build_allowed_chars(const Db& db, std::string_view wmi, int32_t year) {
  const auto wmis = db.wmis();
  size_t end = db.wmi_lower_bound(wmi);
  const size_t first = end;
  while (end < wmis.size() && db.text(wmis[end].code) == wmi) ++end;
  return union_of(per_db<AllowedCharsStore>(db), db,
                  covering_schemas(db, wmis.subspan(first, end - first), year));
}

const PositionChars& allowed_chars_for(const Db& db, std::string_view wmi, int32_t year) {
  AllowedCharsStore& store = per_db<AllowedCharsStore>(db);
  const std::span<const WmiRow> rows = wmi_rows_with_code(db, wmi);
  if (rows.empty()) return store.empty;
  WmiYears& years = wmi_years(store, db, rows);
  const std::ptrdiff_t run = run_of(years, year);
  if (run < 0) return store.empty;
  std::atomic<const PositionChars*>& slot = years.maps[static_cast<size_t>(run)];
  if (const PositionChars* map = slot.load(std::memory_order_acquire)) return *map;
  const PositionChars& map =
      interned(store, union_of(store, db,
                               covering_schemas(db, rows, years.starts[static_cast<size_t>(run)])));
  slot.store(&map, std::memory_order_release);  // every racer stores the same map
  return map;
}

bool allowed_chars_cached(const Db& db, std::string_view wmi, int32_t year) {
  AllowedCharsStore& store = per_db<AllowedCharsStore>(db);
  const std::span<const WmiRow> rows = wmi_rows_with_code(db, wmi);
  if (rows.empty()) return false;
  const WmiYears* years = store.wmis[static_cast<size_t>(rows.data() - db.wmis().data())].load(
      std::memory_order_acquire);
  if (years == nullptr) return false;
  const std::ptrdiff_t run = run_of(*years, year);
  if (run < 0) return false;
  const PositionChars* map = years->maps[static_cast<size_t>(run)].load(std::memory_order_acquire);
  return map != nullptr && !map->empty();
}

}  // namespace kestrano
