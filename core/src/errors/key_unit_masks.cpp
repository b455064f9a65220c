// Unit masks of pattern keys (see key_unit_masks.h).
#include "errors/key_unit_masks.h"

#include <memory>

#include "errors/key_chars_cache.h"

namespace kestrano {
namespace {

KeyUnitMasks masks_of(std::string_view key) {
  KeyUnitMasks m;
  for (const KeyChar& kc : *cached_key_chars(key)) {
    if (kc.character == '|') continue;
    const uint32_t u = kc.position;
    if (u < 1 || u > 8 || u == 6 || u == 7) continue;
    const uint32_t i = u == 8 ? 5 : u - 1;
    if (kc.character < KeyUnitMasks::FIRST || kc.character >= KeyUnitMasks::FIRST + 64) {
      m.exact = false;
      continue;
    }
    m.unit[i] |= uint64_t{1} << (kc.character - KeyUnitMasks::FIRST);
  }
  return m;
}

// One slot of the table: the packed address and length of an archive text
// (0 when empty) and its masks, in one cache line.
struct alignas(64) MaskSlot {
  uint64_t key = 0;
  KeyUnitMasks masks;
};

// Open addressing over 2 * KEY_UNIT_MASKS_LIMIT slots, for the Db whose pool
// the texts lie in.
constexpr size_t CAPACITY = 2 * KEY_UNIT_MASKS_LIMIT;

struct MasksTable {
  const Db* db = nullptr;
  std::unique_ptr<MaskSlot[]> slots;
  size_t size = 0;
};

thread_local MasksTable t_masks;

size_t slot_of(uint64_t key) {
  const uint64_t h = key * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 40) & (CAPACITY - 1);
}

}  // namespace

const KeyUnitMasks& key_unit_masks(const Db& db, std::string_view key, KeyUnitMasks& scratch) {
  const auto pool = db.string_pool();
  const auto address = reinterpret_cast<uintptr_t>(key.data());
  const auto first = reinterpret_cast<uintptr_t>(pool.data());
  const bool in_archive = address >= first && address + key.size() <= first + pool.size();
  if (!in_archive || address >= (uintptr_t{1} << 47) || key.size() >= (size_t{1} << 16)) {
    scratch = masks_of(key);
    return scratch;
  }
  MasksTable& table = t_masks;
  if (table.db != &db || !table.slots || table.size >= KEY_UNIT_MASKS_LIMIT) {
    table.slots = std::make_unique<MaskSlot[]>(CAPACITY);
    table.size = 0;
    table.db = &db;
  }
  // Never 0: the address part is at least the pool's, which is not null.
  const uint64_t packed = (uint64_t{address} << 16) | key.size();
  size_t s = slot_of(packed);
  while (table.slots[s].key != 0) {
    if (table.slots[s].key == packed) return table.slots[s].masks;
    s = (s + 1) & (CAPACITY - 1);
  }
  table.slots[s].key = packed;
  table.slots[s].masks = masks_of(key);
  ++table.size;
  return table.slots[s].masks;
}

}  // namespace kestrano
