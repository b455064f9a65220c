// Unit masks of pattern keys (see key_unit_masks.h).
#include "corrections/key_unit_masks.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>

#include "corrections/key_chars_cache.h"
#include "db/per_db.h"

namespace kestrano {
namespace {

KeyUnitMasks masks_of(const KeyCharList& chars) {
  KeyUnitMasks m;
  for (const KeyChar& kc : chars) {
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
// (0 when empty; with BUILDING set while its masks are being written) and
// its masks, in one cache line. The masks are written before the key is
// published with a release store, and never change after.
struct alignas(64) MaskSlot {
  std::atomic<uint64_t> key{0};
  KeyUnitMasks masks;
};

constexpr uint64_t BUILDING = uint64_t{1} << 63;

}  // namespace

// Open addressing over twice as many slots as the keys it may hold: the
// texts of one archive's string pool, at most KEY_UNIT_MASKS_LIMIT of them.
struct KeyUnitMasksTable {
  explicit KeyUnitMasksTable(const Db& db)
      : limit(std::min(KEY_UNIT_MASKS_LIMIT, db.string_offsets().size())),
        capacity(std::bit_ceil(2 * std::max<size_t>(limit, 1))),
        slots(std::make_unique<MaskSlot[]>(capacity)) {}

  const size_t limit;
  const size_t capacity;  // a power of two
  std::unique_ptr<MaskSlot[]> slots;
  std::atomic<size_t> size{0};
};

namespace {

size_t slot_of(uint64_t key, size_t capacity) {
  const uint64_t h = key * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 40) & (capacity - 1);
}

// The held masks of an archive text, stored on a miss while there is room;
// null when they are not held (being written by another thread, or no room).
const KeyUnitMasks* held_masks(KeyUnitMasksTable& table, std::string_view key, uint64_t packed) {
  for (size_t s = slot_of(packed, table.capacity), probes = 0; probes < table.capacity;
       s = (s + 1) & (table.capacity - 1), ++probes) {
    MaskSlot& slot = table.slots[s];
    uint64_t seen = slot.key.load(std::memory_order_acquire);
    if (seen == 0) {
      if (table.size.load(std::memory_order_relaxed) >= table.limit) return nullptr;
      if (slot.key.compare_exchange_strong(seen, packed | BUILDING, std::memory_order_acquire)) {
        table.size.fetch_add(1, std::memory_order_relaxed);
        slot.masks = masks_of(allowed_chars_of_class(key));
        slot.key.store(packed, std::memory_order_release);
        return &slot.masks;
      }
      // Another thread took the slot first: `seen` is its key now.
    }
    if (seen == packed) return &slot.masks;
    if (seen == (packed | BUILDING)) return nullptr;
  }
  return nullptr;
}

}  // namespace

const KeyUnitMasks& KeyUnitMasksReader::get(std::string_view key, KeyUnitMasks& scratch) {
  const auto pool = db_.string_pool();
  const auto address = reinterpret_cast<uintptr_t>(key.data());
  const auto first = reinterpret_cast<uintptr_t>(pool.data());
  const bool in_archive = address >= first && address + key.size() <= first + pool.size();
  if (in_archive && address < (uintptr_t{1} << 47) && key.size() < (size_t{1} << 16)) {
    // Never 0, and BUILDING stays clear: the address part is at least the
    // pool's, which is not null, and below 2^47.
    const uint64_t packed = (uint64_t{address} << 16) | key.size();
    if (table_ == nullptr) table_ = &per_db<KeyUnitMasksTable>(db_);
    if (const KeyUnitMasks* held = held_masks(*table_, key, packed)) return *held;
  }
  scratch = masks_of(*cached_key_chars(key));
  return scratch;
}

}  // namespace kestrano
