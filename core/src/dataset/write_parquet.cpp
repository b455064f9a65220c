// Writing a decoded stream to one Parquet file.
#include "dataset/write_parquet.h"

#include <algorithm>

#include "base/interrupt.h"
#include "parquet/file_writer.h"

namespace kestrano {

DatasetResult<uint64_t> write_stream_to_parquet(std::unique_ptr<arrow::RecordBatchReader> reader,
                                                arrow::SchemaPtr schema, const std::string& dst,
                                                uint64_t batch_size) {
  // The operating system reads a path up to its first NUL byte, which would
  // write to another file than the one named.
  if (dst.find('\0') != std::string::npos) {
    return DatasetError::io(dst + ": file name contains a NUL byte");
  }
  auto file = parquet::OutputFile::create(dst);
  if (!file.ok()) return DatasetError::io(dst + ": " + file.error().message);
  parquet::WriterOptions options;
  options.row_group_size = static_cast<int64_t>(std::clamp<uint64_t>(batch_size, 1, INT64_MAX));
  options.codec = parquet::Codec::Snappy;
  auto writer = parquet::ParquetWriter::open(std::move(*file), std::move(schema), options);
  if (!writer.ok()) return DatasetError::io(dst + ": " + writer.error().message);
  uint64_t total = 0;
  while (true) {
    interruption_point();  // a stopped write leaves the file as any failed one
    auto batch = reader->next();
    if (!batch.ok()) return from_arrow_error(batch.error());
    if (!batch->has_value()) break;
    total += static_cast<uint64_t>((*batch)->num_rows);
    const auto written = (*writer)->write(**batch);
    if (!written.ok()) return DatasetError::io("writing row group: " + written.error().message);
  }
  const auto closed = (*writer)->close();
  if (!closed.ok()) return DatasetError::io("finalizing " + dst + ": " + closed.error().message);
  return total;
}

}  // namespace kestrano
