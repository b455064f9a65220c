// Writing a Parquet file from Arrow record batches: every column optional
// (definition levels), PLAIN values, data pages v1 compressed with the chosen
// codec (Snappy by default), row groups of at most `row_group_size` rows
// (rows are buffered and a row group is written whenever that many are
// buffered, splitting batches between row groups), a null count in each
// chunk's statistics, and the "ARROW:schema" key-value entry carrying the
// field metadata. `close` writes the last row group and the footer; a writer
// destroyed without `close` leaves the file without a footer, as does work
// stopped while a write waits (Interrupted passes through `write` and
// `close`).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arrow/result.h"
#include "arrow/types.h"
#include "parquet/metadata.h"

namespace kestrano::parquet {

struct WriterOptions {
  int64_t row_group_size = 1 << 20;  // rows; values below 1 count as 1
  Codec codec = Codec::Snappy;
  int64_t page_size = 1 << 20;  // bytes of values per data page (soft limit)
  int64_t page_rows = 20000;    // rows per data page at most
  std::string created_by = "kestrano " KESTRANO_VERSION;
};

// A file created (or truncated) for writing; closed on destruction.
class OutputFile {
 public:
  // Errors carry the operating system's text only (callers add the path).
  static arrow::Result<std::unique_ptr<OutputFile>> create(const std::string& path);
  // A descriptor already open for writing, at the start of an empty file
  // (or a FIFO, a device); the OutputFile owns it, and its open file
  // description, from here on.
  static std::unique_ptr<OutputFile> adopt(int fd);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all `n` bytes, waiting as long as the file makes it wait (a FIFO
  // whose reader stopped reading). While it waits, the calling thread's
  // interrupt scope (base/interrupt.h) is polled as during any long work,
  // and a signal that interrupts the write is handled at once: the write
  // goes on after handlers that return, and throws Interrupted when they
  // stopped the work.
  arrow::Status write(const void* data, size_t n);
  arrow::Status close();
  int64_t position() const { return position_; }

 private:
  // A descriptor that is not a regular file is made non-blocking (its open
  // file description is this file's own: it was opened for it).
  explicit OutputFile(int fd);
  // Waits at most one poll interval for room to write, then checks for
  // interruption.
  arrow::Status wait_until_writable();
  int fd_;
  bool waits_in_slices_ = false;  // non-blocking: waits are taken in poll()
  int64_t position_ = 0;
};

class ParquetWriter {
 public:
  // Converts the schema (errors on a type the writer cannot store) and
  // writes the leading magic bytes.
  static arrow::Result<std::unique_ptr<ParquetWriter>> open(std::unique_ptr<OutputFile> file,
                                                            arrow::SchemaPtr schema,
                                                            WriterOptions options = {});
  ~ParquetWriter();

  // Buffers the batch's rows, writing every full row group.
  arrow::Status write(const arrow::RecordBatch& batch);
  // Writes the buffered rows as the last row group, then the footer.
  arrow::Status close();

  int64_t rows_written() const { return rows_; }

 private:
  struct Slice {
    std::vector<arrow::ArrayPtr> columns;
    int64_t offset = 0, length = 0;
  };
  ParquetWriter() = default;
  arrow::Status flush_row_group(int64_t rows);
  arrow::Status write_column_chunk(int col, int64_t rows, ColumnChunk& out);

  std::unique_ptr<OutputFile> file_;
  arrow::SchemaPtr schema_;
  WriterOptions options_;
  FileMetaData md_;
  std::vector<Slice> pending_;
  int64_t pending_rows_ = 0;
  int64_t rows_ = 0;
  bool closed_ = false;
};

}  // namespace kestrano::parquet
