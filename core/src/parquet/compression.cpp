/*
 * Decompresses Parquet pages for each supported codec, requiring the output to have exactly the
 * page's declared uncompressed size, and compresses buffers with the same codecs. decompress
 * refuses sizes outside 0..INT32_MAX before dispatching. Snappy data is validated before the
 * output is allocated, streaming codecs grow their output step by step through grow, and LZ4 tries
 * Hadoop framing, then a raw block, then the LZ4 frame format. Size or data mismatches are
 * reported through corrupt with the codec's name. compress writes LZ4 with an 8-byte Hadoop size
 * header and LZ4_RAW as a bare block.
 */
#include "parquet/compression.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lz4.h>
#include <lz4frame.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace kestrano::parquet {

using arrow::Error;
using arrow::Status;

namespace {

Status corrupt(Codec codec, const char* what) {
  return Error::io(std::string("corrupt ") + codec_name(codec) + " page: " + what);
}

// Streaming codecs grow the output as they go (up to one byte past the
// declared size, to see an overlong stream) so that a page claiming a huge
// size costs only what it really holds.
void grow(std::vector<uint8_t>& out, size_t used, size_t limit) {
  // The buffer doubles, starting from 64 KiB, but never grows past limit; with limit 100001 and
  // 65536 bytes used, it grows to 100001 rather than 131072.
  const size_t next = std::min(limit, std::max<size_t>(used * 2, 64 * 1024));
  out.resize(next);
}

Status gzip(std::span<const uint8_t> in, size_t size, std::vector<uint8_t>& out) {
  z_stream z{};
  // Window bits 15 + 32 let inflate detect a zlib or gzip header automatically.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return Error::io("zlib initialisation failed");
  z.next_in = const_cast<Bytef*>(in.data());
  // avail_in is a 32-bit field, so the input length is capped to fit it.
  z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
  size_t used = 0;
  int rc = Z_OK;
  out.clear();
  while (true) {
    if (used == out.size()) {
      // Output tops out at size + 1 bytes; filling that extra byte means the stream is longer than
      // declared, so the loop stops and the size check below fails.
      if (out.size() > size) break;
      grow(out, used, size + 1);
    }
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(out.size() - used);
    rc = inflate(&z, Z_NO_FLUSH);
    used = out.size() - z.avail_out;
    if (rc == Z_STREAM_END) {
      // Concatenated gzip members continue the output.
      if (z.avail_in > 0 && used < size) {
        if (inflateReset(&z) != Z_OK) break;
        continue;
      }
      break;
    }
    // Z_BUF_ERROR only means no progress was made this round; with input left, the loop makes more
    // room, and with none left, the stream is truncated.
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  // Success needs both a finished stream and exactly size bytes of output.
  if (rc != Z_STREAM_END || used != size) return corrupt(Codec::Gzip, "size or data mismatch");
  out.resize(used);
  return arrow::ok_status();
}

Status zstd(std::span<const uint8_t> in, size_t size, std::vector<uint8_t>& out) {
  ZSTD_DStream* d = ZSTD_createDStream();
  if (d == nullptr) return Error::io("zstd initialisation failed");
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  size_t used = 0;
  size_t rc = 1;
  out.clear();
  bool bad = false;
  while (ib.pos < ib.size) {
    if (used == out.size()) {
      if (out.size() > size) {
        bad = true;  // more output than declared
        break;
      }
      grow(out, used, size + 1);
    }
    ZSTD_outBuffer ob{out.data(), out.size(), used};
    rc = ZSTD_decompressStream(d, &ob, &ib);
    used = ob.pos;
    if (ZSTD_isError(rc)) {
      bad = true;
      break;
    }
    // A nonzero rc means the decoder expects more input, but none is left while output room
    // remains, so no more data can arrive.
    if (rc != 0 && ib.pos == ib.size && ob.pos < ob.size) {
      bad = true;  // truncated frame
      break;
    }
  }
  // Flush what remains buffered inside the decoder.
  while (!bad && rc != 0 && used < size) {
    if (used == out.size()) grow(out, used, size + 1);
    ZSTD_outBuffer ob{out.data(), out.size(), used};
    const size_t before = used;
    rc = ZSTD_decompressStream(d, &ob, &ib);
    used = ob.pos;
    // A call that yields no new bytes counts as failure, so this loop cannot spin forever.
    if (ZSTD_isError(rc) || used == before) bad = true;
  }
  ZSTD_freeDStream(d);
  if (bad || rc != 0 || used != size) return corrupt(Codec::Zstd, "size or data mismatch");
  out.resize(used);
  return arrow::ok_status();
}

Status brotli(std::span<const uint8_t> in, size_t size, std::vector<uint8_t>& out) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (s == nullptr) return Error::io("brotli initialisation failed");
  size_t avail_in = in.size();
  const uint8_t* next_in = in.data();
  size_t used = 0;
  out.clear();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The loop runs only while the decoder asks for more output; success, error or a need for more
  // input ends it, and the result is judged below.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (used == out.size()) {
      if (out.size() > size) break;
      grow(out, used, size + 1);
    }
    size_t avail_out = out.size() - used;
    uint8_t* next_out = out.data() + used;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    used = out.size() - avail_out;
  }
  BrotliDecoderDestroyInstance(s);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || used != size)
    return corrupt(Codec::Brotli, "size or data mismatch");
  out.resize(used);
  return arrow::ok_status();
}

// LZ4 block output is bounded by 255 bytes per input byte.
bool lz4_size_plausible(size_t in, size_t size) { return size <= in * 255 + 16; }

bool lz4_block(std::span<const uint8_t> in, uint8_t* out, size_t size) {
  // Sizes that do not fit the library's int arguments are refused, as are those over the
  // plausibility bound, such as more than 2566 bytes claimed from 10 input bytes.
  if (in.size() > INT32_MAX || size > INT32_MAX || !lz4_size_plausible(in.size(), size))
    return false;
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()),
                                    reinterpret_cast<char*>(out), static_cast<int>(in.size()),
                                    static_cast<int>(size));
  // The block must decode to exactly size bytes.
  return n >= 0 && static_cast<size_t>(n) == size;
}

uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Hadoop framing: blocks of (u32 BE uncompressed size, u32 BE compressed
// size, LZ4 block), repeated until the input ends.
bool lz4_hadoop(std::span<const uint8_t> in, uint8_t* out, size_t size) {
  size_t pos = 0, produced = 0;
  while (pos < in.size()) {
    if (in.size() - pos < 8) return false;
    const uint32_t raw = load_be32(in.data() + pos), comp = load_be32(in.data() + pos + 4);
    pos += 8;
    // Each block must lie within the input and fit the output still free; size - produced cannot
    // wrap, since produced never exceeds size.
    if (comp > in.size() - pos || raw > size - produced) return false;
    if (!lz4_block(in.subspan(pos, comp), out + produced, raw)) return false;
    pos += comp;
    produced += raw;
  }
  // An empty input leaves produced at 0, so it succeeds only when size is 0.
  return produced == size;
}

bool lz4_frame(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t size) {
  LZ4F_dctx* ctx = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) return false;
  size_t in_pos = 0, used = 0, rc = 1;
  bool ok = true;
  // Decodes into the already-sized out, stopping when the frame reports completion (rc 0) or the
  // input runs out.
  while (in_pos < in.size() && rc != 0) {
    size_t src = in.size() - in_pos, dst = size - used;
    rc = LZ4F_decompress(ctx, out.data() + used, &dst, in.data() + in_pos, &src, nullptr);
    // A call that neither consumes input nor produces output counts as failure, so the loop cannot
    // run forever.
    if (LZ4F_isError(rc) || (src == 0 && dst == 0)) {
      ok = false;
      break;
    }
    in_pos += src;
    used += dst;
  }
  LZ4F_freeDecompressionContext(ctx);
  return ok && rc == 0 && used == size;
}

}  // namespace

const char* codec_name(Codec codec) {
  switch (codec) {
    case Codec::Uncompressed: return "UNCOMPRESSED";
    case Codec::Snappy: return "SNAPPY";
    case Codec::Gzip: return "GZIP";
    case Codec::Lzo: return "LZO";
    case Codec::Brotli: return "BROTLI";
    case Codec::Lz4: return "LZ4";
    case Codec::Zstd: return "ZSTD";
    case Codec::Lz4Raw: return "LZ4_RAW";
  }
  // Reached only for values outside the listed enumerators.
  return "unknown codec";
}

Status decompress(Codec codec, std::span<const uint8_t> in, int64_t uncompressed_size,
                  std::vector<uint8_t>& out) {
  // Refusing sizes over INT32_MAX up front bounds every allocation made below.
  if (uncompressed_size < 0 || uncompressed_size > INT32_MAX)
    return Error::io("page size out of range");
  const auto size = static_cast<size_t>(uncompressed_size);
  switch (codec) {
    case Codec::Uncompressed:
      // Uncompressed page bodies must already be exactly the declared size.
      if (in.size() != size) return corrupt(codec, "sizes differ");
      out.assign(in.begin(), in.end());
      return arrow::ok_status();
    case Codec::Snappy: {
      size_t n = 0;
      const auto* src = reinterpret_cast<const char*>(in.data());
      // Snappy's own header gives the uncompressed length, which must equal the declared size
      // before anything is allocated.
      if (snappy_uncompressed_length(src, in.size(), &n) != SNAPPY_OK || n != size) {
        return corrupt(codec, "size mismatch");
      }
      // Validation walks the data without writing, so the allocation below
      // only happens for data that really expands to the declared size.
      if (snappy_validate_compressed_buffer(src, in.size()) != SNAPPY_OK)
        return corrupt(codec, "invalid data");
      out.resize(size);
      if (snappy_uncompress(src, in.size(), reinterpret_cast<char*>(out.data()), &n) != SNAPPY_OK ||
          n != size) {
        return corrupt(codec, "invalid data");
      }
      return arrow::ok_status();
    }
    case Codec::Gzip: return gzip(in, size, out);
    case Codec::Zstd: return zstd(in, size, out);
    case Codec::Brotli: return brotli(in, size, out);
    case Codec::Lz4Raw:
      if (!lz4_size_plausible(in.size(), size)) return corrupt(codec, "size mismatch");
      out.resize(size);
      if (!lz4_block(in, out.data(), size)) return corrupt(codec, "size or data mismatch");
      return arrow::ok_status();
    case Codec::Lz4:
      if (!lz4_size_plausible(in.size(), size)) return corrupt(codec, "size mismatch");
      out.resize(size);
      // The attempts run in order: Hadoop framing, then a bare block, then an LZ4 frame. All three
      // write into the same out, so a later attempt overwrites whatever an earlier failed one left
      // there.
      if (lz4_hadoop(in, out.data(), size) || lz4_block(in, out.data(), size) ||
          lz4_frame(in, out, size)) {
        return arrow::ok_status();
      }
      return corrupt(codec, "neither Hadoop-framed nor raw LZ4 data");
    default: return Error::io(std::string("unsupported compression codec ") + codec_name(codec));
  }
}

arrow::Result<std::vector<uint8_t>> compress(Codec codec, std::span<const uint8_t> in) {
  std::vector<uint8_t> out;
  switch (codec) {
    case Codec::Uncompressed: out.assign(in.begin(), in.end()); return out;
    case Codec::Snappy: {
      size_t n = snappy_max_compressed_length(in.size());
      out.resize(n);
      if (snappy_compress(reinterpret_cast<const char*>(in.data()), in.size(),
                          reinterpret_cast<char*>(out.data()), &n) != SNAPPY_OK) {
        return Error::io("snappy compression failed");
      }
      out.resize(n);
      return out;
    }
    case Codec::Gzip: {
      z_stream z{};
      if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Error::io("zlib failed");
      // Window bits 15 + 16 make deflate write a gzip wrapper, and a single Z_FINISH call must end
      // the stream in a buffer of deflateBound plus 32 bytes, or compression fails.
      out.resize(deflateBound(&z, in.size()) + 32);
      z.next_in = const_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&z, Z_FINISH);
      out.resize(out.size() - z.avail_out);
      deflateEnd(&z);
      if (rc != Z_STREAM_END) return Error::io("gzip compression failed");
      return out;
    }
    case Codec::Zstd: {
      out.resize(ZSTD_compressBound(in.size()));
      const size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
      if (ZSTD_isError(n)) return Error::io("zstd compression failed");
      out.resize(n);
      return out;
    }
    case Codec::Brotli: {
      size_t n = BrotliEncoderMaxCompressedSize(in.size());
      // When the bound comes back as 0, the input size plus 1024 bytes is used instead.
      if (n == 0) n = in.size() + 1024;
      out.resize(n);
      if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                 in.data(), &n, out.data())) {
        return Error::io("brotli compression failed");
      }
      out.resize(n);
      return out;
    }
    case Codec::Lz4Raw:
    case Codec::Lz4: {
      const int bound = LZ4_compressBound(static_cast<int>(in.size()));
      // LZ4 output gets an 8-byte header, forming one Hadoop-framed block; LZ4_RAW gets only the
      // bare block.
      const size_t header = codec == Codec::Lz4 ? 8 : 0;
      out.resize(header + bound);
      const int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                         reinterpret_cast<char*>(out.data() + header),
                                         static_cast<int>(in.size()), bound);
      // A result of 0 or less is an error only for non-empty input.
      if (n <= 0 && !in.empty()) return Error::io("lz4 compression failed");
      out.resize(header + n);
      if (codec == Codec::Lz4) {
        const uint32_t sizes[2] = {static_cast<uint32_t>(in.size()), static_cast<uint32_t>(n)};
        for (int k = 0; k < 2; ++k) {
          // Both sizes are written big-endian, the uncompressed size in bytes 0 to 3 and the
          // compressed size in bytes 4 to 7, matching what lz4_hadoop reads back.
          for (int b = 0; b < 4; ++b)
            out[4 * k + b] = static_cast<uint8_t>(sizes[k] >> (24 - 8 * b));
        }
      }
      return out;
    }
    default: return Error::io(std::string("unsupported compression codec ") + codec_name(codec));
  }
}

}  // namespace kestrano::parquet
