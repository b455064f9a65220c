// The characters a pattern key names at the units the corrections' unused-
// position test reads (units 1-5 and 8: VIN positions 4-8 and 11), as bit
// masks over the printable range 0x20-0x5F (digits, capitals and the key
// punctuation). Masks of archive key texts are kept for the whole process in
// one flat table per archive, shared by every thread without a lock and found
// by the text's address (an archive text never changes, so its address
// stands for its bytes); other texts, and archive texts once the table is
// full, are read through the thread's KEY_CHARS_CACHE each time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "db/db.h"

namespace kestrano {

struct KeyUnitMasks {
  // The units held, in order.
  static constexpr std::array<uint32_t, 6> UNITS = {1, 2, 3, 4, 5, 8};
  static constexpr uint32_t FIRST = 0x20;

  // unit[i]: bit c - FIRST set when the key names character c at UNITS[i]
  // ("|" left out).
  std::array<uint64_t, 6> unit{};
  // False when the key names a character outside 0x20-0x5F at one of these
  // units; then the masks do not tell everything and the key's KeyChar list
  // is read.
  bool exact = true;

  // Whether the key names `c` at unit u (one of UNITS).
  bool names(uint32_t u, uint32_t c) const {
    const uint32_t i = u == 8 ? 5 : u - 1;
    return i < unit.size() && c >= FIRST && c < FIRST + 64 && ((unit[i] >> (c - FIRST)) & 1) != 0;
  }
};

// At most this many archive keys are held per archive.
inline constexpr size_t KEY_UNIT_MASKS_LIMIT = 32'768;

struct KeyUnitMasksTable;

// Reads the masks of many keys over one Db (the matched keys of a decode
// pass), finding the Db's table once, on the first archive text.
class KeyUnitMasksReader {
 public:
  explicit KeyUnitMasksReader(const Db& db) : db_(db) {}

  // The masks of `key` (any text; archive texts are remembered). The result
  // is the table's entry (valid for the life of the process) or `scratch`,
  // filled for a text that is not held.
  const KeyUnitMasks& get(std::string_view key, KeyUnitMasks& scratch);

 private:
  const Db& db_;
  KeyUnitMasksTable* table_ = nullptr;
};

// The same for one key.
inline const KeyUnitMasks& key_unit_masks(const Db& db, std::string_view key,
                                          KeyUnitMasks& scratch) {
  return KeyUnitMasksReader(db).get(key, scratch);
}

}  // namespace kestrano
