// Unit masks of pattern keys (see key_unit_masks.h).
#include "errors/key_unit_masks.h"

#include <vector>

#include "decode/id_map.h"
#include "errors/key_chars_cache.h"

namespace kestrano {
namespace {

KeyUnitMasks masks_of(std::string_view key) {
  KeyUnitMasks m;
  for (const KeyChar& kc : *cached_key_chars(key)) {
    if (kc.character == '|' || kc.position > 8) continue;
    if (kc.character >= 128) {
      m.ascii = false;
      continue;
    }
    m.unit[kc.position][kc.character >> 6] |= uint64_t{1} << (kc.character & 63);
  }
  return m;
}

// Archive texts by (address, length) packed into one key, for the Db whose
// pool they lie in.
struct MasksCache {
  const Db* db = nullptr;
  IdMap64 index;  // packed address and length -> entry of `masks`
  std::vector<KeyUnitMasks> masks;
};

thread_local MasksCache t_masks;

}  // namespace

const KeyUnitMasks& key_unit_masks(const Db& db, std::string_view key, KeyUnitMasks& scratch) {
  const auto pool = db.string_pool();
  const auto address = reinterpret_cast<uintptr_t>(key.data());
  const auto first = reinterpret_cast<uintptr_t>(pool.data());
  const bool in_archive = address >= first && address + key.size() <= first + pool.size();
  if (!in_archive || address >= (uintptr_t{1} << 48) || key.size() >= (size_t{1} << 16)) {
    scratch = masks_of(key);
    return scratch;
  }
  MasksCache& cache = t_masks;
  if (cache.db != &db) {
    cache = MasksCache();
    cache.db = &db;
  }
  const uint64_t packed = (uint64_t{address} << 16) | key.size();
  if (const uint32_t* at = cache.index.find(packed)) return cache.masks[*at];
  if (cache.masks.size() >= KEY_UNIT_MASKS_LIMIT) {
    cache.index = IdMap64();
    cache.masks.clear();
  }
  cache.index.insert(packed, static_cast<uint32_t>(cache.masks.size()));
  return cache.masks.emplace_back(masks_of(key));
}

}  // namespace kestrano
