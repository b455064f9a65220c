// Import from the Arrow C data interface: a C schema into a Field (or a
// Schema), a C array of a known type into ArrayData, and one (schema, array)
// pair into a record batch.
//
// The importing functions take ownership of the structs they are given (the
// source is left released, also on error). An imported ArrowArray is released
// exactly once, when the last ArrayData that references it (the root, a child,
// a dictionary, a slice) is destroyed.
#pragma once

#include "arrow/c_data.h"
#include "arrow/result.h"
#include "arrow/types.h"

namespace kestrano::arrow {

// Reads a C schema without taking it: the field's name, type (every format
// string; unknown ones are kept as Other with their format), nullability and
// metadata. A schema with `dictionary` set is a Dictionary whose index type
// is its format.
Result<FieldPtr> read_field(const ArrowSchema& schema);

// Imports a C schema as a Field, then releases it.
Result<FieldPtr> import_field(ArrowSchema* schema);

// Imports a C schema whose root is a struct ("+s") as a Schema: the children
// become the fields, the root's metadata the schema metadata.
Result<SchemaPtr> import_schema(ArrowSchema* schema);

// Imports a C array of type `type`, checking it fully (arrow/validate.h): a
// malformed array gives an error and is released.
Result<ArrayPtr> import_array(ArrowArray* array, const DataTypePtr& type);

// Imports one (schema, array) pair as a batch: a struct array becomes a batch
// of its fields (the struct's own name and metadata are dropped; null entries
// at the top level are an error), any other array a batch of one nullable
// column named "vin". Both structs are taken over.
Result<RecordBatch> import_batch(ArrowSchema* schema, ArrowArray* array);

}  // namespace kestrano::arrow
