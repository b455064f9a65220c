// Allowed characters per VIN position and their per-thread cache (see
// allowed_chars.h).
#include "errors/allowed_chars.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "decode/types.h"
#include "matcher/charset.h"

namespace kestrano {

void AllowedChars::add(uint32_t c) {
  if (c < 128) {
    ascii_[c >> 6] |= uint64_t{1} << (c & 63);
    return;
  }
  const auto at = std::lower_bound(other_.begin(), other_.end(), c);
  if (at == other_.end() || *at != c) other_.insert(at, c);
}

bool AllowedChars::contains(uint32_t c) const {
  if (c < 128) return ((ascii_[c >> 6] >> (c & 63)) & 1u) != 0;
  return std::binary_search(other_.begin(), other_.end(), c);
}

std::vector<uint32_t> AllowedChars::chars() const {
  std::vector<uint32_t> out;
  for (uint32_t c = 0; c < 128; ++c) {
    if (contains(c)) out.push_back(c);
  }
  out.insert(out.end(), other_.begin(), other_.end());
  return out;
}

const std::string& AllowedChars::text() {
  if (!text_) {
    const std::vector<uint32_t> all = chars();
    text_ = char_set_to_string(all);
  }
  return *text_;
}

AllowedCharsByPosition build_allowed_chars(const Db& db, std::string_view wmi, int32_t year) {
  // The key texts of every pattern of the covering schemas. Equal texts share
  // one string id, so the ids stand for the texts when duplicates are dropped.
  std::vector<StrId> keys;
  const auto wmis = db.wmis();
  for (size_t at = db.wmi_lower_bound(wmi); at < wmis.size() && db.text(wmis[at].code) == wmi;
       ++at) {
    for (const WmiSchemaRow& link : db.schemas_of_wmi(wmis[at].id)) {
      const int32_t year_to = link.year_to == NULL_I32 ? DECODE_OPEN_YEAR_TO : link.year_to;
      if (link.year_from > year || year > year_to) continue;
      for (const PatternRow& row : db.patterns_of_schema(link.vin_schema_id)) {
        keys.push_back(row.keys);
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  AllowedCharsByPosition map;
  for (const StrId key : keys) {
    AllowedChars* entry = nullptr;
    uint32_t entry_position = 0;
    for (const KeyChar& kc : allowed_chars_of_class(db.text(key))) {
      const uint32_t position = kc.position + 3;
      if (entry == nullptr || position != entry_position) {
        entry = &map[position];
        entry_position = position;
      }
      entry->add(kc.character);
    }
  }
  return map;
}

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using YearMaps = std::unordered_map<int32_t, std::shared_ptr<AllowedCharsByPosition>>;

// ALLOWED_CHARS_CACHE: WMI text -> model year -> map, for the Db it was
// filled from. Entries are never removed while that Db is served.
struct AllowedCharsCache {
  const Db* db = nullptr;
  std::unordered_map<std::string, YearMaps, TextHash, std::equal_to<>> by_wmi;
};

thread_local AllowedCharsCache ALLOWED_CHARS_CACHE;

}  // namespace

std::shared_ptr<AllowedCharsByPosition> cached_allowed_chars(const Db& db, std::string_view wmi,
                                                             int32_t year) {
  AllowedCharsCache& cache = ALLOWED_CHARS_CACHE;
  if (cache.db != &db) {
    cache.by_wmi.clear();
    cache.db = &db;
  }
  if (const auto by_year = cache.by_wmi.find(wmi); by_year != cache.by_wmi.end()) {
    if (const auto hit = by_year->second.find(year); hit != by_year->second.end()) {
      return hit->second;
    }
  }
  auto map = std::make_shared<AllowedCharsByPosition>(build_allowed_chars(db, wmi, year));
  if (!map->empty()) {
    auto by_year = cache.by_wmi.find(wmi);
    if (by_year == cache.by_wmi.end()) by_year = cache.by_wmi.emplace(std::string(wmi), YearMaps{}).first;
    by_year->second.emplace(year, map);
  }
  return map;
}

bool allowed_chars_cached(std::string_view wmi, int32_t year) {
  const AllowedCharsCache& cache = ALLOWED_CHARS_CACHE;
  const auto by_year = cache.by_wmi.find(wmi);
  return by_year != cache.by_wmi.end() && by_year->second.contains(year);
}

}  // namespace kestrano
