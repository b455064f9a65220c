// Opening a Parquet file: the footer read into metadata and the file's Arrow
// schema, and batch readers over chosen root columns.
//
// Batches never span row groups: a batch holds min(batch_size, rows left in
// the row group, MAX_BATCH_ROWS) rows, so no batch holds more rows than the
// file does. A column chunk's bytes are read whole when its row group starts;
// its pages are then decoded only as far as the batch needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arrow/result.h"
#include "arrow/types.h"
#include "base/file_identity.h"
#include "parquet/metadata.h"
#include "parquet/schema.h"

namespace kestrano::parquet {

// The most rows one batch holds whatever batch size is asked for.
inline constexpr int64_t MAX_BATCH_ROWS = int64_t{1} << 22;

// A file open for positioned reads (closed on destruction).
class RandomAccessFile {
 public:
  // Errors carry the operating system's text only (callers add the path).
  static arrow::Result<std::shared_ptr<RandomAccessFile>> open(const std::string& path);
  // `name` looked up in the open directory `dir` (AT_FDCWD: the current
  // directory; an absolute name ignores it), as openat does. Only a regular
  // file opens, as open(2) opens it: a file another process holds a lease on
  // (F_SETLEASE) is waited for until the holder lets it go, in slices
  // between which the signal handlers run (after_interrupted_call, which may
  // throw Interrupted). A directory fails with the system's "Is a
  // directory", and anything else (a FIFO, a device, a socket) with "not a
  // regular file" at once, without waiting for a FIFO's writer.
  static arrow::Result<std::shared_ptr<RandomAccessFile>> open_at(int dir, const std::string& name);
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  int64_t size() const { return size_; }
  // statx of the descriptor now (which file it is: identity_of): 0, or -1
  // with errno set.
  int stat_now(struct statx& out) const { return stat_file(fd_, "", AT_EMPTY_PATH, out); }
  // Reads exactly `n` bytes at `offset` (checked against the size).
  arrow::Status read_at(int64_t offset, int64_t n, uint8_t* out) const;

 private:
  RandomAccessFile(int fd, int64_t size) : fd_(fd), size_(size) {}
  int fd_;
  int64_t size_;
};

class ParquetFile : public std::enable_shared_from_this<ParquetFile> {
 public:
  // Reads and checks the footer. Errors describe what is wrong with the file
  // ("not a Parquet file ...", "corrupt ...", "encrypted ...").
  static arrow::Result<std::shared_ptr<ParquetFile>> open(std::shared_ptr<RandomAccessFile> file);
  // Both steps; an open failure gives the OS text, a footer failure its own.
  static arrow::Result<std::shared_ptr<ParquetFile>> open(const std::string& path);

  const FileMetaData& metadata() const { return md_; }
  // One field per root column: "ARROW:schema" when present, else derived.
  const arrow::SchemaPtr& schema() const { return fs_.schema; }
  int64_t num_rows() const { return md_.num_rows; }
  int num_row_groups() const { return static_cast<int>(md_.row_groups.size()); }
  // Whether root column `i` can be read (flat columns; nested ones cannot).
  bool column_decodable(int i) const;

  // A reader of the given root columns (a projection mask: indices are
  // sorted and de-duplicated, batches hold them in file order) with at most
  // `batch_size` rows per batch (values below 1 count as 1). Errors: an
  // index out of range, or a nested column.
  arrow::Result<std::unique_ptr<arrow::RecordBatchReader>> batch_reader(std::vector<int> columns,
                                                                        int64_t batch_size) const;
  // All columns (errors when one is nested).
  arrow::Result<std::unique_ptr<arrow::RecordBatchReader>> batch_reader(int64_t batch_size) const;

  // Reads column chunk `leaf` of row group `rg` (used by the batch reader).
  arrow::Result<std::vector<uint8_t>> read_chunk(int rg, int leaf) const;
  const RootColumn& column(int i) const { return fs_.columns[i]; }

 private:
  ParquetFile() = default;
  std::shared_ptr<RandomAccessFile> file_;
  FileMetaData md_;
  FileSchema fs_;
  int64_t footer_start_ = 0;
};

}  // namespace kestrano::parquet
