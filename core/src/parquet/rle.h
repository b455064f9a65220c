// Parquet's RLE/bit-packed hybrid encoding (definition levels, dictionary
// indices, RLE booleans): a streaming decoder that checks every run against
// its input, and the encoder the writer uses for definition levels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "arrow/result.h"

namespace kestrano::parquet {

// Unpacks `n` values of `bit_width` bits (0..32), LSB first, from `in`
// (which must hold at least ceil(n * bit_width / 8) bytes).
void unpack_bits(const uint8_t* in, int bit_width, uint32_t* out, int64_t n);

class RleDecoder {
 public:
  RleDecoder() = default;
  // `bit_width` 0..32; values are read from `data` only.
  RleDecoder(std::span<const uint8_t> data, int bit_width) : data_(data), bit_width_(bit_width) {}

  // Reads up to `n` values into `out`; returns how many were read (fewer at
  // the end of the data) or an error for a corrupt run.
  arrow::Result<int64_t> get(uint32_t* out, int64_t n);

 private:
  arrow::Status next_run();

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  int bit_width_ = 0;
  // The current run: an RLE run repeats `value_`; a bit-packed run reads
  // from `packed_` starting at value `packed_index_`.
  int64_t run_left_ = 0;
  bool rle_ = true;
  uint32_t value_ = 0;
  const uint8_t* packed_ = nullptr;
  int64_t packed_index_ = 0;
};

// Encodes `values` (each < 2^bit_width) as the hybrid, without a length
// prefix. Long runs of one value become RLE runs, the rest bit-packed groups.
std::vector<uint8_t> rle_encode(std::span<const uint8_t> values, int bit_width);

}  // namespace kestrano::parquet
