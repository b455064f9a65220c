/*
 * Pins the SplitMix64 stream for state 0, checks that each draw adds one gamma to the state and
 * wraps on overflow, and that below() is that same draw modulo k.
 */
#include "base/split_mix64.h"

#include <gtest/gtest.h>

namespace kestrano {
namespace {

TEST(SplitMix64, ReferenceStream) {
  // The published SplitMix64 outputs for state 0.
  SplitMix64 rng{0};
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(rng.next(), 0x06C45D188009454FULL);
  EXPECT_EQ(rng.state, 3 * SPLITMIX64_GAMMA);
}

TEST(SplitMix64, StateWrapsAndDrawsReduce) {
  SplitMix64 a{~uint64_t{0}};
  SplitMix64 b{~uint64_t{0}};
  const uint64_t first = a.next();
  EXPECT_EQ(a.state, SPLITMIX64_GAMMA - 1);  // wrapped
  EXPECT_EQ(b.below(33), first % 33);
}

}  // namespace
}  // namespace kestrano
