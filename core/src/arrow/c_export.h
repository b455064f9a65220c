// Export to the Arrow C data interface: fields and schemas as C schemas
// (field metadata encoded), arrays and record batches as C arrays. The
// exported structs own what they need (an exported array keeps its ArrayData,
// and through it the memory, alive) until the consumer calls release; each
// child and dictionary struct has its own release, so a consumer may move
// them out separately.
//
// On error `*out` is left released (release NULL).
#pragma once

#include "arrow/c_data.h"
#include "arrow/result.h"
#include "arrow/types.h"

namespace kestrano::arrow {

Status export_field(const Field& field, ArrowSchema* out);

// A schema as a struct-typed root ("+s", empty name, not nullable) whose
// children are the fields; the schema metadata sits on the root.
Status export_schema(const Schema& schema, ArrowSchema* out);

Status export_array(const ArrayPtr& array, ArrowArray* out);

// A batch as a struct array with one child per column and no top-level
// validity bitmap.
Status export_batch(const RecordBatch& batch, ArrowArray* out);

}  // namespace kestrano::arrow
