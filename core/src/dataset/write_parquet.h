// Writing a decoded stream to one Parquet file: Snappy, row groups of
// batch_size rows, the output schema with its field metadata. Batches are
// pulled, written and released one at a time. Never touches Python.
//
// The file is opened without truncating it, checked on its own descriptor
// against what the source reads (destination_check.h), and only then
// truncated: whatever names lead to it, a file the stream reads is never
// cut. A blocking open (a FIFO waiting for its reader) that a signal
// interrupts runs the signal's handler at once (after_interrupted_call) and
// is made again, so a handler that returns lets the write go on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "arrow/types.h"
#include "dataset/dataset_error.h"
#include "dataset/source_footprint.h"
#include "parquet/file_writer.h"

namespace kestrano {

// The destination opened for writing, empty: created when missing (links
// followed, as creating a file does), else opened, checked against `source`
// when there is one, then truncated (a regular file; a FIFO or a device is
// written as it is). Errors: "{dst}: file name contains a NUL byte" and
// "{dst}: {os error}" (kind Io), or check_destination_file's refusals; a
// file this call created and then refused is removed again.
DatasetResult<std::unique_ptr<parquet::OutputFile>> open_destination(
    const std::string& dst, const SourceFootprint* source = nullptr);

// Returns the number of rows written. Errors: open_destination's, "{dst}:
// {error}" when the writer cannot start, the stream's own error (kind
// restored from the Arrow error), "writing row group: {}" and "finalizing
// {dst}: {}". A failed write leaves the file as far as it got (without a
// footer).
DatasetResult<uint64_t> write_stream_to_parquet(std::unique_ptr<arrow::RecordBatchReader> reader,
                                                arrow::SchemaPtr schema, const std::string& dst,
                                                uint64_t batch_size,
                                                const SourceFootprint* source = nullptr);

}  // namespace kestrano
