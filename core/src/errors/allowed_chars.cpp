// Allowed characters per VIN position and their per-thread cache (see
// allowed_chars.h).
#include "errors/allowed_chars.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_map>

#include "decode/id_map.h"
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

void AllowedChars::merge(const AllowedChars& other) {
  ascii_[0] |= other.ascii_[0];
  ascii_[1] |= other.ascii_[1];
  for (const uint32_t c : other.other_) add(c);
}

bool AllowedChars::contains_other(uint32_t c) const {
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

AllowedChars& AllowedCharsByPosition::at(uint32_t position) {
  sealed_ = false;
  if (position >= present_.size()) {
    chars_.resize(position + 1);
    present_.resize(position + 1, false);
  }
  if (!present_[position]) {
    present_[position] = true;
    ++count_;
  }
  return chars_[position];
}

void AllowedCharsByPosition::merge(const AllowedCharsByPosition& other) {
  for (size_t p = 0; p < other.present_.size(); ++p) {
    if (other.present_[p]) at(static_cast<uint32_t>(p)).merge(other.chars_[p]);
  }
}

void AllowedCharsByPosition::seal() {
  sealed_positions_ = 0;
  sealed_ascii_.assign(std::min<size_t>(present_.size(), 64), {0, 0});
  for (size_t p = 0; p < sealed_ascii_.size(); ++p) {
    if (!present_[p]) continue;
    sealed_positions_ |= uint64_t{1} << p;
    sealed_ascii_[p] = chars_[p].ascii();
  }
  sealed_ = true;
}

std::vector<uint32_t> AllowedCharsByPosition::positions() const {
  std::vector<uint32_t> out;
  for (size_t p = 0; p < present_.size(); ++p) {
    if (present_[p]) out.push_back(static_cast<uint32_t>(p));
  }
  return out;
}

namespace {

// The allowed characters of one schema's keys (its distinct key texts read
// with allowed_chars_of_class).
AllowedCharsByPosition build_schema_chars(const Db& db, int32_t vin_schema_id) {
  // Equal texts share one string id, so the ids stand for the texts when
  // duplicates are dropped.
  std::vector<StrId> keys;
  for (const PatternRow& row : db.patterns_of_schema(vin_schema_id)) keys.push_back(row.keys);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  AllowedCharsByPosition map;
  std::vector<KeyChar> chars;
  for (const StrId key : keys) {
    AllowedChars* entry = nullptr;
    uint32_t entry_position = 0;
    chars.clear();
    append_allowed_chars_of_class(db.text(key), chars);
    for (const KeyChar& kc : chars) {
      const uint32_t position = kc.position + 3;
      if (entry == nullptr || position != entry_position) {
        entry = &map.at(position);
        entry_position = position;
      }
      entry->add(kc.character);
    }
  }
  return map;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using YearMaps = std::vector<std::pair<int32_t, std::shared_ptr<AllowedCharsByPosition>>>;

// ALLOWED_CHARS_CACHE: WMI text -> model year -> map, for the Db it was
// filled from. Entries are never removed while that Db is served. WMI texts
// of up to 7 bytes (every WMI a decode has) are found through their bytes
// packed into one integer; longer ones through the text.
struct AllowedCharsCache {
  const Db* db = nullptr;
  IdMap64 short_index;  // packed WMI -> entry of `short_years`
  std::vector<YearMaps> short_years;
  std::unordered_map<std::string, YearMaps, TextHash, std::equal_to<>> long_texts;
  AllowedCharsByPosition scratch;  // the last empty map handed out
  // Each schema's own map, built on first need.
  IdMap schema_index;  // vin schema id -> entry of `schemas`
  std::deque<AllowedCharsByPosition> schemas;
};

thread_local AllowedCharsCache ALLOWED_CHARS_CACHE;

AllowedCharsCache& cache_for(const Db& db) {
  AllowedCharsCache& cache = ALLOWED_CHARS_CACHE;
  if (cache.db != &db) {
    cache = AllowedCharsCache();
    cache.db = &db;
  }
  return cache;
}

constexpr size_t PACKED_LIMIT = 7;

// The bytes of a text of at most PACKED_LIMIT bytes and its length, as one
// integer (distinct texts give distinct integers).
uint64_t packed(std::string_view text) {
  uint64_t key = 0;
  std::memcpy(&key, text.data(), text.size());
  return key | (uint64_t{text.size()} << 56);
}

// The year maps of a WMI text, or null; with `create`, made when missing.
YearMaps* year_maps(AllowedCharsCache& cache, std::string_view wmi, bool create) {
  if (wmi.size() <= PACKED_LIMIT) {
    const uint64_t key = packed(wmi);
    if (const uint32_t* at = cache.short_index.find(key)) return &cache.short_years[*at];
    if (!create) return nullptr;
    cache.short_index.insert(key, static_cast<uint32_t>(cache.short_years.size()));
    return &cache.short_years.emplace_back();
  }
  if (const auto it = cache.long_texts.find(wmi); it != cache.long_texts.end()) return &it->second;
  if (!create) return nullptr;
  return &cache.long_texts.emplace(std::string(wmi), YearMaps{}).first->second;
}

const AllowedCharsByPosition& schema_chars(AllowedCharsCache& cache, const Db& db,
                                           int32_t vin_schema_id) {
  if (const uint32_t* at = cache.schema_index.find(static_cast<uint32_t>(vin_schema_id))) {
    return cache.schemas[*at];
  }
  cache.schema_index.insert(static_cast<uint32_t>(vin_schema_id),
                            static_cast<uint32_t>(cache.schemas.size()));
  return cache.schemas.emplace_back(build_schema_chars(db, vin_schema_id));
}

}  // namespace

AllowedCharsByPosition build_allowed_chars(const Db& db, std::string_view wmi, int32_t year) {
  AllowedCharsCache& cache = cache_for(db);
  AllowedCharsByPosition map;
  const auto wmis = db.wmis();
  for (size_t at = db.wmi_lower_bound(wmi); at < wmis.size() && db.text(wmis[at].code) == wmi;
       ++at) {
    for (const WmiSchemaRow& link : db.schemas_of_wmi(wmis[at].id)) {
      const int32_t year_to = link.year_to == NULL_I32 ? DECODE_OPEN_YEAR_TO : link.year_to;
      if (link.year_from > year || year > year_to) continue;
      map.merge(schema_chars(cache, db, link.vin_schema_id));
    }
  }
  map.seal();
  return map;
}

namespace {

// The cached map of (wmi, year), or null.
const std::shared_ptr<AllowedCharsByPosition>* cached_map(AllowedCharsCache& cache,
                                                          std::string_view wmi, int32_t year) {
  if (YearMaps* years = year_maps(cache, wmi, false)) {
    for (const auto& entry : *years) {
      if (entry.first == year) return &entry.second;
    }
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<AllowedCharsByPosition> cached_allowed_chars(const Db& db, std::string_view wmi,
                                                             int32_t year) {
  AllowedCharsCache& cache = cache_for(db);
  if (const auto* hit = cached_map(cache, wmi, year)) return *hit;
  auto map = std::make_shared<AllowedCharsByPosition>(build_allowed_chars(db, wmi, year));
  if (!map->empty()) year_maps(cache, wmi, true)->emplace_back(year, map);
  return map;
}

AllowedCharsByPosition& allowed_chars_for(const Db& db, std::string_view wmi, int32_t year) {
  AllowedCharsCache& cache = cache_for(db);
  if (const auto* hit = cached_map(cache, wmi, year)) return **hit;
  const std::shared_ptr<AllowedCharsByPosition> map = cached_allowed_chars(db, wmi, year);
  if (map->empty()) {
    cache.scratch = std::move(*map);
    return cache.scratch;
  }
  return *map;  // held by the cache
}

bool allowed_chars_cached(std::string_view wmi, int32_t year) {
  AllowedCharsCache& cache = ALLOWED_CHARS_CACHE;
  const YearMaps* years = year_maps(cache, wmi, false);
  return years != nullptr && std::any_of(years->begin(), years->end(),
                                          [&](const auto& entry) { return entry.first == year; });
}

}  // namespace kestrano
