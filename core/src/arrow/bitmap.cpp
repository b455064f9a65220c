// Counting set bits over an arbitrary bit range.
#include "arrow/bitmap.h"

#include <bit>
#include <cstring>

namespace kestrano::arrow {

int64_t count_set_bits(const uint8_t* bits, int64_t offset, int64_t length) {
  int64_t count = 0;
  int64_t i = offset;
  const int64_t end = offset + length;
  // Single bits up to a byte boundary, whole 64-bit words, then whole bytes
  // and the last single bits.
  for (; i < end && (i & 7) != 0; ++i) count += get_bit(bits, i);
  for (; i + 64 <= end; i += 64) {
    uint64_t word;
    std::memcpy(&word, bits + (i >> 3), sizeof word);
    count += std::popcount(word);
  }
  for (; i + 8 <= end; i += 8) count += std::popcount(static_cast<unsigned>(bits[i >> 3]));
  for (; i < end; ++i) count += get_bit(bits, i);
  return count;
}

}  // namespace kestrano::arrow
