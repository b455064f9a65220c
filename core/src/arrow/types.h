// The Arrow data model of the dataset code: data types, fields, schemas,
// array data laid out exactly as the Arrow C data interface lays it out, record
// batches and the RecordBatchReader interface that every batch source
// implements (imported C streams, Parquet files, the decoding readers).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrow/result.h"

namespace kestrano::arrow {

enum class TypeId : uint8_t {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Binary,
  LargeBinary,
  BinaryView,
  Utf8,
  LargeUtf8,
  Utf8View,
  FixedSizeBinary,
  Dictionary,
  Struct,
  Other,  // any other type: kept by its C format string, never decoded
};

struct DataType;
struct Field;
using DataTypePtr = std::shared_ptr<const DataType>;
using FieldPtr = std::shared_ptr<const Field>;
// Key/value metadata in order (schema or field).
using Metadata = std::vector<std::pair<std::string, std::string>>;

struct DataType {
  TypeId id = TypeId::Null;
  int32_t byte_width = 0;          // FixedSizeBinary
  DataTypePtr index_type;          // Dictionary: an integer type
  DataTypePtr value_type;          // Dictionary
  bool ordered = false;            // Dictionary
  bool keys_sorted = false;        // Other with format "+m" (map): the C flag
  std::vector<FieldPtr> children;  // Struct, and nested Other types
  std::string format;              // the C data interface format string (for a
                                   // dictionary: its index type's format)

  // The type as messages display it: "Int64", "Utf8", "LargeBinary",
  // "Dictionary(Int32, Utf8)", "FixedSizeBinary(16)", ...
  std::string to_string() const;
  // Through dictionaries to their value type, repeatedly.
  const DataType& unwrap_dictionary() const;
};

bool operator==(const DataType& a, const DataType& b);

// Shared instances of the simple types (Null through Utf8View); nullptr for
// FixedSizeBinary, Dictionary, Struct and Other, which need parameters.
DataTypePtr type_of(TypeId id);
DataTypePtr utf8();
DataTypePtr int32();
DataTypePtr int64();
DataTypePtr float64();
DataTypePtr dictionary(DataTypePtr index_type, DataTypePtr value_type, bool ordered = false);
DataTypePtr fixed_size_binary(int32_t byte_width);
DataTypePtr struct_type(std::vector<FieldPtr> children);

struct Field {
  std::string name;
  DataTypePtr type;
  bool nullable = true;
  Metadata metadata;
};

FieldPtr make_field(std::string name, DataTypePtr type, bool nullable = true,
                    Metadata metadata = {});

// Equality of types, fields and schemas is structural; key/value metadata
// compares as a map (entry order is ignored). Field names, nullability and
// metadata of nested fields count.
bool operator==(const Field& a, const Field& b);

struct Schema {
  std::vector<FieldPtr> fields;
  Metadata metadata;
};
using SchemaPtr = std::shared_ptr<const Schema>;

bool operator==(const Schema& a, const Schema& b);

// One array in the C data interface layout: validity bitmap first (may be
// null when null_count is 0), then the type's buffers; `offset` applies to
// every buffer access. `owner` keeps the memory alive (an imported C array,
// or buffers this process built).
//
// Buffers per type (see arrow/validate.h, which checks them):
//   Null: none; Boolean, integers, floats, FixedSizeBinary: validity, values;
//   Binary/Utf8: validity, int32 offsets (offset + length + 1), data;
//   LargeBinary/LargeUtf8: the same with int64 offsets;
//   BinaryView/Utf8View: validity, 16-byte views, the variadic data buffers,
//     then a buffer of their int64 sizes (as the C interface exports them);
//   Dictionary: validity, indices (the index type), and `dictionary` set;
//   Struct: validity, and one child per field;
//   Other: as the producer gave them, never read.
// null_count is exact (never -1) in arrays this layer makes or imports,
// except for Other types, which keep the producer's count (maybe -1).
struct ArrayData {
  DataTypePtr type;
  int64_t length = 0;
  int64_t null_count = 0;
  int64_t offset = 0;
  std::vector<const void*> buffers;
  std::vector<std::shared_ptr<const ArrayData>> children;
  std::shared_ptr<const ArrayData> dictionary;
  std::shared_ptr<const void> owner;

  bool is_valid(int64_t i) const {
    const auto* bits = static_cast<const uint8_t*>(buffers.empty() ? nullptr : buffers[0]);
    if (bits == nullptr) return type == nullptr || type->id != TypeId::Null;
    const int64_t j = i + offset;
    return (bits[j >> 3] >> (j & 7)) & 1;
  }
};
using ArrayPtr = std::shared_ptr<const ArrayData>;

struct RecordBatch {
  SchemaPtr schema;
  std::vector<ArrayPtr> columns;
  int64_t num_rows = 0;
};

// A batch whose columns agree with the schema in number, type and length.
Result<RecordBatch> make_record_batch(SchemaPtr schema, std::vector<ArrayPtr> columns,
                                      std::optional<int64_t> num_rows = std::nullopt);

// A source of record batches. `next` returns a batch, the end (nullopt) or an
// error. Owned by one thread at a time; may move between threads.
class RecordBatchReader {
 public:
  virtual ~RecordBatchReader() = default;
  virtual Result<std::optional<RecordBatch>> next() = 0;
  virtual SchemaPtr schema() const = 0;
};

}  // namespace kestrano::arrow
