// The Arrow schema stored in Parquet footers under "ARROW:schema": base64 of
// an encapsulated Arrow IPC Schema message (a flatbuffer). Reading checks
// every offset against the buffer; writing covers the types the writer
// produces (booleans, integers, floats, binary and utf8, large or not).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "arrow/result.h"
#include "arrow/types.h"

namespace kestrano::parquet {

// Decodes the base64 value into a schema (field names, types with their C
// format strings, nullability, field and schema metadata, dictionaries).
arrow::Result<arrow::Schema> decode_arrow_schema(std::string_view base64_value);
// The flatbuffer message itself (after base64), with or without the
// continuation word.
arrow::Result<arrow::Schema> parse_ipc_schema_message(std::string_view message);

// Encodes a schema as the base64 value; errors on a type it cannot write.
arrow::Result<std::string> encode_arrow_schema(const arrow::Schema& schema);
// The encapsulated IPC message (continuation word, length, flatbuffer).
arrow::Result<std::string> ipc_schema_message(const arrow::Schema& schema);

// Data types by C format string, for the types of Arrow files and of
// Parquet schemas: the Arrow layer's shared instances for simple types, new
// ones for fixed-size binary, structs and Other types (which keep the format
// and the nested fields given).
arrow::DataTypePtr type_from_format(std::string format, std::vector<arrow::FieldPtr> children = {});

}  // namespace kestrano::parquet
