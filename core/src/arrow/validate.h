// Full validation of ArrayData against its type: buffer and child counts,
// lengths and offsets, string offsets, views and dictionary indices. Imported
// C arrays pass through it, so that readers can index them without checks of
// their own; arrays built elsewhere (the Parquet reader) may use it in tests.
#pragma once

#include "arrow/result.h"
#include "arrow/types.h"

namespace kestrano::arrow {

// Nested types deeper than this are refused (by schema import too).
inline constexpr int kMaxNesting = 64;

// Checks `array` and, recursively, its children and dictionary. Values that
// sit in null slots are not checked (producers may leave anything there),
// except string offsets, which must be monotonic everywhere. The C interface
// carries no buffer sizes: a buffer is trusted to be as long as the array's
// length and offset say.
Status validate_array(const ArrayData& array);

}  // namespace kestrano::arrow
