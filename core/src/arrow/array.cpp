// Null counts, slices and struct-to-batch conversion.
#include "arrow/array.h"

#include <limits>
#include <string>

#include "arrow/bitmap.h"

namespace kestrano::arrow {

// Returns the stored null_count for TypeId::Other and all slots for the Null type; otherwise it
// counts from the bitmap in buffer 0, giving 0 when there is no type, no buffers or a null bitmap
// pointer.
int64_t count_nulls(const ArrayData& array) {
  if (array.type == nullptr) return 0;
  if (array.type->id == TypeId::Null) return array.length;
  // Unions and run-end encoded arrays have no validity bitmap in buffer 0.
  if (array.type->id == TypeId::Other) return array.null_count;
  const auto* bits =
      static_cast<const uint8_t*>(array.buffers.empty() ? nullptr : array.buffers[0]);
  if (bits == nullptr) return 0;
  // The count starts at array.offset, so a sliced array counts only its own window. Example:
  // length 10 with 7 set bits in the window gives 3 nulls.
  return array.length - count_set_bits(bits, array.offset, array.length);
}

Result<ArrayPtr> slice(const ArrayPtr& array, int64_t offset, int64_t length) {
  if (array == nullptr) return Error::invalid("cannot slice a missing array");
  // Comparing length with array->length - offset avoids computing offset + length, which could
  // overflow. Example: length 10, offset 4 allows length 6 and rejects 7.
  if (offset < 0 || length < 0 || offset > array->length || length > array->length - offset) {
    return Error::invalid("slice [" + std::to_string(offset) + ", +" + std::to_string(length) +
                          ") is outside an array of length " + std::to_string(array->length));
  }
  // The full range returns the same pointer instead of a copy.
  if (offset == 0 && length == array->length) return array;
  // The copy keeps the parent's buffer pointers, children and type; only the window fields change
  // below.
  auto out = std::make_shared<ArrayData>(*array);
  // Offsets add up. Example: an array already at offset 3, sliced at 4, reads from physical slot
  // 7.
  out->offset = array->offset + offset;
  out->length = length;
  if (out->type && out->type->id == TypeId::Other) {
    // A parent with no nulls proves that every slice has none. Otherwise the count cannot be read
    // from a bitmap here.
    out->null_count = array->null_count == 0 ? 0 : -1;  // unknown for types we do not read
  } else {
    // Recounts over the new window, since the parent's count covers other slots too.
    out->null_count = count_nulls(*out);
  }
  return ArrayPtr(std::move(out));
}

Result<RecordBatch> batch_from_struct(const ArrayPtr& array, SchemaPtr schema) {
  if (array == nullptr || array->type == nullptr || array->type->id != TypeId::Struct) {
    return Error::invalid("only a struct array can become a record batch");
  }
  const DataType& type = *array->type;
  // Rows of a record batch cannot be null, so any top-level null in the struct's window is
  // refused.
  if (count_nulls(*array) != 0) {
    return Error::invalid(
        "a struct array with null entries at the top level cannot become a "
        "record batch");
  }
  // Each field of the struct type needs exactly one child array.
  if (array->children.size() != type.children.size()) {
    return Error::invalid("struct array has " + std::to_string(array->children.size()) +
                          " children for " + std::to_string(type.children.size()) + " fields");
  }
  // Without a caller schema, the fields are taken from the struct type's children.
  if (schema == nullptr) {
    auto made = std::make_shared<Schema>();
    made->fields = type.children;
    schema = std::move(made);
  }
  std::vector<ArrayPtr> columns;
  columns.reserve(array->children.size());
  for (const auto& child : array->children) {
    // Children are indexed by the struct's physical slots, so each column is cut to the struct's
    // offset and length. Example: a struct at offset 2 with length 5 keeps child slots [2, 7).
    auto column = slice(child, array->offset, array->length);
    // The first failing slice stops the loop and returns its error.
    if (!column.ok()) return column.take_error();
    columns.push_back(std::move(column).value());
  }
  return make_record_batch(std::move(schema), std::move(columns), array->length);
}

}  // namespace kestrano::arrow
