/*
 * Tests the hybrid codec against the format's own example bytes, against encode/decode round trips
 * over several widths and value patterns, and against corrupt runs. All randomness comes from a
 * fixed seed, so every run sees the same data. decode_all drives RleDecoder in fixed chunk sizes,
 * so runs get split across calls.
 */
#include "parquet/rle.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kestrano::parquet {
namespace {

// Reads n values in chunks of `step`. It stops at the first error or zero count, and trims the
// result to what was read, so a short decode shows up as a length mismatch.
std::vector<uint32_t> decode_all(std::span<const uint8_t> bytes, int width, int64_t n,
                                 int64_t step) {
  RleDecoder d(bytes, width);
  std::vector<uint32_t> out(n);
  int64_t at = 0;
  while (at < n) {
    auto got = d.get(out.data() + at, std::min(step, n - at));
    EXPECT_TRUE(got.ok());
    if (!got.ok() || *got == 0) break;
    at += *got;
  }
  out.resize(at);
  return out;
}

TEST(Rle, KnownBytes) {
  // Bit-packed 0..7 at width 3 (the format's own example), then an RLE run
  // of five 4s, then a bit-packed group at width 3 cut short by the writer.
  const std::vector<uint8_t> bytes = {0x03, 0x88, 0xc6, 0xfa, 0x0a, 0x04, 0x03, 0x01};
  EXPECT_EQ(decode_all(bytes, 3, 15, 4),
            (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 4, 4, 4, 4, 4, 1, 0}));
}

TEST(Rle, EncodeDecodeRoundTrip) {
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    int width;
    std::vector<uint8_t> values;
  };
  // The empty value lists are filled below by index, so their positions here must stay 3 to 6.
  std::vector<Case> cases = {
      {"empty", 1, {}},
      {"one", 1, {1}},
      {"all set", 1, std::vector<uint8_t>(1000, 1)},
      {"alternating", 1, {}},
      {"runs and noise", 1, {}},
      {"width 5", 5, {}},
      {"width 8", 8, {}},
  };
  for (int i = 0; i < 101; ++i) cases[3].values.push_back(i % 2);
  for (int i = 0; i < 3000; ++i)
    cases[4].values.push_back((i / 40) % 3 == 0 ? rng() % 2 : (i / 40) % 2);
  for (int i = 0; i < 333; ++i) cases[5].values.push_back(i % 50 < 20 ? 17 : rng() % 32);
  for (int i = 0; i < 77; ++i) cases[6].values.push_back(rng() % 256);
  for (const auto& c : cases) {
    const auto bytes = rle_encode(c.values, c.width);
    // Step 1 and step 7 make reads start in the middle of bit-packed groups and RLE runs; 4096
    // reads everything in one call.
    for (int64_t step : {1, 7, 4096}) {
      const auto got = decode_all(bytes, c.width, static_cast<int64_t>(c.values.size()), step);
      EXPECT_EQ(got, std::vector<uint32_t>(c.values.begin(), c.values.end()))
          << c.name << " step " << step;
    }
  }
  // Long runs really become RLE runs.
  EXPECT_LE(rle_encode(std::vector<uint8_t>(100000, 1), 1).size(), 4u);
}

TEST(Rle, CorruptRunsAreErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int width;
  };
  // Each case is rejected by next_run on the very first get, before any value is produced.
  const Case cases[] = {
      {"RLE value missing", {0x04}, 8},
      {"RLE value wider than the bit width", {0x04, 0x07}, 2},
      {"header never ends", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 1},
      {"empty RLE run", {0x00, 0x01}, 1},
      {"empty bit-packed run", {0x01}, 1},
  };
  for (const auto& c : cases) {
    RleDecoder d(c.bytes, c.width);
    uint32_t out[16];
    auto got = d.get(out, 4);
    EXPECT_FALSE(got.ok()) << c.name;
  }
  // A run that claims more values than the data holds yields only those.
  const std::vector<uint8_t> short_run = {0x05, 0xff};  // 2 groups, 1 byte present
  RleDecoder d(short_run, 1);
  std::vector<uint32_t> out(16);
  auto got = d.get(out.data(), 16);
  ASSERT_TRUE(got.ok());
  // At width 1 the single byte present holds 1 * 8 / 1 = 8 values, even though the header claims
  // 16.
  EXPECT_EQ(*got, 8);
}

}  // namespace
}  // namespace kestrano::parquet
