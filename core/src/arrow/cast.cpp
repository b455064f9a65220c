// Safe casts to Utf8, Int32 and Int64.
#include "arrow/cast.h"

#include <cmath>
#include <limits>
#include <string>

#include "arrow/array_view.h"
#include "arrow/builder.h"
#include "arrow/format.h"
#include "base/unicode.h"

namespace kestrano::arrow {
namespace {

// Dictionaries are judged by their innermost value type, so nested dictionaries of Binary qualify;
// a dictionary without a value type stays a Dictionary and is refused.
bool castable_to_text(const DataType& from) {
  const DataType& values = from.unwrap_dictionary();
  return values.id == TypeId::Null || is_string_like(values.id);
}

// Strings are not accepted here, so no text is ever parsed into a number.
bool castable_to_integer(const DataType& from) {
  const DataType& values = from.unwrap_dictionary();
  return values.id == TypeId::Null || is_integer(values.id) || is_floating(values.id);
}

Error unsupported(const DataType& from, const DataType& to) {
  return Error::invalid("unsupported cast from " + from.to_string() + " to " + to.to_string());
}

bool is_binary(TypeId id) {
  return id == TypeId::Binary || id == TypeId::LargeBinary || id == TypeId::BinaryView;
}

// Index of slot i of a dictionary array, when it is present and names an
// entry of a dictionary of `size` values.
std::optional<int64_t> dictionary_slot(const ArrayData& array, int64_t i, int64_t size) {
  if (!array.is_valid(i)) return std::nullopt;
  const auto index = integer_at(array, i);
  // A missing index, or one outside [0, size), yields no slot, which the callers turn into null.
  if (!index || *index < 0 || *index >= size) return std::nullopt;
  return index;
}

// Utf8 comes back unchanged; LargeUtf8 and Utf8View are copied value by value without validation,
// and only the binary ids are checked.
Result<ArrayPtr> strings_to_utf8(const ArrayPtr& array) {
  const ArrayData& a = *array;
  const TypeId id = a.type->id;
  if (id == TypeId::Utf8) return array;
  auto reader = StringReader::make(a);
  if (!reader.ok()) return reader.take_error();
  const bool check = is_binary(id);
  if (id == TypeId::Binary) {
    // Valid UTF-8 throughout: the same buffers, relabelled.
    bool all_valid = true;
    // Stops at the first invalid value; null slots never fail the check.
    for (int64_t i = 0; i < a.length && all_valid; ++i) {
      all_valid = !a.is_valid(i) || is_valid_utf8(reader->value(i));
    }
    if (all_valid) {
      // Copying the ArrayData keeps its offset, length and buffers, so a sliced Binary array
      // becomes a slice of the same data.
      auto out = std::make_shared<ArrayData>(a);
      out->type = utf8();
      return ArrayPtr(std::move(out));
    }
  }
  // Binary arrives here only when some value failed validation, while LargeBinary and BinaryView
  // always do; every binary value that fails validation becomes null.
  StringBuilder builder;
  builder.reserve(a.length);
  for (int64_t i = 0; i < a.length; ++i) {
    if (!a.is_valid(i)) {
      builder.append_null();
      continue;
    }
    const std::string_view v = reader->value(i);
    if (check && !is_valid_utf8(v)) {
      builder.append_null();
    } else {
      builder.append(v);
    }
  }
  return builder.finish();
}

Result<ArrayPtr> dictionary_to_utf8(const ArrayPtr& array) {
  const ArrayData& a = *array;
  // Casting the values first recurses through nested dictionaries and validates each dictionary
  // entry once, however many rows reference it.
  auto values = cast_to_utf8(a.dictionary);
  if (!values.ok()) return values.take_error();
  const ArrayData& dict = **values;
  auto reader = StringReader::make(dict);
  if (!reader.ok()) return reader.take_error();
  StringBuilder builder;
  builder.reserve(a.length);
  for (int64_t i = 0; i < a.length; ++i) {
    const auto slot = dictionary_slot(a, i, dict.length);
    // A present slot that names a null dictionary value also gives null.
    if (slot && dict.is_valid(*slot)) {
      builder.append(reader->value(*slot));
    } else {
      builder.append_null();
    }
  }
  return builder.finish();
}

template <class T>
bool fits(int64_t v) {
  return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

// A float truncated toward zero, when the result is a T.
template <class T>
std::optional<T> truncate(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double t = std::trunc(v);
  // -2^(N-1) <= t < 2^(N-1), both bounds exact in double.
  constexpr double limit = static_cast<double>(uint64_t{1} << (sizeof(T) * 8 - 1));
  // For int32 the limit is 2^31 = 2147483648. 2147483647.9 truncates to 2147483647 and passes,
  // 2147483648.0 fails, -2147483648.9 truncates to -2147483648 and passes, and -2147483649.0
  // fails. For int64, 2^63 fails while -2^63 gives the minimum.
  if (t < -limit || t >= limit) return std::nullopt;
  return static_cast<T>(t);
}

// Declared ahead because dictionary_to_integer and to_integer call each other.
template <class T>
Result<ArrayPtr> to_integer(const ArrayPtr& array);

template <class T>
Result<ArrayPtr> dictionary_to_integer(const ArrayPtr& array) {
  const ArrayData& a = *array;
  // A dictionary entry that is out of range or not finite becomes null for every row that
  // references it; an unsupported value type returns to_integer's error.
  auto values = to_integer<T>(a.dictionary);
  if (!values.ok()) return values.take_error();
  auto reader = PrimitiveReader<T>::make(**values);
  if (!reader.ok()) return reader.take_error();
  PrimitiveBuilder<T> builder;
  builder.reserve(a.length);
  for (int64_t i = 0; i < a.length; ++i) {
    const auto slot = dictionary_slot(a, i, (*values)->length);
    builder.append_optional(slot ? reader->get(*slot) : std::nullopt);
  }
  return builder.finish();
}

template <class T>
Result<ArrayPtr> to_integer(const ArrayPtr& array) {
  const ArrayData& a = *array;
  const TypeId id = a.type->id;
  const DataTypePtr target = type_of(type_id_of<T>);
  if (id == type_id_of<T>) return array;
  if (id == TypeId::Null) return make_null_array(target, a.length);
  if (id == TypeId::Dictionary) return dictionary_to_integer<T>(array);
  PrimitiveBuilder<T> builder;
  builder.reserve(a.length);
  if (is_integer(id)) {
    for (int64_t i = 0; i < a.length; ++i) {
      // Null slots, and slots for which integer_at returns no value, become null; the tests expect
      // this for UInt64 values above the int64 maximum.
      const auto v = a.is_valid(i) ? integer_at(a, i) : std::nullopt;
      if (v && fits<T>(*v)) {
        builder.append(static_cast<T>(*v));
      } else {
        builder.append_null();
      }
    }
  } else if (is_floating(id)) {
    for (int64_t i = 0; i < a.length; ++i) {
      builder.append_optional(a.is_valid(i) ? truncate<T>(float_at(a, i)) : std::nullopt);
    }
  } else {
    return unsupported(*a.type, *target);
  }
  return builder.finish();
}

// A null array, or one without a type, is refused before anything dereferences it; on success the
// same pointer comes back.
Result<ArrayPtr> checked(const ArrayPtr& array) {
  if (array == nullptr || array->type == nullptr)
    return Error::invalid("cannot cast a missing array");
  return array;
}

}  // namespace

// Only Utf8, Int32 and Int64 are targets, the same three that cast dispatches on.
bool can_cast(const DataType& from, const DataType& to) {
  switch (to.id) {
    case TypeId::Utf8: return castable_to_text(from);
    case TypeId::Int32:
    case TypeId::Int64: return castable_to_integer(from);
    default: return false;
  }
}

Result<ArrayPtr> cast_to_utf8(const ArrayPtr& array) {
  if (auto c = checked(array); !c.ok()) return c;
  const DataType& from = *array->type;
  if (!castable_to_text(from)) return unsupported(from, *utf8());
  if (from.id == TypeId::Null) return make_null_array(utf8(), array->length);
  if (from.id == TypeId::Dictionary) return dictionary_to_utf8(array);
  return strings_to_utf8(array);
}

Result<ArrayPtr> cast_to_int32(const ArrayPtr& array) {
  if (auto c = checked(array); !c.ok()) return c;
  if (!castable_to_integer(*array->type)) return unsupported(*array->type, *int32());
  return to_integer<int32_t>(array);
}

Result<ArrayPtr> cast_to_int64(const ArrayPtr& array) {
  if (auto c = checked(array); !c.ok()) return c;
  if (!castable_to_integer(*array->type)) return unsupported(*array->type, *int64());
  return to_integer<int64_t>(array);
}

Result<ArrayPtr> cast(const ArrayPtr& array, const DataTypePtr& to) {
  if (auto c = checked(array); !c.ok()) return c;
  // The array is checked first, so a null array reports its own error even when to is also null.
  if (to == nullptr) return Error::invalid("cannot cast to a missing type");
  switch (to->id) {
    case TypeId::Utf8: return cast_to_utf8(array);
    case TypeId::Int32: return cast_to_int32(array);
    case TypeId::Int64: return cast_to_int64(array);
    default: return unsupported(*array->type, *to);
  }
}

}  // namespace kestrano::arrow
