// The characters a pattern key names at its units 1-8 (VIN positions 4-11),
// as ASCII bit masks: what the corrections' unused-position test reads of each
// matched key. Masks of archive key texts are kept per thread, found by the
// text's address (an archive text never changes, so its address stands for
// its bytes) in front of the text-keyed KEY_CHARS_CACHE; other texts are
// read from KEY_CHARS_CACHE each time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "db/db.h"

namespace kestrano {

struct KeyUnitMasks {
  // unit[u]: bit c set when the key names ASCII character c at unit u ("|"
  // left out).
  std::array<std::array<uint64_t, 2>, 9> unit{};
  // False when the key names a non-ASCII character at some unit 1-8; then
  // the masks do not tell everything and the key's KeyChar list is read.
  bool ascii = true;

  bool names(uint32_t u, uint32_t c) const {
    return u < unit.size() && c < 128 && ((unit[u][c >> 6] >> (c & 63)) & 1) != 0;
  }
};

// At most this many archive keys are held per thread; one more drops them.
inline constexpr size_t KEY_UNIT_MASKS_LIMIT = 16'384;

// The masks of `key` (any text; archive texts are remembered). The result
// is the cache's entry, or `scratch` filled for a text outside the archive;
// it stays valid until the thread's next call.
const KeyUnitMasks& key_unit_masks(const Db& db, std::string_view key, KeyUnitMasks& scratch);

}  // namespace kestrano
