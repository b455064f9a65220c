// C data interface format strings of the types this layer knows by id, and
// the small classifications of type ids that readers and casts switch on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "arrow/types.h"

namespace kestrano::arrow {

// The format string of a type without parameters ("l" for Int64, "vu" for
// Utf8View); empty for FixedSizeBinary, Dictionary, Struct and Other.
std::string_view simple_format(TypeId id);

// The type id of a parameterless format string, if it is one.
std::optional<TypeId> simple_type_of_format(std::string_view format);

// The format string a type exports with: derived from the id for every known
// type ("w:16", "+s"; a dictionary gives its index type's format), the stored
// `format` for Other.
std::string format_of(const DataType& type);

constexpr bool is_signed_integer(TypeId id) {
  return id == TypeId::Int8 || id == TypeId::Int16 || id == TypeId::Int32 || id == TypeId::Int64;
}
constexpr bool is_unsigned_integer(TypeId id) {
  return id == TypeId::UInt8 || id == TypeId::UInt16 || id == TypeId::UInt32 ||
         id == TypeId::UInt64;
}
constexpr bool is_integer(TypeId id) { return is_signed_integer(id) || is_unsigned_integer(id); }
constexpr bool is_floating(TypeId id) {
  return id == TypeId::Float16 || id == TypeId::Float32 || id == TypeId::Float64;
}
// Utf8, LargeUtf8, Utf8View and the three Binary counterparts.
constexpr bool is_string_like(TypeId id) {
  return id == TypeId::Utf8 || id == TypeId::LargeUtf8 || id == TypeId::Utf8View ||
         id == TypeId::Binary || id == TypeId::LargeBinary || id == TypeId::BinaryView;
}
constexpr bool is_view(TypeId id) { return id == TypeId::Utf8View || id == TypeId::BinaryView; }

// Bytes per value of a fixed-width type (integers and floats); 0 otherwise.
constexpr int byte_width_of(TypeId id) {
  switch (id) {
    case TypeId::Int8:
    case TypeId::UInt8: return 1;
    case TypeId::Int16:
    case TypeId::UInt16:
    case TypeId::Float16: return 2;
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Float32: return 4;
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64: return 8;
    default: return 0;
  }
}

}  // namespace kestrano::arrow
