// Validity bitmaps: one bit per slot, least significant bit first, as the
// Arrow format lays them out.
#pragma once

#include <cstdint>

namespace kestrano::arrow {

inline bool get_bit(const uint8_t* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void set_bit(uint8_t* bits, int64_t i) {
  bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
}
inline void clear_bit(uint8_t* bits, int64_t i) {
  bits[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
}

// Number of set bits among bits [offset, offset + length).
int64_t count_set_bits(const uint8_t* bits, int64_t offset, int64_t length);

}  // namespace kestrano::arrow
