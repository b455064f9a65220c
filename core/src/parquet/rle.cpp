/*
 * Implements the hybrid decoder and encoder declared in the header. RleDecoder::get pulls values
 * across runs, calling next_run whenever the current run is used up. next_run reads a varint
 * header and either records one repeated value or points into the packed bytes. Bit-packed values
 * are then read one 8-value group at a time through unpack_bits. rle_encode writes RLE runs for
 * long repeats and bit-packed groups for everything else.
 */
#include "parquet/rle.h"

#include <algorithm>
#include <cstring>

namespace kestrano::parquet {

using arrow::Error;

// Value i starts at bit i * bit_width, counting from the low bit of each byte. For example, at
// width 3 value 3 starts at bit 9, so it is byte 1 with shift 1 and needs (1 + 3 + 7) >> 3 = 1
// byte.
void unpack_bits(const uint8_t* in, int bit_width, uint32_t* out, int64_t n) {
  // Width 0 carries no bits, so every value is zero and `in` is never read.
  if (bit_width == 0) {
    std::fill(out, out + n, 0u);
    return;
  }
  // The mask is built in 64 bits so that width 32 gives 2^32 - 1 without shifting a 32-bit one by
  // 32.
  const uint64_t mask = (uint64_t{1} << bit_width) - 1;
  uint64_t bit = 0;
  for (int64_t i = 0; i < n; ++i, bit += bit_width) {
    const uint64_t byte = bit >> 3;
    const int shift = static_cast<int>(bit & 7);
    // A value spans at most 5 bytes (32 bits + 7 bits of shift).
    uint64_t w = 0;
    const int need = (shift + bit_width + 7) >> 3;
    for (int k = 0; k < need; ++k) w |= static_cast<uint64_t>(in[byte + k]) << (8 * k);
    out[i] = static_cast<uint32_t>((w >> shift) & mask);
  }
}

// Reads one ULEB128 header; its low bit selects bit-packed (1) or RLE (0), and the rest is the
// group count or repeat count.
arrow::Status RleDecoder::next_run() {
  // Header varint.
  uint64_t h = 0;
  int shift = 0;
  while (true) {
    if (pos_ >= data_.size()) return Error::io("truncated RLE run header");
    const uint8_t b = data_[pos_++];
    h |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) break;
    shift += 7;
    // The header may hold at most six bytes (shifts 0 to 35). A seventh continuation byte is
    // refused.
    if (shift > 35) return Error::io("RLE run header too long");
  }
  if (h & 1) {
    const uint64_t groups = h >> 1;
    // Eight values of w bits fill exactly w bytes, so a run of g groups takes g * w bytes.
    const uint64_t bytes = groups * static_cast<uint64_t>(bit_width_);  // 8 values per group
    const size_t avail = data_.size() - pos_;
    rle_ = false;
    packed_ = data_.data() + pos_;
    packed_index_ = 0;
    if (bytes > avail) {
      // Writers may cut the last group short: keep the values that are there.
      run_left_ = bit_width_ == 0 ? static_cast<int64_t>(groups * 8)
                                  : static_cast<int64_t>(avail * 8 / bit_width_);
      pos_ = data_.size();
    } else {
      run_left_ = static_cast<int64_t>(groups * 8);
      pos_ += bytes;
    }
    if (run_left_ == 0) return Error::io("empty bit-packed run");
  } else {
    const uint64_t count = h >> 1;
    if (count == 0) return Error::io("empty RLE run");
    // The repeated value is stored little-endian in ceil(bit_width / 8) bytes, which is zero bytes
    // for width 0 (value 0).
    const int nbytes = (bit_width_ + 7) / 8;
    if (data_.size() - pos_ < static_cast<size_t>(nbytes))
      return Error::io("truncated RLE run value");
    uint32_t v = 0;
    for (int k = 0; k < nbytes; ++k) v |= static_cast<uint32_t>(data_[pos_ + k]) << (8 * k);
    pos_ += nbytes;
    // For width 32 the shift would be undefined and every value fits, so the check is skipped.
    if (bit_width_ < 32 && (v >> bit_width_) != 0)
      return Error::io("RLE run value wider than its bit width");
    rle_ = true;
    value_ = v;
    run_left_ = static_cast<int64_t>(std::min<uint64_t>(count, INT64_MAX));
  }
  return arrow::ok_status();
}

// Returns early with a short count only when the current run is used up and no bytes remain. A
// corrupt header returns its error, even if some values were already written.
arrow::Result<int64_t> RleDecoder::get(uint32_t* out, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    if (run_left_ == 0) {
      if (pos_ >= data_.size()) break;
      auto st = next_run();
      if (!st.ok()) return st.take_error();
    }
    const int64_t k = std::min(run_left_, n - done);
    if (rle_) {
      std::fill(out + done, out + done + k, value_);
    } else {
      // Unpack from the group containing packed_index_.
      const int64_t start = packed_index_;
      if (bit_width_ == 0) {
        std::fill(out + done, out + done + k, 0u);
      } else {
        // Values are bit-aligned: unpack starting at a byte boundary of a
        // multiple of 8 values, then drop the leading ones.
        const int64_t group = start / 8;
        const int64_t skip = start % 8;
        const uint8_t* p = packed_ + group * bit_width_;
        int64_t left = k, o = done, s = skip;
        uint32_t tmp[8];
        while (left > 0) {
          const int64_t take = std::min<int64_t>(8 - s, left);
          // Unpacks s + take values, at most 8, from the group start into tmp, then copies the
          // wanted tail.
          unpack_bits(p, bit_width_, tmp, s + take);
          std::memcpy(out + o, tmp + s, take * sizeof(uint32_t));
          o += take;
          left -= take;
          s = 0;
          p += bit_width_;
        }
      }
      packed_index_ += k;
    }
    run_left_ -= k;
    done += k;
  }
  return done;
}

namespace {

// ULEB128: seven bits per byte, low bits first, and the high bit is set on every byte except the
// last.
void put_varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Always emits bit_width bytes: positions past n are padded with zeros so the group stays whole.
// Each value must be below 2^bit_width, or its high bits leak into the next value.
void pack_group(std::vector<uint8_t>& out, const uint8_t* v, int64_t n, int bit_width) {
  uint64_t acc = 0;
  int bits = 0;
  for (int64_t i = 0; i < 8; ++i) {
    acc |= static_cast<uint64_t>(i < n ? v[i] : 0) << bits;
    bits += bit_width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
}

}  // namespace

// Empty input gives empty output. A run of 1000 ones at width 1 becomes one RLE run: a two-byte
// varint for 2000, then one value byte.
std::vector<uint8_t> rle_encode(std::span<const uint8_t> values, int bit_width) {
  std::vector<uint8_t> out;
  const int64_t n = static_cast<int64_t>(values.size());
  const int value_bytes = (bit_width + 7) / 8;
  int64_t i = 0;
  auto run_at = [&](int64_t at) {
    int64_t j = at;
    while (j < n && values[j] == values[at]) ++j;
    return j - at;
  };
  while (i < n) {
    const int64_t run = run_at(i);
    // A shorter run still becomes an RLE run when it reaches the end of the input, so a tail of
    // one value is never padded.
    if (run >= 16 || run == n - i) {
      put_varint(out, static_cast<uint64_t>(run) << 1);
      // Values are single bytes, so only the first value byte can be nonzero. Wider widths get
      // zero high bytes.
      for (int k = 0; k < value_bytes; ++k) out.push_back(k == 0 ? values[i] : 0);
      i += run;
      continue;
    }
    // Bit-packed groups of 8 until a long run starts on a group boundary.
    int64_t j = i;
    while (j < n) {
      // A partial last group is padded by pack_group. A decoder then yields up to seven extra
      // zeros, and only a known value count trims them.
      j += std::min<int64_t>(8, n - j);
      // Runs are only checked at group boundaries, so a long run starting mid-group stays
      // bit-packed until the next boundary.
      if (j < n && run_at(j) >= 16) break;
    }
    const int64_t groups = (j - i + 7) / 8;
    put_varint(out, static_cast<uint64_t>(groups) << 1 | 1);
    for (int64_t g = 0; g < groups; ++g) {
      const int64_t at = i + g * 8;
      pack_group(out, values.data() + at, std::min<int64_t>(8, j - at), bit_width);
    }
    i = j;
  }
  return out;
}

}  // namespace kestrano::parquet
