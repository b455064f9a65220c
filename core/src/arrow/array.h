// Small operations on ArrayData: counting nulls, zero-copy slices, and turning
// a struct array into a record batch.
#pragma once

#include <cstdint>

#include "arrow/result.h"
#include "arrow/types.h"

namespace kestrano::arrow {

// Nulls among the array's slots, counted from its validity bitmap (0 without
// one; every slot for the Null type). Other types report their stored count.
int64_t count_nulls(const ArrayData& array);

// The slots [offset, offset + length) of `array`, sharing its buffers and
// owner; null_count recounted. Fails when the range is not inside the array.
Result<ArrayPtr> slice(const ArrayPtr& array, int64_t offset, int64_t length);

// A struct array as a record batch: its children (cut to the struct's own
// slots) become the columns. The schema is `schema` when given (its fields
// must match the children), else the struct's child fields without metadata.
// A struct with null entries cannot be a batch and gives an error.
Result<RecordBatch> batch_from_struct(const ArrayPtr& array, SchemaPtr schema = nullptr);

}  // namespace kestrano::arrow
