// Typed reading of ArrayData by logical slot (the array's offset applied):
// strings and bytes of the string-like types, integers of any width, floats
// of any width. The readers borrow the ArrayData, which must outlive them;
// they assume a validated array (arrow/validate.h) and never read the
// validity of a slot themselves unless asked through is_valid.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "arrow/format.h"
#include "arrow/result.h"
#include "arrow/types.h"

namespace kestrano::arrow {

// Element `index` of a buffer of T, read without assuming alignment.
template <class T>
T load(const void* buffer, int64_t index) {
  T v;
  std::memcpy(&v, static_cast<const char*>(buffer) + index * static_cast<int64_t>(sizeof(T)),
              sizeof(T));
  return v;
}

// An IEEE half-precision value as a double (exact).
double half_to_double(uint16_t bits);

// Value of slot i of an integer array (any width and signedness) as int64,
// or the index at slot i of a dictionary array; nullopt for a UInt64 value
// above the int64 range or a non-integer array.
std::optional<int64_t> integer_at(const ArrayData& array, int64_t i);

// Value of slot i of a Float16, Float32 or Float64 array as a double.
double float_at(const ArrayData& array, int64_t i);

// Reads the values of a Utf8, LargeUtf8, Utf8View, Binary, LargeBinary,
// BinaryView or FixedSizeBinary array as bytes.
class StringReader {
 public:
  // Fails for any other type (dictionaries included: cast them first).
  static Result<StringReader> make(const ArrayData& array);

  int64_t length() const { return array_->length; }
  bool is_valid(int64_t i) const { return array_->is_valid(i); }
  // The bytes of slot i. For a null slot: whatever the producer left there
  // (always inside the buffers: a view pointing outside reads as empty).
  std::string_view value(int64_t i) const;
  std::optional<std::string_view> get(int64_t i) const {
    if (!is_valid(i)) return std::nullopt;
    return value(i);
  }

 private:
  explicit StringReader(const ArrayData& array) : array_(&array) {}
  std::string_view view_value(int64_t slot) const;

  const ArrayData* array_;
};

// clang-format off
template <class T> inline constexpr TypeId type_id_of = TypeId::Null;
template <> inline constexpr TypeId type_id_of<int8_t> = TypeId::Int8;
template <> inline constexpr TypeId type_id_of<int16_t> = TypeId::Int16;
template <> inline constexpr TypeId type_id_of<int32_t> = TypeId::Int32;
template <> inline constexpr TypeId type_id_of<int64_t> = TypeId::Int64;
template <> inline constexpr TypeId type_id_of<uint8_t> = TypeId::UInt8;
template <> inline constexpr TypeId type_id_of<uint16_t> = TypeId::UInt16;
template <> inline constexpr TypeId type_id_of<uint32_t> = TypeId::UInt32;
template <> inline constexpr TypeId type_id_of<uint64_t> = TypeId::UInt64;
template <> inline constexpr TypeId type_id_of<float> = TypeId::Float32;
template <> inline constexpr TypeId type_id_of<double> = TypeId::Float64;
// clang-format on

// Reads an array of exactly the type that T stands for (int32_t: Int32...).
template <class T>
class PrimitiveReader {
 public:
  static Result<PrimitiveReader> make(const ArrayData& array) {
    if (array.type == nullptr || array.type->id != type_id_of<T>) {
      return Error::invalid("expected a " + type_of(type_id_of<T>)->to_string() + " array, got " +
                            (array.type ? array.type->to_string() : std::string("?")));
    }
    return PrimitiveReader(array);
  }

  int64_t length() const { return array_->length; }
  bool is_valid(int64_t i) const { return array_->is_valid(i); }
  T value(int64_t i) const { return load<T>(array_->buffers[1], array_->offset + i); }
  std::optional<T> get(int64_t i) const {
    if (!is_valid(i)) return std::nullopt;
    return value(i);
  }

 private:
  explicit PrimitiveReader(const ArrayData& array) : array_(&array) {}
  const ArrayData* array_;
};

}  // namespace kestrano::arrow
