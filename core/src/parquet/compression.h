// Page compression codecs: UNCOMPRESSED, SNAPPY, GZIP, ZSTD, LZ4_RAW, LZ4
// (Hadoop framing, falling back to a raw LZ4 block or an LZ4 frame written by
// older writers) and BROTLI, over Debian's shared libraries. Decompression
// produces exactly the size the page header declares, or an error.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "arrow/result.h"
#include "parquet/metadata.h"

namespace kestrano::parquet {

// Decompresses `in` into `out` (resized to `uncompressed_size`).
arrow::Status decompress(Codec codec, std::span<const uint8_t> in, int64_t uncompressed_size,
                         std::vector<uint8_t>& out);

// Compresses `in` with `codec` (the writer uses SNAPPY; the others exist for
// tests and for completeness).
arrow::Result<std::vector<uint8_t>> compress(Codec codec, std::span<const uint8_t> in);

const char* codec_name(Codec codec);

}  // namespace kestrano::parquet
