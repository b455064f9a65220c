#include "parquet/file_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/interrupt.h"
#include "parquet/column_reader.h"

namespace kestrano::parquet {

using arrow::Error;
using arrow::Result;
using arrow::Status;

Result<std::shared_ptr<RandomAccessFile>> RandomAccessFile::open(const std::string& path) {
  return open_at(AT_FDCWD, path);
}

namespace {

// Opened for reading without waiting: a FIFO would wait for a writer, and a
// file under another process's lease for its holder to let go.
constexpr int READ_NOW = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// The regular file that the O_PATH handle `path` (of `name` in `dir`) leads
// to, which another process holds a lease on, opened for reading once its
// holder lets go (or the system's lease-break-time has passed): through the
// handle, so that it is the very file looked at, or by name where /proc is
// not mounted. The failed attempt before this call has asked the holder to
// let go. The wait is taken in slices, each ended by a non-blocking attempt
// (which keeps the break going), and the signal handlers run before every
// attempt (after_interrupted_call, which may throw Interrupted): a handler
// that raises ends the wait at once, and the holder may be this very
// process, letting go in its own handler of the break's signal. -1 with
// errno set on failure.
int open_when_let_go(int path, int dir, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(path);
  const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(POLL_INTERVAL);
  bool through_proc = true;
  while (true) {
    after_interrupted_call();
    const int fd = through_proc ? ::open(self.c_str(), READ_NOW)
                                : ::openat(dir, name.c_str(), READ_NOW);
    if (fd >= 0) return fd;
    if (through_proc && errno == ENOENT) {
      through_proc = false;
    } else if (errno == EWOULDBLOCK) {
      ::poll(nullptr, 0, static_cast<int>(slice.count()));  // a signal ends it early
    } else if (errno != EINTR) {
      return -1;
    }
  }
}

}  // namespace

Result<std::shared_ptr<RandomAccessFile>> RandomAccessFile::open_at(int dir,
                                                                    const std::string& name) {
  int fd = ::openat(dir, name.c_str(), READ_NOW);
  // It fails with EWOULDBLOCK instead of waiting on a file another process
  // holds a lease on, which only a regular file can carry, or on a device
  // that would make its opener wait: which it is is seen through a handle
  // that opens nothing (O_PATH breaks no lease).
  const bool would_wait = fd < 0 && errno == EWOULDBLOCK;
  if (would_wait) fd = ::openat(dir, name.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return Error::io(std::strerror(errno));
  const auto refuse = [&fd](const char* why) {
    ::close(fd);
    return Error::io(why);
  };
  struct statx st;
  if (stat_file(fd, "", AT_EMPTY_PATH, st) != 0) return refuse(std::strerror(errno));
  if (S_ISDIR(st.stx_mode)) return refuse(std::strerror(EISDIR));
  if (!S_ISREG(st.stx_mode)) return refuse("not a regular file");
  if (would_wait) {
    int opened;
    try {
      opened = open_when_let_go(fd, dir, name);
    } catch (...) {
      ::close(fd);  // stopped while waiting
      throw;
    }
    if (opened < 0) return refuse(std::strerror(errno));
    ::close(fd);
    fd = opened;
    // What it holds now that the holder has let go, and which file the name
    // gave when it was opened by name.
    if (stat_file(fd, "", AT_EMPTY_PATH, st) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(st.stx_mode)) return refuse("not a regular file");
  }
  // Reads block as usual (a file system may honour the flag on a regular file).
  if (::fcntl(fd, F_SETFL, O_RDONLY) != 0) return refuse(std::strerror(errno));
  return std::shared_ptr<RandomAccessFile>(
      new RandomAccessFile(fd, static_cast<int64_t>(st.stx_size)));
}

RandomAccessFile::~RandomAccessFile() { ::close(fd_); }

Status RandomAccessFile::read_at(int64_t offset, int64_t n, uint8_t* out) const {
  if (offset < 0 || n < 0 || offset > size_ || n > size_ - offset)
    return Error::io("read past the end of the file");
  while (n > 0) {
    const ssize_t got =
        ::pread(fd_, out, static_cast<size_t>(std::min<int64_t>(n, 1 << 30)), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::io(std::strerror(errno));
    }
    if (got == 0) return Error::io("unexpected end of file");
    out += got;
    offset += got;
    n -= got;
  }
  return arrow::ok_status();
}

Result<std::shared_ptr<ParquetFile>> ParquetFile::open(std::shared_ptr<RandomAccessFile> file) {
  const int64_t size = file->size();
  if (size < 12) return Error::io("file is too small to be a Parquet file");
  uint8_t tail[8], head[4];
  auto st = file->read_at(size - 8, 8, tail);
  if (st.ok()) st = file->read_at(0, 4, head);
  if (!st.ok()) return st.take_error();
  if (std::memcmp(tail + 4, "PARE", 4) == 0) {
    return Error::io("encrypted Parquet files (PARE footer) are not supported");
  }
  if (std::memcmp(tail + 4, "PAR1", 4) != 0 || std::memcmp(head, "PAR1", 4) != 0) {
    return Error::io("not a Parquet file (magic bytes missing)");
  }
  uint32_t len;
  std::memcpy(&len, tail, 4);
  if (len == 0 || len > static_cast<uint64_t>(size - 12)) return Error::io("corrupt footer length");
  std::vector<uint8_t> footer(len);
  st = file->read_at(size - 8 - len, len, footer.data());
  if (!st.ok()) return st.take_error();
  auto md = parse_file_metadata(footer);
  if (!md.ok()) return md.take_error();
  auto fs = build_file_schema(*md);
  if (!fs.ok()) return fs.take_error();

  int64_t rows = 0;
  for (const auto& rg : md->row_groups) {
    if (rg.num_rows < 0) return Error::io("corrupt row group: negative row count");
    if (rg.columns.size() != static_cast<size_t>(fs->num_leaves)) {
      return Error::io("corrupt row group: its column count differs from the schema's");
    }
    rows += std::min<int64_t>(rg.num_rows, INT64_MAX - rows);
  }
  (void)rows;  // the footer's own num_rows is reported

  std::shared_ptr<ParquetFile> f(new ParquetFile());
  f->file_ = std::move(file);
  f->md_ = std::move(*md);
  f->fs_ = std::move(*fs);
  f->footer_start_ = size - 8 - len;
  return f;
}

Result<std::shared_ptr<ParquetFile>> ParquetFile::open(const std::string& path) {
  auto file = RandomAccessFile::open(path);
  if (!file.ok()) return file.take_error();
  return open(std::move(*file));
}

bool ParquetFile::column_decodable(int i) const {
  return i >= 0 && static_cast<size_t>(i) < fs_.columns.size() && fs_.columns[i].flat;
}

Result<std::vector<uint8_t>> ParquetFile::read_chunk(int rg, int leaf) const {
  const ColumnChunk& c = md_.row_groups[rg].columns[leaf];
  if (c.encrypted) return Error::io("encrypted columns are not supported");
  if (!c.file_path.empty()) return Error::io("column chunks in other files are not supported");
  if (!c.meta_data) return Error::io("column chunk without metadata");
  const ColumnMetaData& m = *c.meta_data;
  int64_t start = m.data_page_offset;
  if (m.dictionary_page_offset && *m.dictionary_page_offset > 0 &&
      *m.dictionary_page_offset < start) {
    start = *m.dictionary_page_offset;
  }
  const int64_t n = m.total_compressed_size;
  if (start < 4 || n < 0 || start > footer_start_ || n > footer_start_ - start) {
    return Error::io("column chunk lies outside the file's data");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  auto st = file_->read_at(start, n, bytes.data());
  if (!st.ok()) return st.take_error();
  return bytes;
}

namespace {

class FileBatchReader final : public arrow::RecordBatchReader {
 public:
  FileBatchReader(std::shared_ptr<const ParquetFile> file, std::vector<int> columns,
                  int64_t batch_size)
      : file_(std::move(file)), columns_(std::move(columns)), batch_size_(batch_size) {
    auto s = std::make_shared<arrow::Schema>();
    for (int i : columns_) s->fields.push_back(file_->schema()->fields[i]);
    s->metadata = file_->schema()->metadata;
    schema_ = std::move(s);
  }

  arrow::SchemaPtr schema() const override { return schema_; }

  Result<std::optional<arrow::RecordBatch>> next() override {
    while (rows_left_ == 0) {
      if (next_rg_ >= file_->num_row_groups()) return std::optional<arrow::RecordBatch>();
      const int rg = next_rg_++;
      rows_left_ = file_->metadata().row_groups[rg].num_rows;
      readers_.clear();
      if (rows_left_ == 0) continue;
      for (int i : columns_) {
        const RootColumn& col = file_->column(i);
        auto bytes = file_->read_chunk(rg, col.leaf_index);
        if (!bytes.ok()) {
          rows_left_ = 0;
          return bytes.take_error();
        }
        const Codec codec =
            file_->metadata().row_groups[rg].columns[col.leaf_index].meta_data->codec;
        readers_.push_back(std::make_unique<ColumnChunkReader>(col, codec, std::move(*bytes)));
      }
    }
    const int64_t n = std::min({batch_size_, rows_left_, MAX_BATCH_ROWS});
    arrow::RecordBatch batch;
    batch.schema = schema_;
    batch.num_rows = n;
    for (size_t k = 0; k < readers_.size(); ++k) {
      auto a = readers_[k]->read(n);
      if (!a.ok()) {
        // A broken row group is not read further.
        rows_left_ = 0;
        readers_.clear();
        return Error::io("column " + schema_->fields[k]->name + ": " + a.error().message);
      }
      batch.columns.push_back(std::move(*a));
    }
    rows_left_ -= n;
    return std::optional<arrow::RecordBatch>(std::move(batch));
  }

 private:
  std::shared_ptr<const ParquetFile> file_;
  std::vector<int> columns_;
  int64_t batch_size_;
  arrow::SchemaPtr schema_;
  int next_rg_ = 0;
  int64_t rows_left_ = 0;
  std::vector<std::unique_ptr<ColumnChunkReader>> readers_;
};

}  // namespace

Result<std::unique_ptr<arrow::RecordBatchReader>> ParquetFile::batch_reader(
    std::vector<int> columns, int64_t batch_size) const {
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  for (int i : columns) {
    if (i < 0 || static_cast<size_t>(i) >= fs_.columns.size()) {
      return Error::invalid("column index " + std::to_string(i) + " out of range");
    }
    if (!fs_.columns[i].flat) {
      return Error::invalid("column " + fs_.columns[i].field->name +
                            " is nested (list, struct or map) and cannot be read");
    }
  }
  return std::unique_ptr<arrow::RecordBatchReader>(
      new FileBatchReader(shared_from_this(), std::move(columns),
                          std::max<int64_t>(batch_size, 1)));
}

Result<std::unique_ptr<arrow::RecordBatchReader>> ParquetFile::batch_reader(
    int64_t batch_size) const {
  std::vector<int> all(fs_.columns.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  return batch_reader(std::move(all), batch_size);
}

}  // namespace kestrano::parquet
