/*
 * Decodes and encodes DELTA_BINARY_PACKED integers. init reads a header of four varints (block
 * size, miniblock count, value count, zigzagged first value) and must run before get or
 * end_position. get returns the header's first value, then refills block_ one block at a time
 * through read_block, which adds each unpacked offset plus the block's min delta to the running
 * last_. end_position steps over the same layout without decoding it, and the encoder writes that
 * layout with blocks of 128 values in 4 miniblocks.
 */
#include "parquet/delta.h"

#include <algorithm>

namespace kestrano::parquet {

using arrow::Error;

namespace {
// Larger blocks are refused: writers use 128 (a few use up to 1024).
constexpr int64_t MAX_BLOCK_SIZE = 1 << 16;

// Undoes zigzag: ~(v & 1) + 1 is all ones for odd v and zero for even v, so 4 gives 2 and 3 gives
// 1 ^ ~0 = -2.
uint64_t zigzag_decode(uint64_t v) { return (v >> 1) ^ (~(v & 1) + 1); }

// Reads `bit_width` (0..64) bits at bit position `bit` of `p`.
uint64_t read_bits(const uint8_t* p, uint64_t bit, int bit_width) {
  if (bit_width == 0) return 0;
  uint64_t v = 0;
  int got = 0;
  uint64_t byte = bit >> 3;
  int shift = static_cast<int>(bit & 7);
  // Takes whole bytes, the first shifted right by the bit offset, until at least bit_width bits
  // are in; e.g. bit 10, width 5 reads byte 1 shifted by 2, and its 6 bits are enough.
  while (got < bit_width) {
    const uint64_t b = static_cast<uint64_t>(p[byte]) >> shift;
    const int avail = 8 - shift;
    v |= b << got;
    got += avail;
    ++byte;
    shift = 0;
  }
  // Drops the bits gathered past the width; a width of 64 skips the mask because a 64-bit shift
  // would be undefined.
  if (bit_width < 64) v &= (uint64_t{1} << bit_width) - 1;
  return v;
}
}  // namespace

// Seven bits per byte, lowest group first, high bit set on every byte but the last; it fails after
// ten bytes.
arrow::Status DeltaBinaryPackedDecoder::varint(uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (pos_ >= data_.size()) return Error::io("truncated DELTA_BINARY_PACKED data");
    const uint8_t b = data_[pos_++];
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return arrow::ok_status();
  }
  return Error::io("DELTA_BINARY_PACKED varint too long");
}

arrow::Status DeltaBinaryPackedDecoder::init() {
  uint64_t bs, mb, total, first;
  for (uint64_t* v : {&bs, &mb, &total, &first}) {
    auto st = varint(*v);
    if (!st.ok()) return st;
  }
  // The block size is a positive multiple of 128 up to MAX_BLOCK_SIZE, and each miniblock holds a
  // multiple of 32 values; e.g. 128 in 4 gives 32 each, while 128 in 3 is refused.
  if (bs == 0 || bs % 128 != 0 || bs > MAX_BLOCK_SIZE || mb == 0 || bs % mb != 0 ||
      (bs / mb) % 32 != 0) {
    return Error::io("invalid DELTA_BINARY_PACKED block layout");
  }
  if (total > static_cast<uint64_t>(INT32_MAX))
    return Error::io("DELTA_BINARY_PACKED count out of range");
  block_size_ = static_cast<int64_t>(bs);
  miniblocks_ = static_cast<int64_t>(mb);
  per_mini_ = block_size_ / miniblocks_;
  total_ = static_cast<int64_t>(total);
  last_ = zigzag_decode(first);
  // The first value comes from the header, so get hands it out before any block is read.
  first_pending_ = true;
  return arrow::ok_status();
}

arrow::Status DeltaBinaryPackedDecoder::read_block() {
  // Values still to come after the first value.
  const int64_t left = total_ - produced_;
  uint64_t zz;
  auto st = varint(zz);
  if (!st.ok()) return st;
  const uint64_t min_delta = zigzag_decode(zz);
  // One width byte per miniblock follows the min delta, including miniblocks that hold no values.
  if (data_.size() - pos_ < static_cast<size_t>(miniblocks_))
    return Error::io("truncated DELTA_BINARY_PACKED block");
  const uint8_t* widths = data_.data() + pos_;
  pos_ += miniblocks_;
  // Only values still owed are decoded: with total 200 and block 128, the first block yields 128
  // and the second yields 71.
  const int64_t n = std::min(block_size_, left);
  block_.resize(n);
  int64_t i = 0;
  for (int64_t m = 0; m < miniblocks_ && i < n; ++m) {
    const int w = widths[m];
    if (w > 64) return Error::io("DELTA_BINARY_PACKED bit width over 64");
    const size_t bytes = static_cast<size_t>(per_mini_) * w / 8;
    // The last miniblock holding values may be cut short by the writer.
    const int64_t here = std::min(per_mini_, n - i);
    // bytes is a full miniblock's size, while need covers only the bits of the values present,
    // rounded up to whole bytes.
    const size_t need = (static_cast<size_t>(here) * w + 7) / 8;
    if (data_.size() - pos_ < need) return Error::io("truncated DELTA_BINARY_PACKED miniblock");
    const uint8_t* p = data_.data() + pos_;
    for (int64_t k = 0; k < here; ++k, ++i) {
      // Unsigned addition wraps, so deltas add up in two's complement.
      last_ += min_delta + read_bits(p, static_cast<uint64_t>(k) * w, w);
      block_[i] = static_cast<int64_t>(last_);
    }
    // Steps a full miniblock, but no further than the end of the data, because a cut-short last
    // miniblock may be shorter.
    pos_ += std::min(bytes, data_.size() - pos_);
  }
  block_pos_ = 0;
  return arrow::ok_status();
}

// Refusing n above remaining() up front means read_block is only called while values are still
// owed.
arrow::Status DeltaBinaryPackedDecoder::get(int64_t* out, int64_t n) {
  if (n > remaining()) return Error::io("DELTA_BINARY_PACKED data holds fewer values than needed");
  int64_t done = 0;
  // A request for zero values leaves the first value pending.
  if (n > 0 && first_pending_) {
    out[done++] = static_cast<int64_t>(last_);
    ++produced_;
    first_pending_ = false;
  }
  while (done < n) {
    if (block_pos_ >= block_.size()) {
      auto st = read_block();
      if (!st.ok()) return st;
    }
    const int64_t k = std::min<int64_t>(n - done, static_cast<int64_t>(block_.size() - block_pos_));
    std::copy_n(block_.data() + block_pos_, k, out + done);
    block_pos_ += k;
    done += k;
    produced_ += k;
  }
  return arrow::ok_status();
}

// Leaves pos_ at the returned position. With a total of 0 or 1 no block follows, and the header's
// end is returned.
arrow::Result<size_t> DeltaBinaryPackedDecoder::end_position() {
  // Only valid before any value was read: skip every block's bytes.
  int64_t left = total_ - 1;
  while (left > 0) {
    uint64_t zz;
    auto st = varint(zz);
    if (!st.ok()) return st.take_error();
    if (data_.size() - pos_ < static_cast<size_t>(miniblocks_))
      return Error::io("truncated DELTA_BINARY_PACKED block");
    const uint8_t* widths = data_.data() + pos_;
    pos_ += miniblocks_;
    for (int64_t m = 0; m < miniblocks_ && left > 0; ++m) {
      if (widths[m] > 64) return Error::io("DELTA_BINARY_PACKED bit width over 64");
      const size_t bytes = static_cast<size_t>(per_mini_) * widths[m] / 8;
      const int64_t here = std::min(per_mini_, left);
      const size_t need = (static_cast<size_t>(here) * widths[m] + 7) / 8;
      if (data_.size() - pos_ < need) return Error::io("truncated DELTA_BINARY_PACKED miniblock");
      pos_ += std::min(bytes, data_.size() - pos_);
      left -= here;
    }
  }
  return pos_;
}

// The header comes first; then, for every 128 values after the first, come a zigzagged min delta,
// 4 width bytes and packed miniblocks of 32 offsets. Miniblocks that start past the last value are
// left out, though their zero widths are written.
std::vector<uint8_t> delta_binary_packed_encode(std::span<const int64_t> values) {
  std::vector<uint8_t> out;
  auto put = [&](uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
  };
  auto zz = [](int64_t v) {
    return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  };
  constexpr int64_t BLOCK = 128, MINIS = 4, PER = BLOCK / MINIS;
  put(BLOCK);
  put(MINIS);
  put(values.size());
  put(values.empty() ? 0 : zz(values[0]));
  // E.g. 300 values give blocks starting at 1, 129 and 257 with 128, 128 and 43 deltas.
  for (size_t start = 1; start < values.size(); start += BLOCK) {
    const size_t n = std::min<size_t>(BLOCK, values.size() - start);
    std::vector<uint64_t> d(n);
    for (size_t i = 0; i < n; ++i) {
      // Deltas are taken in uint64_t so that they wrap instead of overflowing.
      d[i] = static_cast<uint64_t>(values[start + i]) -
             static_cast<uint64_t>(values[start + i - 1]);
    }
    int64_t min = static_cast<int64_t>(d[0]);
    for (uint64_t x : d) min = std::min(min, static_cast<int64_t>(x));
    put(zz(min));
    uint8_t widths[MINIS] = {};
    for (int m = 0; m < MINIS; ++m) {
      for (size_t i = m * PER; i < std::min<size_t>(n, (m + 1) * PER); ++i) {
        const uint64_t v = d[i] - static_cast<uint64_t>(min);
        // w is the bit length of the offset from min; e.g. 5 needs 3 bits.
        int w = 0;
        while (w < 64 && (v >> w) != 0) ++w;
        widths[m] = static_cast<uint8_t>(std::max<int>(widths[m], w));
      }
    }
    out.insert(out.end(), widths, widths + MINIS);
    for (int m = 0; m < MINIS && static_cast<size_t>(m * PER) < n; ++m) {
      // 32 offsets of w bits fill exactly 4*w bytes; slots past n are packed as zero.
      std::vector<uint8_t> packed(PER * widths[m] / 8, 0);
      for (size_t k = 0; k < static_cast<size_t>(PER); ++k) {
        const size_t i = m * PER + k;
        const uint64_t v = i < n ? d[i] - static_cast<uint64_t>(min) : 0;
        for (int b = 0; b < widths[m]; ++b) {
          if ((v >> b) & 1) {
            const size_t bit = k * widths[m] + b;
            // Bits are laid out lowest first from each value's bit position, the order read_bits
            // reads them in.
            packed[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
          }
        }
      }
      out.insert(out.end(), packed.begin(), packed.end());
    }
  }
  return out;
}

}  // namespace kestrano::parquet
