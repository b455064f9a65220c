// Value decoders for one data page: PLAIN, dictionary indices, RLE booleans,
// DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY and
// BYTE_STREAM_SPLIT. Each reads physical values in order from the page's
// value bytes: fixed-width values as raw little-endian bytes (booleans one
// byte each), byte arrays one by one into a sink. Every read is bounds-checked.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/result.h"
#include "parquet/metadata.h"

namespace kestrano::parquet {

// Receives decoded byte-array values; it must copy them before returning.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void append(std::string_view value) = 0;
};

// A decoded dictionary page: fixed-width values back to back, or byte arrays
// as views into `storage`.
struct Dictionary {
  int32_t width = 0;  // bytes per fixed-width value; 0 for byte arrays
  int64_t size = 0;
  std::vector<uint8_t> fixed;
  std::vector<std::string_view> views;
  std::vector<uint8_t> storage;
};

class ValueDecoder {
 public:
  virtual ~ValueDecoder() = default;
  // Fixed-width physical types: `n` values of the column's width to `out`.
  virtual arrow::Status fixed(int64_t n, uint8_t* out) = 0;
  // BYTE_ARRAY (and FIXED_LEN_BYTE_ARRAY where the encoding yields arrays).
  virtual arrow::Status bytes(int64_t n, ByteSink& sink) = 0;
};

// The width in bytes of a fixed-width physical type (BOOLEAN counts one byte
// per decoded value); 0 for BYTE_ARRAY.
int32_t physical_width(PhysicalType type, int32_t type_length);

// Makes the decoder for `encoding` over `data` (the page's value bytes).
// `num_values` is the number of non-null values the page holds (an upper
// bound for PLAIN-like encodings); `dictionary` is required for the
// dictionary encodings.
arrow::Result<std::unique_ptr<ValueDecoder>> make_decoder(Encoding encoding, PhysicalType type,
                                                          int32_t type_length,
                                                          std::span<const uint8_t> data,
                                                          int64_t num_values,
                                                          const Dictionary* dictionary);

// Decodes a PLAIN dictionary page holding `n` values.
arrow::Result<std::shared_ptr<Dictionary>> decode_dictionary(PhysicalType type, int32_t type_length,
                                                             std::span<const uint8_t> data,
                                                             int64_t n);

}  // namespace kestrano::parquet
