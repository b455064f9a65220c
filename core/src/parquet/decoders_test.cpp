/*
 * Tests the page value decoders and the delta integer codec they build on. The DeltaBinaryPacked
 * tests decode a hand-written page and round-trip delta_binary_packed_encode output read in
 * several batch sizes. They also check that end_position lands exactly at the buffer's end and
 * that malformed headers and blocks fail. The remaining tests go through make_decoder for each
 * encoding and through decode_dictionary, pairing valid input with corrupt or truncated variants
 * that must return errors.
 */
#include "parquet/decoders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "parquet/delta.h"
#include "parquet/rle.h"

namespace kestrano::parquet {
namespace {

// Copies each view into a string, as ByteSink requires, because views may point into buffers the
// decoder reuses.
struct Collect final : ByteSink {
  std::vector<std::string> values;
  void append(std::string_view v) override { values.emplace_back(v); }
};

// Reads in batches of step values to check that decoder state carries across get() calls; the last
// batch is the remainder. For example, n = 5 and step = 2 read 2, 2 and 1.
std::vector<int64_t> delta_decode(std::span<const uint8_t> bytes, int64_t n, int64_t step) {
  DeltaBinaryPackedDecoder d(bytes);
  EXPECT_TRUE(d.init().ok());
  std::vector<int64_t> out(n);
  for (int64_t at = 0; at < n; at += step) {
    EXPECT_TRUE(d.get(out.data() + at, std::min(step, n - at)).ok());
  }
  return out;
}

TEST(DeltaBinaryPacked, FormatExample) {
  // 1, 2, 3, 4, 5: block 128, 4 miniblocks, 5 values, first 1, min delta 1,
  // every miniblock width 0.
  const std::vector<uint8_t> bytes = {0x80, 0x01, 0x04, 0x05, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(delta_decode(bytes, 5, 2), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  DeltaBinaryPackedDecoder d(bytes);
  ASSERT_TRUE(d.init().ok());
  // end_position must be exactly the buffer length, which the byte-array decoders rely on to find
  // where the following bytes start.
  EXPECT_EQ(d.end_position().value(), bytes.size());
}

TEST(DeltaBinaryPacked, RoundTrips) {
  std::mt19937_64 rng(3);
  std::vector<std::vector<int64_t>> cases = {
      {}, {42}, {INT64_MAX, INT64_MIN, 0, INT64_MIN, INT64_MAX},  // wrapping deltas
  };
  std::vector<int64_t> ramp, noise;
  for (int i = 0; i < 129; ++i) ramp.push_back(i * 3 - 100);  // one past a block
  // Shifting right by a random 0 to 63 bits spreads values over every magnitude, so miniblocks get
  // many different bit widths.
  for (int i = 0; i < 1000; ++i) noise.push_back(static_cast<int64_t>(rng()) >> (rng() % 64));
  cases.push_back(ramp);
  cases.push_back(noise);
  for (const auto& values : cases) {
    const auto bytes = delta_binary_packed_encode(values);
    for (int64_t step : {1, 5, 1000}) {
      EXPECT_EQ(delta_decode(bytes, static_cast<int64_t>(values.size()), step), values)
          << values.size();
    }
    DeltaBinaryPackedDecoder d(bytes);
    ASSERT_TRUE(d.init().ok());
    EXPECT_EQ(d.end_position().value(), bytes.size());
  }
}

TEST(DeltaBinaryPacked, InvalidInputIsAnError) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Each malformed header must fail in init(), before any value is requested.
  const Case headers[] = {
      {"block size not a multiple of 128", {0x64, 0x04, 0x01, 0x00}},
      {"miniblocks do not divide the block", {0x80, 0x01, 0x03, 0x01, 0x00}},
      {"truncated header", {0x80, 0x01}},
      {"huge block", {0x80, 0x80, 0x80, 0x80, 0x01, 0x04, 0x01, 0x00}},
  };
  for (const auto& c : headers) {
    DeltaBinaryPackedDecoder d(c.bytes);
    EXPECT_FALSE(d.init().ok()) << c.name;
  }
  // Valid header, then a miniblock width over 64, then a truncated block.
  for (const auto& bytes : {std::vector<uint8_t>{0x80, 0x01, 0x04, 0x05, 0x02, 0x02, 65, 0, 0, 0},
                            std::vector<uint8_t>{0x80, 0x01, 0x04, 0x05, 0x02, 0x02, 8, 0}}) {
    DeltaBinaryPackedDecoder d(bytes);
    ASSERT_TRUE(d.init().ok());
    int64_t out[5];
    EXPECT_FALSE(d.get(out, 5).ok());
  }
  // Asking for more values than declared.
  const auto bytes = delta_binary_packed_encode(std::vector<int64_t>{1, 2});
  DeltaBinaryPackedDecoder d(bytes);
  ASSERT_TRUE(d.init().ok());
  int64_t out[3];
  // Two values are encoded but three are requested, so get() must fail instead of filling the
  // third slot.
  EXPECT_FALSE(d.get(out, 3).ok());
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> bytes_of(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Inputs are built by concatenating encoded streams in the order the decoders parse them. Lengths
// 5, 0 and 5 over "Helloworld" give "Hello", "" and "world".
TEST(ByteArrayEncodings, DeltaLengthAndDeltaByteArray) {
  // DELTA_LENGTH_BYTE_ARRAY: lengths, then the bytes.
  const auto dlba =
      concat(delta_binary_packed_encode(std::vector<int64_t>{5, 0, 5}), bytes_of("Helloworld"));
  auto d =
      make_decoder(Encoding::DeltaLengthByteArray, PhysicalType::ByteArray, 0, dlba, 3, nullptr);
  ASSERT_TRUE(d.ok());
  Collect c;
  // Reading one value and then two checks that the byte cursor and the length stream carry across
  // calls.
  ASSERT_TRUE((*d)->bytes(1, c).ok());
  ASSERT_TRUE((*d)->bytes(2, c).ok());
  EXPECT_EQ(c.values, (std::vector<std::string>{"Hello", "", "world"}));
  Collect more;
  // All three lengths are consumed, so a fourth value fails.
  EXPECT_FALSE((*d)->bytes(1, more).ok());

  // DELTA_BYTE_ARRAY: prefix lengths, then suffixes as DELTA_LENGTH_BYTE_ARRAY.
  const auto dba = concat(concat(delta_binary_packed_encode(std::vector<int64_t>{0, 2, 0, 3}),
                                 delta_binary_packed_encode(std::vector<int64_t>{4, 2, 6, 5})),
                          bytes_of("axislebabbleyhood"));
  // Prefixes 0, 2, 0 and 3 with suffixes "axis", "le", "babble" and "yhood" give "axis", "axle",
  // "babble" and "babyhood".
  auto e = make_decoder(Encoding::DeltaByteArray, PhysicalType::ByteArray, 0, dba, 4, nullptr);
  ASSERT_TRUE(e.ok());
  Collect c2;
  ASSERT_TRUE((*e)->bytes(4, c2).ok());
  EXPECT_EQ(c2.values, (std::vector<std::string>{"axis", "axle", "babble", "babyhood"}));

  // The same over fixed-length values.
  const auto fixed = concat(concat(delta_binary_packed_encode(std::vector<int64_t>{0, 3}),
                                   delta_binary_packed_encode(std::vector<int64_t>{4, 1})),
                            bytes_of("abcdX"));
  auto f =
      make_decoder(Encoding::DeltaByteArray, PhysicalType::FixedLenByteArray, 4, fixed, 2, nullptr);
  ASSERT_TRUE(f.ok());
  uint8_t out[8];
  ASSERT_TRUE((*f)->fixed(2, out).ok());
  // The second value is the first three bytes of "abcd" plus "X", which is "abcX".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "abcdabcX");

  // Corrupt: a prefix longer than the previous value; a length past the end.
  const auto bad_prefix = concat(concat(delta_binary_packed_encode(std::vector<int64_t>{0, 9}),
                                        delta_binary_packed_encode(std::vector<int64_t>{1, 1})),
                                 bytes_of("ab"));
  auto g =
      make_decoder(Encoding::DeltaByteArray, PhysicalType::ByteArray, 0, bad_prefix, 2, nullptr);
  // make_decoder succeeds here because the bad prefix is detected only while values are read.
  ASSERT_TRUE(g.ok());
  Collect c3;
  EXPECT_FALSE((*g)->bytes(2, c3).ok());
  const auto bad_len =
      concat(delta_binary_packed_encode(std::vector<int64_t>{3, 100}), bytes_of("abcdef"));
  auto h =
      make_decoder(Encoding::DeltaLengthByteArray, PhysicalType::ByteArray, 0, bad_len, 2, nullptr);
  ASSERT_TRUE(h.ok());
  Collect c4;
  EXPECT_FALSE((*h)->bytes(2, c4).ok());
}

TEST(FixedEncodings, ByteStreamSplitPlainAndBooleans) {
  // Two doubles split into 8 streams of 2 bytes.
  const double values[2] = {1.5, -2.25};
  uint8_t raw[16], split[16];
  std::memcpy(raw, values, 16);
  for (int i = 0; i < 2; ++i) {
    // Byte j of value i goes to stream j at position i, matching the decoder's layout.
    for (int j = 0; j < 8; ++j) split[j * 2 + i] = raw[i * 8 + j];
  }
  auto d = make_decoder(Encoding::ByteStreamSplit, PhysicalType::Double, 0, split, 2, nullptr);
  ASSERT_TRUE(d.ok());
  double out[2];
  ASSERT_TRUE((*d)->fixed(1, reinterpret_cast<uint8_t*>(out)).ok());
  ASSERT_TRUE((*d)->fixed(1, reinterpret_cast<uint8_t*>(out + 1)).ok());
  EXPECT_EQ(out[0], 1.5);
  EXPECT_EQ(out[1], -2.25);
  // After two one-value reads the streams are exhausted, so a third read fails.
  EXPECT_FALSE((*d)->fixed(1, reinterpret_cast<uint8_t*>(out)).ok());
  EXPECT_FALSE(make_decoder(Encoding::ByteStreamSplit, PhysicalType::Double, 0,
                            std::span<const uint8_t>(split, 15), 2, nullptr)
                   .ok());

  // PLAIN booleans are bit-packed; RLE booleans have a length prefix.
  const uint8_t bits[] = {0b00000101};
  auto p = make_decoder(Encoding::Plain, PhysicalType::Boolean, 0, bits, 3, nullptr);
  uint8_t b[3];
  ASSERT_TRUE((*p)->fixed(3, b).ok());
  // Bits are read least significant first, so 0b101 gives 1, 0, 1.
  EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{1, 0, 1}));
  const uint8_t rle[] = {2, 0, 0, 0, 0x06, 0x01};  // 3 x true
  auto r = make_decoder(Encoding::Rle, PhysicalType::Boolean, 0, rle, 3, nullptr);
  ASSERT_TRUE((*r)->fixed(3, b).ok());
  EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{1, 1, 1}));

  // PLAIN past the end of the page.
  const uint8_t four[4] = {1, 0, 0, 0};
  // Four bytes cannot hold one 8-byte INT64.
  auto i = make_decoder(Encoding::Plain, PhysicalType::Int64, 0, four, 1, nullptr);
  int64_t v;
  EXPECT_FALSE((*i)->fixed(1, reinterpret_cast<uint8_t*>(&v)).ok());
  // The declared length is 9, but only one byte follows it.
  const uint8_t len_only[] = {9, 0, 0, 0, 'a'};
  auto s = make_decoder(Encoding::Plain, PhysicalType::ByteArray, 0, len_only, 1, nullptr);
  Collect c;
  EXPECT_FALSE((*s)->bytes(1, c).ok());
}

TEST(Dictionary, IndicesAreCheckedAgainstTheDictionary) {
  const uint8_t page[] = {1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c'};
  auto dict = decode_dictionary(PhysicalType::ByteArray, 0, page, 2);
  ASSERT_TRUE(dict.ok());
  // Declared larger than the page holds.
  EXPECT_FALSE(decode_dictionary(PhysicalType::ByteArray, 0, page, 3).ok());
  // Read as INT64, two entries need 16 bytes, and the page is shorter.
  EXPECT_FALSE(decode_dictionary(PhysicalType::Int64, 0, page, 2).ok());

  // Bit width 1, indices 1, 0, 1 bit-packed.
  const uint8_t indices[] = {1, 0x03, 0b101};
  auto d =
      make_decoder(Encoding::RleDictionary, PhysicalType::ByteArray, 0, indices, 3, dict->get());
  ASSERT_TRUE(d.ok());
  Collect c;
  ASSERT_TRUE((*d)->bytes(3, c).ok());
  // The indices 1, 0 and 1 select the second, first and second entries.
  EXPECT_EQ(c.values, (std::vector<std::string>{"bc", "a", "bc"}));

  const uint8_t out_of_range[] = {2, 0x02, 0x03};  // RLE run of index 3
  auto e = make_decoder(Encoding::RleDictionary, PhysicalType::ByteArray, 0, out_of_range, 1,
                        dict->get());
  Collect c2;
  // Index 3 is not below the dictionary size of 2; this error also appears only while values are
  // read.
  EXPECT_FALSE((*e)->bytes(1, c2).ok());
  const uint8_t too_wide[] = {33, 0x02, 0x00};
  // A bit width of 33 is rejected when the decoder is made.
  EXPECT_FALSE(
      make_decoder(Encoding::RleDictionary, PhysicalType::ByteArray, 0, too_wide, 1, dict->get())
          .ok());
  EXPECT_FALSE(
      make_decoder(Encoding::RleDictionary, PhysicalType::ByteArray, 0, indices, 3, nullptr).ok());
}

}  // namespace
}  // namespace kestrano::parquet
