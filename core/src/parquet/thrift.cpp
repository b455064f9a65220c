/*
 * Implements the bounded compact-protocol reader and the writer's encoders. Every reader method
 * advances `pos_` through `data_`; on the first problem `fail` records a message and moves `pos_`
 * to the end, so each later read takes the end-of-data path and returns a zero value, and callers
 * can test `failed()` once. `skip` steps over any value recursively, using `field` and `list` for
 * headers and a depth limit for nesting. The writer appends to `out_` and encodes field ids as
 * deltas from the last id of the innermost struct, kept on `last_`, so `begin_struct` must come
 * before any `field` call.
 */
#include "parquet/thrift.h"

#include <cstring>

namespace kestrano::parquet {

namespace {
// Nesting deeper than this is refused rather than followed.
constexpr int MAX_DEPTH = 64;
}  // namespace

// Only the first message is kept. Moving `pos_` to the end makes `remaining()` zero, which stops
// every later read.
void ThriftReader::fail(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(message);
  }
  pos_ = data_.size();
}

uint8_t ThriftReader::byte() {
  if (pos_ >= data_.size()) {
    fail("thrift: unexpected end of data");
    return 0;
  }
  return data_[pos_++];
}

// Base-128, least significant group first: each byte adds its low 7 bits at shifts 0, 7, …, 63,
// and a set high bit means another byte follows. At shift 63 only one payload bit still fits in 64
// bits, so any of bits 1-6 set there breaks to the too-long failure. A tenth byte with its
// continuation bit set also ends the loop and fails. Example: 0xac 0x02 gives 0x2c | 2 << 7 = 300.
uint64_t ThriftReader::varint() {
  uint64_t v = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (pos_ >= data_.size()) {
      fail("thrift: unexpected end of data in a varint");
      return 0;
    }
    const uint8_t b = data_[pos_++];
    if (shift == 63 && (b & 0x7e) != 0) break;
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
  }
  fail("thrift: varint too long");
  return 0;
}

// A zigzag value that does not fit in 32 bits fails and yields 0, rather than being truncated.
int32_t ThriftReader::i32() {
  const int64_t v = zigzag();
  if (v < INT32_MIN || v > INT32_MAX) {
    fail("thrift: i32 out of range");
    return 0;
  }
  return static_cast<int32_t>(v);
}

double ThriftReader::f64() {
  if (remaining() < 8) {
    fail("thrift: unexpected end of data in a double");
    return 0;
  }
  // The 8 bytes are copied unchanged, so they are read in the host's byte order.
  double d;
  std::memcpy(&d, data_.data() + pos_, 8);
  pos_ += 8;
  return d;
}

// A varint length, then that many bytes. The returned view points into the reader's input, so it
// stays valid only while that data does.
std::string_view ThriftReader::binary() {
  const uint64_t n = varint();
  if (failed_) return {};
  if (n > remaining()) {
    fail("thrift: binary length exceeds the data");
    return {};
  }
  std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), n);
  pos_ += n;
  return s;
}

// The header byte holds the type in its low nibble and an id delta of 1-15 in its high nibble. A
// zero delta means the absolute id follows as a zigzag varint, and a zero byte is the stop marker.
// Example: with `last_id` 0, byte 0x15 gives field 1 of type I32.
bool ThriftReader::field(int16_t& last_id, int16_t& id, TType& type) {
  const uint8_t b = byte();
  if (failed_ || b == 0) return false;
  type = static_cast<TType>(b & 0x0f);
  const int delta = b >> 4;
  if (delta != 0) {
    id = static_cast<int16_t>(last_id + delta);
  } else {
    const int64_t v = zigzag();
    if (v < INT16_MIN || v > INT16_MAX) {
      fail("thrift: field id out of range");
      return false;
    }
    id = static_cast<int16_t>(v);
  }
  last_id = id;
  return !failed_;
}

// A high nibble of 15 means the count follows as a varint; otherwise the nibble is the count
// (0-14).
bool ThriftReader::list(TType& element_type, uint32_t& count) {
  const uint8_t b = byte();
  if (failed_) return false;
  element_type = static_cast<TType>(b & 0x0f);
  uint64_t n = b >> 4;
  if (n == 15) n = varint();
  if (failed_) return false;
  if (n > remaining()) {
    fail("thrift: list size exceeds the data");
    return false;
  }
  count = static_cast<uint32_t>(n);
  return true;
}

void ThriftReader::skip(TType type, int depth) {
  if (depth > MAX_DEPTH) {
    fail("thrift: nesting too deep");
    return;
  }
  // I16, I32 and I64 are skipped as plain varints, because skipping does not need their
  // zigzag-decoded value.
  switch (type) {
    case TType::BoolTrue:
    case TType::BoolFalse: return;  // as a struct field the value is in the type
    case TType::Byte: byte(); return;
    case TType::I16:
    case TType::I32:
    case TType::I64: varint(); return;
    case TType::Double: f64(); return;
    case TType::Binary: binary(); return;
    case TType::List:
    case TType::Set: {
      TType et;
      uint32_t n;
      if (!list(et, n)) return;
      for (uint32_t i = 0; i < n && !failed_; ++i) {
        // Booleans in lists take one byte each.
        if (et == TType::BoolTrue || et == TType::BoolFalse) {
          byte();
        } else {
          skip(et, depth + 1);
        }
      }
      return;
    }
    // A map is written as a count, then one byte holding the key type in its high nibble and the
    // value type in its low nibble. An empty map has no type byte, so it returns before reading
    // one.
    case TType::Map: {
      const uint64_t n = varint();
      if (failed_ || n == 0) return;
      if (n > remaining()) {
        fail("thrift: map size exceeds the data");
        return;
      }
      const uint8_t kv = byte();
      const auto kt = static_cast<TType>(kv >> 4), vt = static_cast<TType>(kv & 0x0f);
      for (uint64_t i = 0; i < n && !failed_; ++i) {
        if (kt == TType::BoolTrue || kt == TType::BoolFalse) byte();
        else skip(kt, depth + 1);
        if (vt == TType::BoolTrue || vt == TType::BoolFalse) byte();
        else skip(vt, depth + 1);
      }
      return;
    }
    // Each struct tracks its own previous field id, starting from 0.
    case TType::Struct: {
      int16_t last = 0, id;
      TType ft;
      while (!failed_ && field(last, id, ft)) skip(ft, depth + 1);
      return;
    }
    // Stop and any code above Struct land here.
    default: fail("thrift: unknown type " + std::to_string(static_cast<int>(type)));
  }
}

// Deltas of 1-15 fit in the header byte. A zero, negative or larger delta writes the bare type
// byte and then the zigzag id. Example: after field 11, field 300 has delta 289 and takes the long
// form.
void ThriftWriter::field(int16_t id, TType type) {
  int16_t& last = last_.back();
  const int delta = id - last;
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<uint8_t>(delta << 4 | static_cast<uint8_t>(type)));
  } else {
    out_.push_back(static_cast<uint8_t>(type));
    zigzag(id);
  }
  last = id;
}

// Counts 0-14 go in the high nibble; a count of 15 or more writes nibble 0xf and then the count as
// a varint.
void ThriftWriter::list(TType element_type, uint32_t count) {
  if (count < 15) {
    out_.push_back(static_cast<uint8_t>(count << 4 | static_cast<uint8_t>(element_type)));
  } else {
    out_.push_back(static_cast<uint8_t>(0xf0 | static_cast<uint8_t>(element_type)));
    varint(count);
  }
}

void ThriftWriter::varint(uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<uint8_t>(v));
}

void ThriftWriter::binary(std::string_view v) {
  varint(v.size());
  out_.insert(out_.end(), v.begin(), v.end());
}

}  // namespace kestrano::parquet
