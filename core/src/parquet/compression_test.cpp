/*
 * Checks the page codecs only through the public compress/decompress pair. Each codec in CODECS
 * must reproduce its input at sizes 0, 1 and 100000. It must reject a declared size that is one
 * byte short, one byte long, huge or negative. A truncated compressed form must either fail or
 * yield the original bytes. The last test builds LZ4 input by hand with the LZ4 library, as Hadoop
 * framing, as a raw block and as a frame, and expects the Lz4 codec id to accept all three.
 */
#include "parquet/compression.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4frame.h>

#include <random>
#include <string>
#include <vector>

namespace kestrano::parquet {
namespace {

// Builds deterministic input. The compressible form repeats an 8-byte pattern whose bytes rise by
// one every 4096 positions, so long inputs are not a single short period. The other form is the
// low byte of each output of a fixed-seed Mersenne Twister, which codecs cannot shrink much.
std::vector<uint8_t> sample(size_t n, bool compressible) {
  std::mt19937 rng(11);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = compressible ? static_cast<uint8_t>("kestrano"[i % 8] + (i / 4096)) : rng();
  return v;
}

// Lzo is absent here; it appears only at the end of the second test, where its decompress must
// fail.
const Codec CODECS[] = {Codec::Uncompressed, Codec::Snappy, Codec::Gzip,  Codec::Brotli,
                        Codec::Lz4,          Codec::Zstd,   Codec::Lz4Raw};

TEST(Compression, EveryCodecRoundTrips) {
  for (Codec codec : CODECS) {
    // Zero and one byte cover the empty and minimal cases, which codecs with headers or framing
    // often treat specially.
    for (size_t n : {size_t{0}, size_t{1}, size_t{100000}}) {
      for (bool compressible : {true, false}) {
        const auto data = sample(n, compressible);
        auto packed = compress(codec, data);
        ASSERT_TRUE(packed.ok()) << codec_name(codec);
        std::vector<uint8_t> out;
        auto st = decompress(codec, *packed, static_cast<int64_t>(n), out);
        ASSERT_TRUE(st.ok()) << codec_name(codec) << " " << n << ": " << st.error().message;
        EXPECT_EQ(out, data) << codec_name(codec);
      }
    }
  }
}

TEST(Compression, WrongSizesAndGarbageAreErrors) {
  const auto data = sample(5000, true);
  for (Codec codec : CODECS) {
    auto packed = compress(codec, data);
    ASSERT_TRUE(packed.ok());
    std::vector<uint8_t> out;
    // decompress must produce exactly the declared size, so being off by one in either direction
    // must fail.
    EXPECT_FALSE(decompress(codec, *packed, 4999, out).ok()) << codec_name(codec) << " short";
    EXPECT_FALSE(decompress(codec, *packed, 5001, out).ok()) << codec_name(codec) << " long";
    // A page that claims a huge size costs nothing before it fails.
    EXPECT_FALSE(decompress(codec, *packed, INT32_MAX, out).ok()) << codec_name(codec) << " huge";
    EXPECT_FALSE(decompress(codec, *packed, -1, out).ok());
    if (codec == Codec::Uncompressed) continue;
    // Every truncation fails (or, rarely, still decodes the same bytes).
    for (size_t cut = 0; cut < packed->size(); cut += 1 + packed->size() / 50) {
      std::vector<uint8_t> part(packed->begin(), packed->begin() + cut);
      auto st = decompress(codec, part, 5000, out);
      if (st.ok()) {
        EXPECT_EQ(out, data) << codec_name(codec) << " cut " << cut;
      }
    }
  }
  std::vector<uint8_t> out;
  EXPECT_FALSE(decompress(Codec::Lzo, sample(10, false), 10, out).ok());
}

TEST(Compression, Lz4AcceptsHadoopFramingAndOlderLayouts) {
  const auto data = sample(70000, true);
  std::vector<uint8_t> out;
  // Hadoop framing of two blocks.
  std::vector<uint8_t> framed;
  // Splits 70000 bytes into blocks of 40000 and 30000. Each block is preceded by its uncompressed
  // and compressed lengths.
  for (size_t at = 0; at < data.size(); at += 40000) {
    const size_t n = std::min<size_t>(40000, data.size() - at);
    std::vector<uint8_t> block(LZ4_compressBound(static_cast<int>(n)));
    const int c = LZ4_compress_default(reinterpret_cast<const char*>(data.data() + at),
                                       reinterpret_cast<char*>(block.data()), static_cast<int>(n),
                                       static_cast<int>(block.size()));
    for (uint32_t v : {static_cast<uint32_t>(n), static_cast<uint32_t>(c)}) {
      // Writes each length as a 32-bit word, most significant byte first.
      for (int b = 3; b >= 0; --b) framed.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    framed.insert(framed.end(), block.begin(), block.begin() + c);
  }
  ASSERT_TRUE(decompress(Codec::Lz4, framed, static_cast<int64_t>(data.size()), out).ok());
  EXPECT_EQ(out, data);
  // A raw block under the LZ4 id.
  auto raw = compress(Codec::Lz4Raw, data);
  ASSERT_TRUE(decompress(Codec::Lz4, *raw, static_cast<int64_t>(data.size()), out).ok());
  EXPECT_EQ(out, data);
  // An LZ4 frame under the LZ4 id.
  std::vector<uint8_t> frame(LZ4F_compressFrameBound(data.size(), nullptr));
  const size_t n =
      LZ4F_compressFrame(frame.data(), frame.size(), data.data(), data.size(), nullptr);
  ASSERT_FALSE(LZ4F_isError(n));
  frame.resize(n);
  ASSERT_TRUE(decompress(Codec::Lz4, frame, static_cast<int64_t>(data.size()), out).ok());
  EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace kestrano::parquet
