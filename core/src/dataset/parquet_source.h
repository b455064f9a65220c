// Parquet path sources: open_parquet_source expands the path, resolves the
// projection and opens the first file at once (so column problems surface
// while decode_stream runs); the ParquetFilesReader then reads the files one
// after another, only their VIN and caller-year columns, and decodes every
// batch. Every file must resolve to the first file's output schema.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arrow/types.h"
#include "dataset/dataset_error.h"
#include "dataset/output_schema.h"
#include "dataset/source_footprint.h"
#include "dataset/source_path.h"
#include "dataset/stream_options.h"
#include "parquet/file_reader.h"

namespace kestrano {

// The file being read: its batch reader over the kept columns, the decoder
// built for it, and the open file itself (which the batch reader holds too).
struct OpenParquetFile {
  std::unique_ptr<arrow::RecordBatchReader> batches;
  BatchDecoder decoder;
  std::shared_ptr<const parquet::RandomAccessFile> file;
};

class ParquetFilesReader : public arrow::RecordBatchReader {
 public:
  // The next decoded batch, the end, or an error (Invalid as the
  // invalid-argument error, Io and panics as the compute error). After an
  // error every call returns the end.
  arrow::Result<std::optional<arrow::RecordBatch>> next() override;
  arrow::SchemaPtr schema() const override { return handed_schema; }

  std::optional<OpenParquetFile> current_file;
  StreamOptions options;  // without the source path
  std::vector<ProjectedColumn> projection;
  std::deque<SourcePath> remaining_paths;  // opened through their directory handles
  arrow::SchemaPtr stream_schema;          // the first file's output schema
  bool done = false;
  arrow::SchemaPtr handed_schema;  // what schema() returns: the first file's output schema
  // What the source reads, recorded once the first file is open; the stream
  // keeps it for to_parquet's destination check.
  std::shared_ptr<const SourceFootprint> footprint;

 private:
  arrow::Result<std::optional<arrow::RecordBatch>> next_unguarded();
};

// The sample of a file: its first rows (as many as the first batch of the
// sample size holds, gathered across row groups), read once by an
// independent reader over every readable column; the columns are aligned
// with the file's schema (null for a nested column, which is never read).
struct SampleCache {
  bool read = false;
  std::optional<std::vector<arrow::ArrayPtr>> columns;  // none: the file has no rows
};

DatasetResult<const SampleCache*> read_sample_batch(SampleCache& cache, const SourcePath& path,
                                                    uint64_t batch_size, uint64_t sample_rows);

// Opens the next remaining file and installs it as the current one: true,
// false when no path remains, or the error.
DatasetResult<bool> open_next_parquet_file(ParquetFilesReader& reader);

// Expands options.source_path, opens its first file and records the
// reader's footprint.
DatasetResult<std::unique_ptr<ParquetFilesReader>> open_parquet_source(
    const StreamOptions& options);

// "{path}: {error}" with kind Io, `path` as shown.
DatasetError with_path_context(const std::string& path, const arrow::Error& error);

}  // namespace kestrano
