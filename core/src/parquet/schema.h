// The Arrow view of a Parquet schema: one root column per top-level field,
// with the Arrow field reported for it (taken from "ARROW:schema" when the
// file stores one and the stored type can be produced from the column,
// otherwise derived from the physical, logical and converted types) and, for
// flat columns, how physical values become that Arrow type. Also the reverse
// mapping the writer uses.
//
// Stored dictionary types are reported (and read) as their value type, and
// Utf8View/BinaryView as Utf8/Binary; LargeUtf8/LargeBinary are kept. Field
// names, nullability and field metadata come from "ARROW:schema" when its
// field lines up (same position and name); the schema metadata is its
// custom metadata, or else the file's key-value entries. Temporal and
// decimal types are Other types with their C format strings ("tsu:UTC",
// "tdD", "d:12,3"): decimals as 16- or 32-byte little-endian integers,
// INT96 as "tsn:" nanoseconds. Nested fields are listed, never decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arrow/result.h"
#include "arrow/types.h"
#include "parquet/metadata.h"

namespace kestrano::parquet {

// How decoded physical values become the Arrow array.
enum class Conversion : uint8_t {
  Null,          // every slot null, nothing decoded
  Boolean,       // bit-packed values
  Copy,          // fixed width, same bytes (ints, floats, dates, times, FLBA)
  IntResize,     // INT32/INT64 to another integer width (truncating or extending)
  Int96Nanos,    // INT96 to int64 nanoseconds since the epoch
  DecimalInt,    // INT32/INT64 to a 16- or 32-byte decimal
  DecimalBytes,  // big-endian two's complement (FLBA or BYTE_ARRAY) to a decimal
  Bytes,         // BYTE_ARRAY to binary/utf8 (offset_width 4 or 8)
};

struct RootColumn {
  arrow::FieldPtr field;  // as reported in the file's Arrow schema
  bool flat = false;      // a primitive column at the root: decodable
  int leaf_index = 0;     // its first leaf in row-group column order
  int leaf_count = 0;
  // Flat columns only.
  PhysicalType physical = PhysicalType::Int32;
  int32_t type_length = 0;
  bool optional = true;  // has definition levels
  Conversion conversion = Conversion::Copy;
  int32_t out_width = 0;     // bytes per output value (fixed outputs)
  bool out_signed = true;    // IntResize: sign-extend when widening
  int32_t offset_width = 4;  // Bytes
};

struct FileSchema {
  std::vector<RootColumn> columns;
  int num_leaves = 0;
  arrow::SchemaPtr schema;
};

// Builds the root columns and the Arrow schema of a file's metadata.
arrow::Result<FileSchema> build_file_schema(const FileMetaData& md);

// The Parquet schema elements (root group "arrow_schema" first) for an Arrow
// schema, every column optional; errors on a type the writer cannot store.
arrow::Result<std::vector<SchemaElement>> parquet_schema_for(const arrow::Schema& schema);

}  // namespace kestrano::parquet
