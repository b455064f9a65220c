/*
 * Checks half-precision decoding against one example of each class of value (zero, normal,
 * subnormal, extreme, infinite and NaN). It also checks count_set_bits against a brute-force count
 * over many offset and length pairs.
 */
#include "arrow/array_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "arrow/bitmap.h"

namespace kestrano::arrow {
namespace {

TEST(HalfFloatTest, ConvertsEveryClassOfValue) {
  const std::pair<uint16_t, double> cases[] = {
      {0x0000, 0.0},
      {0x8000, -0.0},
      {0x3C00, 1.0},
      {0xC000, -2.0},
      {0x3555, 0.333251953125},
      {0x7BFF, 65504.0},
      {0x0001, std::ldexp(1.0, -24)},
      {0x03FF, std::ldexp(1023.0, -24)},
      {0x0400, std::ldexp(1.0, -14)},
      {0x7C00, std::numeric_limits<double>::infinity()},
      {0xFC00, -std::numeric_limits<double>::infinity()},
  };
  for (const auto& [bits, value] : cases) {
    EXPECT_EQ(half_to_double(bits), value) << std::hex << bits;
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign is compared separately.
    EXPECT_EQ(std::signbit(half_to_double(bits)), std::signbit(value)) << std::hex << bits;
  }
  EXPECT_TRUE(std::isnan(half_to_double(0x7E00)));
  // A NaN with the sign bit set must still decode as NaN.
  EXPECT_TRUE(std::isnan(half_to_double(0xFC01)));
}

TEST(BitmapTest, CountsBitsOverAnyRange) {
  // Forty bytes give 320 bits, with every multiple of 3 or 7 set.
  std::vector<uint8_t> bits(40);
  std::vector<int> set;
  for (int i = 0; i < 320; ++i) {
    if (i % 3 == 0 || i % 7 == 0) {
      set_bit(bits.data(), i);
      set.push_back(i);
    }
  }
  // The offsets start inside bytes, on byte and word boundaries and past them, so every loop of
  // count_set_bits runs.
  for (int offset : {0, 1, 7, 8, 63, 64, 65, 130}) {
    for (int length : {0, 1, 5, 8, 9, 64, 100, 189}) {
      // Skips pairs whose range would run past bit 320.
      if (offset + length > 320) continue;
      int expected = 0;
      for (int i : set) expected += i >= offset && i < offset + length;
      EXPECT_EQ(count_set_bits(bits.data(), offset, length), expected) << offset << "+" << length;
    }
  }
}

}  // namespace
}  // namespace kestrano::arrow
