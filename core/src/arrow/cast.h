// The casts of the dataset code, with null-on-failure ("safe") semantics: a
// value that cannot be converted becomes null instead of failing the cast.
//
//   to Utf8:  Utf8, LargeUtf8, Utf8View, Binary, LargeBinary, BinaryView, and
//             dictionaries of them (any index width, nested). A binary value
//             that is not valid UTF-8 becomes null.
//   to Int32 / Int64: every integer width, Float16/32/64, and dictionaries of
//             them. Out-of-range values become null; floats truncate toward
//             zero; NaN and infinities become null.
//   Null casts to every target as all nulls.
//
// A cast to the input's own type returns the input itself. Any other input
// type is refused with an Error naming both types. Slices are honoured.
#pragma once

#include "arrow/result.h"
#include "arrow/types.h"

namespace kestrano::arrow {

// True when `cast` accepts this pair of types.
bool can_cast(const DataType& from, const DataType& to);

// Casts `array` to `to` (Utf8, Int32 or Int64).
Result<ArrayPtr> cast(const ArrayPtr& array, const DataTypePtr& to);

Result<ArrayPtr> cast_to_utf8(const ArrayPtr& array);
Result<ArrayPtr> cast_to_int32(const ArrayPtr& array);
Result<ArrayPtr> cast_to_int64(const ArrayPtr& array);

}  // namespace kestrano::arrow
