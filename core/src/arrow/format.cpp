// Format strings of the parameterless types, both ways.
#include "arrow/format.h"

#include <array>
#include <utility>

namespace kestrano::arrow {
namespace {

// One table serves both lookup directions, so an id and its format are added together; ids absent
// from it, such as FixedSizeBinary and Dictionary, have no simple format.
constexpr std::array<std::pair<TypeId, std::string_view>, 19> kSimpleFormats = {{
    {TypeId::Null, "n"},        {TypeId::Boolean, "b"}, {TypeId::Int8, "c"},
    {TypeId::Int16, "s"},       {TypeId::Int32, "i"},   {TypeId::Int64, "l"},
    {TypeId::UInt8, "C"},       {TypeId::UInt16, "S"},  {TypeId::UInt32, "I"},
    {TypeId::UInt64, "L"},      {TypeId::Float16, "e"}, {TypeId::Float32, "f"},
    {TypeId::Float64, "g"},     {TypeId::Binary, "z"},  {TypeId::LargeBinary, "Z"},
    {TypeId::BinaryView, "vz"}, {TypeId::Utf8, "u"},    {TypeId::LargeUtf8, "U"},
    {TypeId::Utf8View, "vu"},
}};

}  // namespace

std::string_view simple_format(TypeId id) {
  for (const auto& [t, f] : kSimpleFormats) {
    if (t == id) return f;
  }
  // simple_types relies on this empty result to skip ids without a shared type.
  return {};
}

std::optional<TypeId> simple_type_of_format(std::string_view format) {
  for (const auto& [t, f] : kSimpleFormats) {
    if (f == format) return t;
  }
  return std::nullopt;
}

std::string format_of(const DataType& type) {
  switch (type.id) {
    case TypeId::FixedSizeBinary: return "w:" + std::to_string(type.byte_width);
    // A dictionary exports with its index type's format, for example "c" for Int8 indices; with no
    // index type the result is empty.
    case TypeId::Dictionary: return type.index_type ? format_of(*type.index_type) : std::string();
    case TypeId::Struct: return "+s";
    case TypeId::Other: return type.format;
    default: return std::string(simple_format(type.id));
  }
}

}  // namespace kestrano::arrow
