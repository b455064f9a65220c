// DELTA_BINARY_PACKED, the integer encoding under DELTA_LENGTH_BYTE_ARRAY and
// DELTA_BYTE_ARRAY: a streaming decoder (values are produced block by block,
// never all at once) and a skipper that finds where an encoded run ends.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "arrow/result.h"

namespace kestrano::parquet {

class DeltaBinaryPackedDecoder {
 public:
  DeltaBinaryPackedDecoder() = default;
  explicit DeltaBinaryPackedDecoder(std::span<const uint8_t> data) : data_(data) {}

  // Reads the header; must be called first.
  arrow::Status init();
  // The total value count the header declares.
  int64_t total() const { return total_; }
  // Values not yet read.
  int64_t remaining() const { return total_ - produced_; }
  // Reads `n` values (n <= remaining()); 64-bit wrapping arithmetic, so
  // INT32 columns take the low 32 bits.
  arrow::Status get(int64_t* out, int64_t n);
  // Walks the remaining blocks without decoding them and returns the byte
  // position just past the encoded data.
  arrow::Result<size_t> end_position();

 private:
  arrow::Status read_block();
  arrow::Status varint(uint64_t& v);

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  int64_t block_size_ = 0, miniblocks_ = 0, per_mini_ = 0;
  int64_t total_ = 0, produced_ = 0;
  uint64_t last_ = 0;
  bool first_pending_ = true;
  std::vector<int64_t> block_;  // decoded values of the current block
  size_t block_pos_ = 0;
};

// Encodes int64 values as DELTA_BINARY_PACKED (block 128, 4 miniblocks).
std::vector<uint8_t> delta_binary_packed_encode(std::span<const int64_t> values);

}  // namespace kestrano::parquet
