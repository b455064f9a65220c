// Writing a decoded stream to one Parquet file: Snappy, row groups of
// batch_size rows, the output schema with its field metadata. Batches are
// pulled, written and released one at a time. Never touches Python.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "arrow/types.h"
#include "dataset/dataset_error.h"

namespace kestrano {

// Returns the number of rows written. Errors: "{dst}: {os error}" when the
// file cannot be created, "{dst}: {error}" when the writer cannot start,
// the stream's own error (kind restored from the Arrow error), "writing row
// group: {}" and "finalizing {dst}: {}". A failed write leaves the file as
// far as it got (without a footer).
DatasetResult<uint64_t> write_stream_to_parquet(std::unique_ptr<arrow::RecordBatchReader> reader,
                                                arrow::SchemaPtr schema, const std::string& dst,
                                                uint64_t batch_size);

}  // namespace kestrano
