/*
 * Walks one column chunk's pages in order. next_page consumes page headers from pos_, keeps at
 * most one dictionary, decompresses v1 or v2 data pages, and sets up a definition-level decoder
 * and a value decoder for the page. read_into fills a Buffers in steps of at most STEP rows: first
 * validity bits, then values converted according to the column's conversion, pulling in a new page
 * whenever page_left_ reaches zero. read wraps those buffers in an ArrayData that owns them. Page
 * state persists between read calls, so successive reads continue where the last one stopped.
 */
#include "parquet/column_reader.h"

#include <algorithm>
#include <cstring>

#include "parquet/compression.h"

namespace kestrano::parquet {

using arrow::Error;
using arrow::Result;
using arrow::Status;

namespace {

// Rows handled per inner step, bounding scratch space whatever a page claims.
constexpr int64_t STEP = 64 * 1024;
// Bytes a Utf8/Binary array may hold (int32 offsets), and a large one.
constexpr uint64_t MAX_DATA = INT32_MAX;
// 2^34 bytes is the cap used for columns with 8-byte offsets.
constexpr uint64_t MAX_LARGE_DATA = uint64_t{1} << 34;

uint32_t load_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Sign- or zero-extends a big-endian two's complement integer of `n` bytes
// into `w` little-endian bytes.
bool be_to_le(const uint8_t* in, size_t n, uint8_t* out, int32_t w) {
  // The sign is taken from the first input byte; for example, 0xFF 0xFF 0x80 with w = 2 passes,
  // because its extra leading byte is 0xFF, and becomes 0x80 0xFF.
  if (n > static_cast<size_t>(w)) {
    // Leading bytes beyond the width must be pure sign extension.
    const uint8_t sign = (n > 0 && (in[0] & 0x80)) ? 0xff : 0x00;
    for (size_t i = 0; i < n - w; ++i) {
      if (in[i] != sign) return false;
    }
    in += n - w;
    n = w;
  }
  const uint8_t fill = (n > 0 && (in[0] & 0x80)) ? 0xff : 0x00;
  // Bytes are reversed into little-endian order, and positions past n take the fill, so an empty
  // input writes w zero bytes.
  for (int32_t i = 0; i < w; ++i) out[i] = static_cast<size_t>(i) < n ? in[n - 1 - i] : fill;
  return true;
}

// The Arrow buffers of one array under construction, held by shared_ptr so that the finished
// ArrayData can own them.
struct Buffers {
  std::vector<uint8_t> validity;
  std::vector<uint8_t> values;
  std::vector<uint8_t> offsets;
};

void set_bit(std::vector<uint8_t>& bits, int64_t i, bool v) {
  // This only sets bits; a false value reads back as 0 only because callers zero-fill new bytes
  // with resize(…, 0).
  if (v) bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
}

}  // namespace

// length and null_count grow with every step, and data_bytes is the running end offset for Bytes
// columns, carried into each step's offsets.
struct ColumnChunkReader::Output {
  std::shared_ptr<Buffers> b = std::make_shared<Buffers>();
  int64_t length = 0;
  int64_t null_count = 0;
  uint64_t data_bytes = 0;  // Bytes columns
};

ColumnChunkReader::ColumnChunkReader(const RootColumn& column, Codec codec,
                                     std::vector<uint8_t> chunk)
    : column_(column), codec_(codec), chunk_(std::move(chunk)) {}

// Loops until a page with values is ready. Dictionary pages are decoded and stored, and index
// pages, unknown pages and pages with zero values are skipped. Reaching the end of the chunk first
// is an error.
Status ColumnChunkReader::next_page() {
  // The old value decoder was built over a span of page_ or chunk_, and page_ is rewritten below.
  values_.reset();
  while (true) {
    if (pos_ >= chunk_.size()) return Error::io("column chunk ends before its rows");
    size_t header_size = 0;
    auto h = parse_page_header(std::span<const uint8_t>(chunk_).subspan(pos_), header_size);
    if (!h.ok()) return h.take_error();
    pos_ += header_size;
    // The size is checked against what remains after the header; a negative size becomes huge
    // after the cast and is rejected too.
    if (static_cast<size_t>(h->compressed_page_size) > chunk_.size() - pos_) {
      return Error::io("page extends past its column chunk");
    }
    const std::span<const uint8_t> body(chunk_.data() + pos_, h->compressed_page_size);
    pos_ += h->compressed_page_size;

    if (h->type == PageType::DictionaryPage) {
      if (!h->dictionary_page) return Error::io("dictionary page without its header");
      if (dictionary_) return Error::io("second dictionary page in a column chunk");
      const auto enc = h->dictionary_page->encoding;
      if (enc != Encoding::Plain && enc != Encoding::PlainDictionary) {
        return Error::io("dictionary page of an unsupported encoding");
      }
      std::vector<uint8_t> raw;
      auto st = decompress(codec_, body, h->uncompressed_page_size, raw);
      if (!st.ok()) return st;
      auto d = decode_dictionary(column_.physical, column_.type_length, raw,
                                 h->dictionary_page->num_values);
      if (!d.ok()) return d.take_error();
      // The dictionary stays in place for all later data pages of the chunk.
      dictionary_ = std::move(*d);
      continue;
    }

    std::span<const uint8_t> levels, values;
    Encoding encoding;
    int64_t num_values;
    if (h->type == PageType::DataPage) {
      if (!h->data_page) return Error::io("data page without its header");
      const auto& dp = *h->data_page;
      page_.clear();
      auto st = decompress(codec_, body, h->uncompressed_page_size, page_);
      if (!st.ok()) return st;
      std::span<const uint8_t> rest(page_);
      // In a v1 page, the definition levels come first inside the decompressed data, preceded by
      // their 4-byte little-endian length; for example, a length of 10 puts the values at byte 14.
      if (column_.optional) {
        if (dp.definition_level_encoding != Encoding::Rle) {
          return Error::io("unsupported definition level encoding");
        }
        if (rest.size() < 4) return Error::io("data page too short for its definition levels");
        const uint32_t len = load_u32(rest.data());
        // Comparing against rest.size() - 4 rather than len + 4 keeps a huge len from wrapping.
        if (len > rest.size() - 4) return Error::io("definition levels past the end of the page");
        levels = rest.subspan(4, len);
        rest = rest.subspan(4 + len);
      }
      values = rest;
      encoding = dp.encoding;
      num_values = dp.num_values;
    } else if (h->type == PageType::DataPageV2) {
      if (!h->data_page_v2) return Error::io("data page v2 without its header");
      const auto& dp = *h->data_page_v2;
      const int64_t rep = dp.repetition_levels_byte_length, def = dp.definition_levels_byte_length;
      if (rep < 0 || def < 0 || rep + def > static_cast<int64_t>(body.size()) ||
          rep + def > h->uncompressed_page_size) {
        return Error::io("data page v2 level lengths out of range");
      }
      levels = body.subspan(rep, def);
      const auto compressed = body.subspan(rep + def);
      const int64_t raw_size = h->uncompressed_page_size - rep - def;
      page_.clear();
      // A v2 page flagged as uncompressed, or a chunk with no codec, has its values read straight
      // from chunk_ without a copy.
      if (dp.is_compressed && codec_ != Codec::Uncompressed) {
        auto st = decompress(codec_, compressed, raw_size, page_);
        if (!st.ok()) return st;
        values = page_;
      } else {
        values = compressed;
      }
      // A required column ignores any definition levels the page carries.
      if (!column_.optional) levels = {};
      encoding = dp.encoding;
      num_values = dp.num_values;
    } else {
      continue;  // index pages and unknown page types carry no values
    }
    if (num_values < 0) return Error::io("negative value count in a data page");
    if (num_values == 0) continue;
    has_levels_ = column_.optional;
    // Levels are decoded with bit width 1, since a flat optional column has only levels 0 and 1.
    if (has_levels_) levels_ = RleDecoder(levels, 1);
    page_left_ = num_values;
    // A Null column never gets a value decoder; read_into fills its slots without reading any
    // values.
    if (column_.conversion != Conversion::Null) {
      auto d = make_decoder(encoding, column_.physical, column_.type_length, values, num_values,
                            dictionary_.get());
      if (!d.ok()) return d.take_error();
      values_ = std::move(*d);
    }
    return arrow::ok_status();
  }
}

// Appends n rows to out, which may already hold rows from earlier steps; any error returns at once
// and leaves out partly filled.
Status ColumnChunkReader::read_into(int64_t n, Output& out) {
  const RootColumn& c = column_;
  const int32_t phys_width = physical_width(c.physical, c.type_length);
  std::vector<uint32_t> level(std::min(n, STEP));
  std::vector<uint8_t> scratch;
  std::vector<uint8_t> converted;
  Buffers& b = *out.b;

  while (n > 0) {
    if (page_left_ == 0) {
      auto st = next_page();
      if (!st.ok()) return st;
    }
    // Each step is bounded by the rows still wanted, the slots left in the page and STEP; for
    // example, n = 100000 on a fresh 70000-value page takes 65536 rows, then 4464, then loads a
    // new page for the remaining 30000.
    const int64_t k = std::min({n, page_left_, STEP});
    const int64_t at = out.length;
    // Validity of the k slots.
    int64_t present = k;
    // Validity grows to cover this step's slots with zeroed new bytes, so set_bit only ever has to
    // turn bits on.
    b.validity.resize((at + k + 7) / 8, 0);
    if (has_levels_) {
      auto got = levels_.get(level.data(), k);
      if (!got.ok()) return got.take_error();
      if (*got < k) return Error::io("definition levels end before the page's values");
      present = 0;
      for (int64_t i = 0; i < k; ++i) {
        // Each level is 0 for null or 1 for present, so summing the levels counts the present
        // values.
        if (level[i] > 1) return Error::io("definition level out of range");
        present += level[i];
        set_bit(b.validity, at + i, level[i] != 0);
      }
    } else {
      for (int64_t i = 0; i < k; ++i) set_bit(b.validity, at + i, true);
    }
    const bool all = present == k;
    // When every slot is present, level is never consulted; this matters for required columns,
    // where level is never filled.
    auto valid = [&](int64_t i) { return all || level[i] != 0; };
    out.null_count += k - present;

    switch (c.conversion) {
      case Conversion::Null:
        out.null_count += present;  // a Null column holds nulls only
        // Zeroes the validity bytes from the one holding slot at up to the end; any earlier slots
        // sharing that byte are nulls as well.
        std::fill(b.validity.begin() + at / 8, b.validity.end(), 0);
        break;
      case Conversion::Boolean: {
        // Booleans decode into scratch at one byte per present value and are packed as bits only
        // at present slots, so null slots keep a 0 bit.
        scratch.resize(present);
        auto st = values_->fixed(present, scratch.data());
        if (!st.ok()) return st;
        b.values.resize((at + k + 7) / 8, 0);
        for (int64_t i = 0, j = 0; i < k; ++i) {
          if (valid(i)) set_bit(b.values, at + i, scratch[j++] != 0);
        }
        break;
      }
      case Conversion::Bytes: {
        // Collects each value's bytes into b.values and records its length. total starts at
        // data_bytes so the limit covers all steps. Once the limit is passed, bytes stop being
        // copied but lengths are still recorded.
        struct Sink final : ByteSink {
          std::vector<uint8_t>* data;
          std::vector<uint64_t> lengths;
          uint64_t total = 0, limit = 0;
          bool over = false;
          void append(std::string_view v) override {
            total += v.size();
            lengths.push_back(v.size());
            if (total > limit) {
              over = true;
              return;
            }
            data->insert(data->end(), v.begin(), v.end());
          }
        } sink;
        sink.data = &b.values;
        sink.total = out.data_bytes;
        sink.limit = c.offset_width == 8 ? MAX_LARGE_DATA : MAX_DATA;
        sink.lengths.reserve(present);
        auto st = values_->bytes(present, sink);
        if (!st.ok()) return st;
        if (sink.over) return Error::io("column data exceeds the size one array can hold");
        const size_t ow = c.offset_width;
        // The leading 0 offset is written once, before the first step, and slot i's end offset
        // lands at index at + i + 1.
        if (b.offsets.empty()) b.offsets.resize(ow, 0);
        b.offsets.resize((at + k + 1) * ow);
        uint64_t offset = out.data_bytes;
        // A null slot repeats the previous offset and so has zero length; for example, lengths 3
        // and 5 around one null, starting from 0, give offsets 0, 3, 3, 8.
        for (int64_t i = 0, j = 0; i < k; ++i) {
          if (valid(i)) offset += sink.lengths[j++];
          uint8_t* dst = b.offsets.data() + (at + i + 1) * ow;
          if (ow == 4) {
            const int32_t o = static_cast<int32_t>(offset);
            std::memcpy(dst, &o, 4);
          } else {
            const int64_t o = static_cast<int64_t>(offset);
            std::memcpy(dst, &o, 8);
          }
        }
        out.data_bytes = offset;
        break;
      }
      default: {
        // Fixed-width output: decode the present values, convert them, then
        // spread them over the slots.
        const int32_t w = c.out_width;
        // converted holds w bytes for each present value, packed without gaps.
        converted.resize(static_cast<size_t>(present) * w);
        // A byte-array decimal arrives as variable-length big-endian bytes, and each value is
        // sign-extended straight into its w-byte slot of converted.
        if (c.conversion == Conversion::DecimalBytes && c.physical == PhysicalType::ByteArray) {
          struct Sink final : ByteSink {
            uint8_t* out;
            int32_t w;
            bool bad = false;
            void append(std::string_view v) override {
              if (!be_to_le(reinterpret_cast<const uint8_t*>(v.data()), v.size(), out, w))
                bad = true;
              out += w;
            }
          } sink;
          sink.out = converted.data();
          sink.w = w;
          auto st = values_->bytes(present, sink);
          if (!st.ok()) return st;
          if (sink.bad) return Error::io("decimal value wider than its precision allows");
        } else {
          uint8_t* dst = converted.data();
          // Copy decodes straight into converted; every other conversion decodes into scratch at
          // the physical width and converts from there.
          if (c.conversion != Conversion::Copy) {
            scratch.resize(static_cast<size_t>(present) * phys_width);
            dst = scratch.data();
          }
          auto st = values_->fixed(present, dst);
          if (!st.ok()) return st;
          for (int64_t i = 0; i < present && c.conversion != Conversion::Copy; ++i) {
            const uint8_t* src = scratch.data() + i * phys_width;
            uint8_t* o = converted.data() + i * w;
            switch (c.conversion) {
              case Conversion::IntResize: {
                int64_t v;
                if (phys_width == 4) {
                  int32_t x;
                  std::memcpy(&x, src, 4);
                  // A 32-bit input is sign- or zero-extended according to out_signed before the
                  // low w bytes are kept; for example, a physical -1 read as unsigned becomes
                  // 4294967295.
                  v = c.out_signed ? static_cast<int64_t>(x)
                                   : static_cast<int64_t>(static_cast<uint32_t>(x));
                } else {
                  std::memcpy(&v, src, 8);
                }
                std::memcpy(o, &v, w);  // little-endian: the low bytes
                break;
              }
              case Conversion::Int96Nanos: {
                uint64_t nanos;
                uint32_t day;
                std::memcpy(&nanos, src, 8);
                std::memcpy(&day, src + 8, 4);
                // Day 2440588 maps to 0, and each later day adds 86,400,000,000,000 nanoseconds;
                // for example, day 2440589 with nanos 5 gives 86400000000005.
                const uint64_t v = (static_cast<uint64_t>(day) - 2440588u) * 86400000000000ull +
                                   nanos;
                std::memcpy(o, &v, 8);
                break;
              }
              case Conversion::DecimalInt: {
                int64_t v;
                if (phys_width == 4) {
                  int32_t x;
                  std::memcpy(&x, src, 4);
                  v = x;
                } else {
                  std::memcpy(&v, src, 8);
                }
                std::memcpy(o, &v, 8);
                // The bytes past the first eight take the sign, so -1 stays all 0xFF bytes at any
                // width.
                std::memset(o + 8, v < 0 ? 0xff : 0x00, w - 8);
                break;
              }
              case Conversion::DecimalBytes:
                // Fixed-length decimals are big-endian at the physical width and go through the
                // same width check as byte-array decimals.
                if (!be_to_le(src, phys_width, o, w))
                  return Error::io("decimal value wider than its precision allows");
                break;
              default: return Error::io("internal: unexpected conversion");
            }
          }
        }
        b.values.resize(static_cast<size_t>(at + k) * w);
        uint8_t* base = b.values.data() + static_cast<size_t>(at) * w;
        // With no nulls, the converted values are already in slot order and are copied in one
        // block.
        if (all) {
          if (!converted.empty()) std::memcpy(base, converted.data(), converted.size());
        } else {
          for (int64_t i = 0, j = 0; i < k; ++i) {
            if (valid(i)) {
              std::memcpy(base + i * w, converted.data() + j * w, w);
              ++j;
            } else {
              // Null slots get zeroed bytes instead of whatever the buffer held.
              std::memset(base + i * w, 0, w);
            }
          }
        }
      }
    }
    out.length += k;
    page_left_ -= k;
    n -= k;
  }
  return arrow::ok_status();
}

// Builds each array from fresh buffers; the reader's page position carries over, so successive
// calls return successive rows.
Result<arrow::ArrayPtr> ColumnChunkReader::read(int64_t n) {
  Output out;
  auto st = read_into(n, out);
  if (!st.ok()) return st.take_error();
  Buffers& b = *out.b;
  auto a = std::make_shared<arrow::ArrayData>();
  a->type = column_.field->type;
  a->length = out.length;
  a->null_count = out.null_count;
  // Buffers are never null pointers for non-empty arrays: an empty vector
  // gets one byte so that data() is valid.
  if (column_.conversion == Conversion::Bytes && b.offsets.empty())
    b.offsets.assign(column_.offset_width, 0);
  for (auto* v : {&b.validity, &b.values, &b.offsets}) {
    if (v->empty()) v->push_back(0);
  }
  // A Null column's array gets no buffers, and every slot counts as null.
  if (column_.conversion == Conversion::Null) {
    a->null_count = out.length;
  } else {
    // The validity buffer is omitted when no slot in the array is null.
    a->buffers.push_back(out.null_count == 0 ? nullptr : b.validity.data());
    if (column_.conversion == Conversion::Bytes) {
      a->buffers.push_back(b.offsets.data());
    }
    a->buffers.push_back(b.values.data());
  }
  // owner shares the Buffers, keeping every data pointer pushed above valid for as long as the
  // array lives.
  a->owner = out.b;
  return arrow::ArrayPtr(std::move(a));
}

}  // namespace kestrano::parquet
