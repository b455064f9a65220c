// The Thrift compact protocol, as Parquet uses it for its footer and page
// headers: a bounded reader that never reads past its input (every length and
// count is checked against the bytes that remain, unknown fields are skipped)
// and a small writer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano::parquet {

// Compact-protocol type codes.
enum class TType : uint8_t {
  Stop = 0,
  BoolTrue = 1,
  BoolFalse = 2,
  Byte = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Set = 10,
  Map = 11,
  Struct = 12,
};

// Reads compact-protocol values from a byte span. The first problem sets
// `failed` and a message; every later read then returns zero values, so a
// parse loop can check once at the end (loops must also stop on `failed`).
class ThriftReader {
 public:
  explicit ThriftReader(std::span<const uint8_t> data) : data_(data) {}

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  void fail(std::string message);

  uint8_t byte();
  uint64_t varint();
  int64_t zigzag() {
    const uint64_t v = varint();
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
  }
  int32_t i32();  // zigzag varint, checked to fit
  int64_t i64() { return zigzag(); }
  double f64();
  std::string_view binary();

  // A struct field header: false at the stop byte. `id` is absolute (the
  // reader tracks the previous id through `last_id`).
  bool field(int16_t& last_id, int16_t& id, TType& type);
  // A list (or set) header: element type and count; the count is checked
  // against the bytes that remain (every element takes at least one byte).
  bool list(TType& element_type, uint32_t& count);
  // Reads a bool field's value: compact bool fields carry it in the type.
  static bool bool_of(TType type) { return type == TType::BoolTrue; }
  // A bool as a list element (one byte).
  bool list_bool() { return byte() == 1; }
  // Skips one value of the given type (structs, lists, maps included).
  void skip(TType type, int depth = 0);

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool failed_ = false;
  std::string error_;
};

// Writes compact-protocol values. Struct nesting is tracked so field headers
// use id deltas.
class ThriftWriter {
 public:
  std::vector<uint8_t>& bytes() { return out_; }

  void begin_struct() { last_.push_back(0); }
  void end_struct() {
    out_.push_back(0);
    last_.pop_back();
  }
  void field(int16_t id, TType type);
  void field_i32(int16_t id, int32_t v) {
    field(id, TType::I32);
    zigzag(v);
  }
  void field_i64(int16_t id, int64_t v) {
    field(id, TType::I64);
    zigzag(v);
  }
  void field_binary(int16_t id, std::string_view v) {
    field(id, TType::Binary);
    binary(v);
  }
  void field_bool(int16_t id, bool v) { field(id, v ? TType::BoolTrue : TType::BoolFalse); }
  void list(TType element_type, uint32_t count);
  void varint(uint64_t v);
  void zigzag(int64_t v) {
    varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
  }
  void binary(std::string_view v);
  void byte(uint8_t b) { out_.push_back(b); }

 private:
  std::vector<uint8_t> out_;
  std::vector<int16_t> last_;
};

}  // namespace kestrano::parquet
