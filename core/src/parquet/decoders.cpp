/*
 * Implements the page value decoders behind make_decoder, plus the dictionary-page parser.
 * make_decoder checks the encoding against the physical type and validates the page's leading
 * bytes. It then returns one ValueDecoder subclass holding a span over the page and a cursor, so
 * successive fixed() and bytes() calls continue where the previous one stopped. The page bytes
 * must outlive the decoder. Dictionary decoders also keep a reference to a Dictionary built by
 * decode_dictionary, so that Dictionary must outlive them too. Decoders that read RLE or delta
 * streams pull CHUNK values at a time into stack buffers.
 */
#include "parquet/decoders.h"

#include <algorithm>
#include <cstring>

#include "parquet/delta.h"
#include "parquet/rle.h"

namespace kestrano::parquet {

using arrow::Error;
using arrow::Result;
using arrow::Status;

namespace {

// Batch size for the stack buffers in the streaming decoders: 1024 uint32 or int64 values, which
// is 4 or 8 KiB per call.
constexpr int64_t CHUNK = 1024;

Error unsupported(const std::string& what) { return Error::io("unsupported: " + what); }

// Assembles a little-endian 32-bit word byte by byte, so neither alignment nor host byte order
// matters. The caller must have checked that four bytes are readable.
uint32_t load_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads PLAIN values in one of three ways. Booleans are one bit each, least significant bit first,
// tracked by bit_. Fixed-width values are copied as n * width raw bytes, tracked by pos_. Byte
// arrays are a 4-byte little-endian length followed by the bytes, also tracked by pos_.
class PlainDecoder final : public ValueDecoder {
 public:
  PlainDecoder(PhysicalType type, int32_t width, std::span<const uint8_t> data)
      : type_(type), width_(width), data_(data) {}

  Status fixed(int64_t n, uint8_t* out) override {
    if (type_ == PhysicalType::Boolean) {
      const uint64_t end_bit = bit_ + static_cast<uint64_t>(n);
      // Rounds the end bit up to whole bytes. For example, three booleans starting at bit 6 end at
      // bit 9 and need (9 + 7) / 8 = 2 bytes.
      if ((end_bit + 7) / 8 > data_.size())
        return Error::io("PLAIN booleans past the end of the page");
      // bit_ >> 3 picks the byte and bit_ & 7 the bit within it; each output byte is 0 or 1.
      for (int64_t i = 0; i < n; ++i, ++bit_) out[i] = (data_[bit_ >> 3] >> (bit_ & 7)) & 1;
      return arrow::ok_status();
    }
    if (type_ == PhysicalType::ByteArray)
      return Error::io("byte arrays read as fixed-width values");
    const uint64_t bytes = static_cast<uint64_t>(n) * width_;
    // Comparing against data_.size() - pos_ never underflows, because pos_ only moves past bytes
    // already checked.
    if (bytes > data_.size() - pos_) return Error::io("PLAIN values past the end of the page");
    // The zero-byte case is skipped, so an empty span's data pointer never reaches memcpy.
    if (bytes > 0) std::memcpy(out, data_.data() + pos_, bytes);
    pos_ += bytes;
    return arrow::ok_status();
  }

  Status bytes(int64_t n, ByteSink& sink) override {
    if (type_ != PhysicalType::ByteArray)
      return Error::io("fixed-width values read as byte arrays");
    for (int64_t i = 0; i < n; ++i) {
      // The check covers the length prefix before it is read. Values appended before an error stay
      // in the sink.
      if (data_.size() - pos_ < 4)
        return Error::io("PLAIN byte array length past the end of the page");
      const uint32_t len = load_u32(data_.data() + pos_);
      pos_ += 4;
      if (len > data_.size() - pos_) return Error::io("PLAIN byte array past the end of the page");
      sink.append(std::string_view(reinterpret_cast<const char*>(data_.data() + pos_), len));
      pos_ += len;
    }
    return arrow::ok_status();
  }

 private:
  PhysicalType type_;
  int32_t width_;
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  uint64_t bit_ = 0;
};

// Maps dictionary indices from the RLE/bit-packed stream to entries. Fixed-width entries are
// copied from dict_.fixed at idx * width. Byte-array entries go to the sink as views into the
// dictionary's storage.
class DictDecoder final : public ValueDecoder {
 public:
  DictDecoder(const Dictionary& dict, RleDecoder rle) : dict_(dict), rle_(rle) {}

  Status fixed(int64_t n, uint8_t* out) override {
    // A width of 0 marks a byte-array dictionary.
    if (dict_.width == 0) return Error::io("byte-array dictionary read as fixed-width values");
    return each(n, [&](int64_t i, uint32_t idx) {
      std::memcpy(out + i * dict_.width,
                  dict_.fixed.data() + static_cast<size_t>(idx) * dict_.width, dict_.width);
    });
  }

  Status bytes(int64_t n, ByteSink& sink) override {
    if (dict_.width != 0) return Error::io("fixed-width dictionary read as byte arrays");
    return each(n, [&](int64_t, uint32_t idx) { sink.append(dict_.views[idx]); });
  }

 private:
  // Pulls up to CHUNK indices per round, rejects a short read and any index not below dict_.size,
  // then calls f with the value's position within this call and its index. For n = 2500 the rounds
  // are 1024, 1024 and 452.
  template <class F>
  Status each(int64_t n, F&& f) {
    uint32_t idx[CHUNK];
    for (int64_t done = 0; done < n;) {
      const int64_t k = std::min(CHUNK, n - done);
      auto got = rle_.get(idx, k);
      if (!got.ok()) return got.take_error();
      // Fewer indices than asked means the stream ran out before the requested count, which is
      // treated as corruption.
      if (*got < k) return Error::io("dictionary indices end before the page's values");
      for (int64_t i = 0; i < k; ++i) {
        if (idx[i] >= dict_.size) return Error::io("dictionary index out of range");
        f(done + i, idx[i]);
      }
      done += k;
    }
    return arrow::ok_status();
  }

  const Dictionary& dict_;
  RleDecoder rle_;
};

// Decodes booleans stored as an RLE/bit-packed stream of bit width 1. Only the low bit of each
// decoded value is kept, one output byte per boolean.
class RleBoolDecoder final : public ValueDecoder {
 public:
  explicit RleBoolDecoder(RleDecoder rle) : rle_(rle) {}
  Status fixed(int64_t n, uint8_t* out) override {
    uint32_t v[CHUNK];
    for (int64_t done = 0; done < n;) {
      const int64_t k = std::min(CHUNK, n - done);
      auto got = rle_.get(v, k);
      if (!got.ok()) return got.take_error();
      if (*got < k) return Error::io("RLE booleans end before the page's values");
      for (int64_t i = 0; i < k; ++i) out[done + i] = static_cast<uint8_t>(v[i] & 1);
      done += k;
    }
    return arrow::ok_status();
  }
  Status bytes(int64_t, ByteSink&) override { return Error::io("booleans read as byte arrays"); }

 private:
  RleDecoder rle_;
};

// Decodes DELTA_BINARY_PACKED into int64 and stores each value at the column width. Width 4
// narrows to int32, keeping the low 32 bits; any other width copies all 8 bytes. make_decoder
// builds this only for INT32 and INT64.
class DeltaIntDecoder final : public ValueDecoder {
 public:
  DeltaIntDecoder(int32_t width, DeltaBinaryPackedDecoder d) : width_(width), d_(std::move(d)) {}
  Status fixed(int64_t n, uint8_t* out) override {
    int64_t v[CHUNK];
    for (int64_t done = 0; done < n;) {
      const int64_t k = std::min(CHUNK, n - done);
      auto st = d_.get(v, k);
      if (!st.ok()) return st;
      for (int64_t i = 0; i < k; ++i) {
        if (width_ == 4) {
          const int32_t x = static_cast<int32_t>(v[i]);
          std::memcpy(out + (done + i) * 4, &x, 4);
        } else {
          std::memcpy(out + (done + i) * 8, &v[i], 8);
        }
      }
      done += k;
    }
    return arrow::ok_status();
  }
  Status bytes(int64_t, ByteSink&) override { return Error::io("integers read as byte arrays"); }

 private:
  int32_t width_;
  DeltaBinaryPackedDecoder d_;
};

// Lengths (DELTA_BINARY_PACKED) then the concatenated bytes.
class DeltaLengthDecoder final : public ValueDecoder {
 public:
  // Initializes the length stream, then runs a copy of it to its end to find where the
  // concatenated bytes start. lengths_ itself stays at its first value. data_ keeps the whole
  // span, so pos_ is an offset from the page start that advances past each value.
  static Result<std::unique_ptr<DeltaLengthDecoder>> make(std::span<const uint8_t> data) {
    auto d = std::make_unique<DeltaLengthDecoder>();
    d->lengths_ = DeltaBinaryPackedDecoder(data);
    auto st = d->lengths_.init();
    if (!st.ok()) return st.take_error();
    // A copy, so walking to the end does not consume the lengths that bytes() will read.
    DeltaBinaryPackedDecoder probe = d->lengths_;
    auto end = probe.end_position();
    if (!end.ok()) return end.take_error();
    d->data_ = data;
    d->pos_ = *end;
    return d;
  }
  // Where the bytes end, once every value has been read.
  size_t position() const { return pos_; }

  Status fixed(int64_t, uint8_t*) override {
    return Error::io("byte arrays read as fixed-width values");
  }
  Status bytes(int64_t n, ByteSink& sink) override {
    int64_t len[CHUNK];
    for (int64_t done = 0; done < n;) {
      const int64_t k = std::min(CHUNK, n - done);
      auto st = lengths_.get(len, k);
      if (!st.ok()) return st;
      for (int64_t i = 0; i < k; ++i) {
        // Negative lengths and lengths past the remaining bytes fail before a view is formed;
        // values already appended stay in the sink.
        if (len[i] < 0 || static_cast<uint64_t>(len[i]) > data_.size() - pos_) {
          return Error::io("DELTA_LENGTH_BYTE_ARRAY value past the end of the page");
        }
        sink.append(std::string_view(reinterpret_cast<const char*>(data_.data() + pos_), len[i]));
        pos_ += len[i];
      }
      done += k;
    }
    return arrow::ok_status();
  }

  DeltaBinaryPackedDecoder lengths_;
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// Prefix lengths, then the suffixes as DELTA_LENGTH_BYTE_ARRAY.
class DeltaByteArrayDecoder final : public ValueDecoder {
 public:
  // Parses the prefix-length stream, runs a copy of it to its end, and hands every byte after that
  // to a DeltaLengthDecoder for the suffixes. fixed_width is the FIXED_LEN_BYTE_ARRAY width, or 0
  // for byte arrays.
  static Result<std::unique_ptr<DeltaByteArrayDecoder>> make(std::span<const uint8_t> data,
                                                             int32_t fixed_width) {
    auto d = std::make_unique<DeltaByteArrayDecoder>();
    d->fixed_width_ = fixed_width;
    d->prefixes_ = DeltaBinaryPackedDecoder(data);
    auto st = d->prefixes_.init();
    if (!st.ok()) return st.take_error();
    DeltaBinaryPackedDecoder probe = d->prefixes_;
    auto end = probe.end_position();
    if (!end.ok()) return end.take_error();
    auto suffixes = DeltaLengthDecoder::make(data.subspan(*end));
    if (!suffixes.ok()) return suffixes.take_error();
    d->suffixes_ = std::move(*suffixes);
    return d;
  }

  // Reuses bytes() with a sink that copies each rebuilt value into out. A value whose length is
  // not fixed_width_ only sets bad and is not copied. The error is returned after the whole batch,
  // so out may be partly written.
  Status fixed(int64_t n, uint8_t* out) override {
    if (fixed_width_ <= 0) return Error::io("byte arrays read as fixed-width values");
    struct Copy final : ByteSink {
      uint8_t* out;
      int32_t width;
      bool bad = false;
      void append(std::string_view v) override {
        if (static_cast<int32_t>(v.size()) != width) {
          bad = true;
          return;
        }
        std::memcpy(out, v.data(), width);
        out += width;
      }
    } copy;
    copy.out = out;
    copy.width = fixed_width_;
    auto st = bytes(n, copy);
    if (!st.ok()) return st;
    if (copy.bad) return Error::io("DELTA_BYTE_ARRAY value of the wrong fixed length");
    return arrow::ok_status();
  }

  // Rebuilds each value as the first prefix[i] bytes of the previous value plus the next suffix.
  // For example, previous "axis", prefix 2 and suffix "le" give "axle". prev_ persists across
  // calls, so the first value of a later call still uses its predecessor.
  Status bytes(int64_t n, ByteSink& sink) override {
    // Holds the single suffix view from the length decoder; it points into the page and is used
    // before the next suffix is read.
    struct Suffix final : ByteSink {
      std::string_view v;
      void append(std::string_view s) override { v = s; }
    } suffix;
    int64_t prefix[CHUNK];
    for (int64_t done = 0; done < n;) {
      const int64_t k = std::min(CHUNK, n - done);
      auto st = prefixes_.get(prefix, k);
      if (!st.ok()) return st;
      for (int64_t i = 0; i < k; ++i) {
        // prev_ starts empty, so the first value's prefix must be 0.
        if (prefix[i] < 0 || static_cast<uint64_t>(prefix[i]) > prev_.size()) {
          return Error::io("DELTA_BYTE_ARRAY prefix longer than the previous value");
        }
        st = suffixes_->bytes(1, suffix);
        if (!st.ok()) return st;
        prev_.resize(prefix[i]);
        prev_.append(suffix.v);
        // The sink gets a view of prev_, which the next value overwrites; this is why ByteSink
        // implementations must copy.
        sink.append(prev_);
      }
      done += k;
    }
    return arrow::ok_status();
  }

  int32_t fixed_width_ = 0;
  DeltaBinaryPackedDecoder prefixes_;
  std::unique_ptr<DeltaLengthDecoder> suffixes_;
  std::string prev_;
};

// BYTE_STREAM_SPLIT stores byte j of every value in stream j, and each stream is count_ bytes
// long. Byte j of value i is therefore at j * count_ + i. For two doubles, count_ is 2, and byte 3
// of the second value sits at 3 * 2 + 1 = 7. next_ counts values already returned.
class ByteStreamSplitDecoder final : public ValueDecoder {
 public:
  // make_decoder ensures width > 0 and that the size divides evenly, so count_ is exact.
  ByteStreamSplitDecoder(int32_t width, std::span<const uint8_t> data)
      : width_(width), data_(data), count_(static_cast<int64_t>(data.size() / width)) {}
  Status fixed(int64_t n, uint8_t* out) override {
    // Comparing n with count_ - next_ avoids computing next_ + n.
    if (n > count_ - next_) return Error::io("BYTE_STREAM_SPLIT values past the end of the page");
    for (int64_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < width_; ++j) out[i * width_ + j] = data_[j * count_ + next_ + i];
    }
    next_ += n;
    return arrow::ok_status();
  }
  Status bytes(int64_t, ByteSink&) override {
    return Error::io("BYTE_STREAM_SPLIT over byte arrays");
  }

 private:
  int32_t width_;
  std::span<const uint8_t> data_;
  int64_t count_;
  int64_t next_ = 0;
};

}  // namespace

// Bytes per decoded value. BOOLEAN is 1 because decoders write one byte per boolean.
// FIXED_LEN_BYTE_ARRAY returns type_length unchecked. 0 means variable-length byte arrays and is
// also the result for any enum value not listed.
int32_t physical_width(PhysicalType type, int32_t type_length) {
  switch (type) {
    case PhysicalType::Boolean: return 1;
    case PhysicalType::Int32: return 4;
    case PhysicalType::Int64: return 8;
    case PhysicalType::Int96: return 12;
    case PhysicalType::Float: return 4;
    case PhysicalType::Double: return 8;
    case PhysicalType::ByteArray: return 0;
    case PhysicalType::FixedLenByteArray: return type_length;
  }
  return 0;
}

// Returns "unsupported" errors for encoding and type pairs with no decoder here, and I/O errors
// for malformed leading bytes. num_values is used only to let an empty dictionary-encoded page
// through when it holds no values.
Result<std::unique_ptr<ValueDecoder>> make_decoder(Encoding encoding, PhysicalType type,
                                                   int32_t type_length,
                                                   std::span<const uint8_t> data,
                                                   int64_t num_values,
                                                   const Dictionary* dictionary) {
  const int32_t width = physical_width(type, type_length);
  switch (encoding) {
    case Encoding::Plain: return std::unique_ptr<ValueDecoder>(new PlainDecoder(type, width, data));
    case Encoding::PlainDictionary:
    case Encoding::RleDictionary: {
      if (dictionary == nullptr)
        return Error::io("dictionary-encoded page without a dictionary page");
      // Without data there is not even the bit-width byte. That is accepted only for zero values,
      // with a default-constructed RleDecoder.
      if (data.empty()) {
        if (num_values == 0)
          return std::unique_ptr<ValueDecoder>(new DictDecoder(*dictionary, RleDecoder()));
        return Error::io("dictionary-encoded page without data");
      }
      // The first byte is the index bit width; the rest is the run stream.
      const int bw = data[0];
      // Indices are read into uint32_t, so 32 bits is the most they can hold.
      if (bw > 32) return Error::io("dictionary index bit width over 32");
      return std::unique_ptr<ValueDecoder>(
          new DictDecoder(*dictionary, RleDecoder(data.subspan(1), bw)));
    }
    case Encoding::Rle: {
      if (type != PhysicalType::Boolean) return unsupported("RLE encoding of non-boolean values");
      // RLE booleans begin with a 4-byte little-endian length. The decoder sees only those len
      // bytes, so any trailing bytes are ignored.
      if (data.size() < 4) return Error::io("RLE booleans without a length");
      const uint32_t len = load_u32(data.data());
      if (len > data.size() - 4) return Error::io("RLE booleans past the end of the page");
      return std::unique_ptr<ValueDecoder>(new RleBoolDecoder(RleDecoder(data.subspan(4, len), 1)));
    }
    case Encoding::DeltaBinaryPacked: {
      if (type != PhysicalType::Int32 && type != PhysicalType::Int64) {
        return unsupported("DELTA_BINARY_PACKED for this physical type");
      }
      DeltaBinaryPackedDecoder d(data);
      auto st = d.init();
      if (!st.ok()) return st.take_error();
      return std::unique_ptr<ValueDecoder>(new DeltaIntDecoder(width, std::move(d)));
    }
    case Encoding::DeltaLengthByteArray: {
      if (type != PhysicalType::ByteArray)
        return unsupported("DELTA_LENGTH_BYTE_ARRAY for this physical type");
      auto d = DeltaLengthDecoder::make(data);
      if (!d.ok()) return d.take_error();
      return std::unique_ptr<ValueDecoder>(std::move(*d));
    }
    case Encoding::DeltaByteArray: {
      if (type != PhysicalType::ByteArray && type != PhysicalType::FixedLenByteArray) {
        return unsupported("DELTA_BYTE_ARRAY for this physical type");
      }
      auto d =
          DeltaByteArrayDecoder::make(data, type == PhysicalType::FixedLenByteArray ? width : 0);
      if (!d.ok()) return d.take_error();
      return std::unique_ptr<ValueDecoder>(std::move(*d));
    }
    case Encoding::ByteStreamSplit:
      // width <= 0 catches BYTE_ARRAY and a non-positive fixed length; BOOLEAN and INT96 are
      // excluded by type.
      if (width <= 0 || type == PhysicalType::Boolean || type == PhysicalType::Int96) {
        return unsupported("BYTE_STREAM_SPLIT for this physical type");
      }
      // For example, 15 bytes of DOUBLE data is not a whole number of 8-byte values and is
      // rejected.
      if (data.size() % width != 0)
        return Error::io("BYTE_STREAM_SPLIT data is not a whole number of values");
      return std::unique_ptr<ValueDecoder>(new ByteStreamSplitDecoder(width, data));
    default: return unsupported("encoding " + std::to_string(static_cast<int>(encoding)));
  }
}

// Parses a PLAIN dictionary page. Byte arrays are copied into dict->storage and indexed by views
// into that copy, so the dictionary does not depend on the page buffer. Fixed-width entries are
// copied back to back into dict->fixed. size is set only once parsing succeeds.
Result<std::shared_ptr<Dictionary>> decode_dictionary(PhysicalType type, int32_t type_length,
                                                      std::span<const uint8_t> data, int64_t n) {
  auto dict = std::make_shared<Dictionary>();
  dict->width = physical_width(type, type_length);
  // Checked before n enters any size arithmetic.
  if (n < 0) return Error::io("negative dictionary size");
  if (type == PhysicalType::ByteArray) {
    // Every entry takes at least its 4-byte length.
    if (static_cast<uint64_t>(n) > data.size() / 4)
      return Error::io("dictionary page holds fewer values than declared");
    dict->storage.assign(data.begin(), data.end());
    // Parsing runs over storage rather than data so the views point at the owned copy; storage
    // must not be reallocated afterwards.
    PlainDecoder plain(type, 0, dict->storage);
    struct Views final : ByteSink {
      std::vector<std::string_view>* out;
      void append(std::string_view v) override { out->push_back(v); }
    } views;
    views.out = &dict->views;
    dict->views.reserve(n);
    auto st = plain.bytes(n, views);
    if (!st.ok()) return st.take_error();
  } else {
    // PLAIN booleans are bit-packed, so the byte-per-value layout used for fixed dictionaries does
    // not apply.
    if (type == PhysicalType::Boolean) return unsupported("dictionary of booleans");
    // For example, two INT64 entries need 2 * 8 = 16 bytes.
    if (static_cast<uint64_t>(n) * dict->width > data.size()) {
      return Error::io("dictionary page holds fewer values than declared");
    }
    dict->fixed.assign(data.begin(), data.begin() + n * dict->width);
  }
  dict->size = n;
  return dict;
}

}  // namespace kestrano::parquet
