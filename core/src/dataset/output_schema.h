// The output schema of a dataset decode and the BatchDecoder, the plan that
// the per-batch decode follows: where the VIN and caller-year columns sit in
// the input batches, the projected elements, and the schema of every output
// batch (VIN, caller year, decoded_model_year, then one column per element).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "arrow/types.h"
#include "dataset/dataset_error.h"
#include "dataset/projection.h"

namespace kestrano {

inline constexpr std::string_view DECODED_MODEL_YEAR = "decoded_model_year";

// Only build_output_schema makes one, so its indices always fit the input
// schema it was built for and its schema always agrees with its projection.
struct BatchDecoder {
  size_t vin_index = 0;
  std::optional<size_t> year_index;
  std::vector<ProjectedColumn> projection;
  arrow::SchemaPtr output_schema;
};

// The output name of a projected column under a naming.
std::string output_column_name(const ProjectedColumn& column, ColumnNaming naming);

// Checks the VIN and caller-year columns against the input schema, then
// builds the output fields: the VIN as Utf8 and the caller year as Int32
// under their input names, decoded_model_year (Int32), and per projected
// column its Utf8/Int64/Float64 field with "element_id" and "variable"
// metadata. Errors are Invalid.
DatasetResult<BatchDecoder> build_output_schema(const arrow::Schema& input, size_t vin_index,
                                                std::optional<size_t> year_index,
                                                std::vector<ProjectedColumn> projection,
                                                ColumnNaming naming);

// The position of `index` in `kept` (the input columns a Parquet source
// reads). A miss is an invariant failure (a Panic).
size_t kept_column_position(const std::vector<size_t>& kept, size_t index);

}  // namespace kestrano
