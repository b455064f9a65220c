// Writing a decoded stream to one Parquet file.
#include "dataset/write_parquet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/interrupt.h"
#include "dataset/destination_check.h"

namespace kestrano {

namespace {

// open(2), made again when a signal interrupts it (after its handler ran).
int open_again_when_interrupted(const std::string& path, int flags) {
  while (true) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
    after_interrupted_call();
  }
}

// Removes the file this call created at `path`, unless something else has
// taken the name since.
void remove_created(const std::string& path, const struct statx& created) {
  struct statx now;
  if (stat_file(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, now) == 0 &&
      identity_of(now) == identity_of(created)) {
    ::unlink(path.c_str());
  }
}

}  // namespace

DatasetResult<std::unique_ptr<parquet::OutputFile>> open_destination(
    const std::string& dst, const SourceFootprint* source) {
  // The operating system reads a path up to its first NUL byte, which would
  // write to another file than the one named.
  if (dst.find('\0') != std::string::npos) {
    return DatasetError::io(dst + ": file name contains a NUL byte");
  }
  bool created = false;
  int fd = open_again_when_interrupted(dst, O_WRONLY);
  if (fd < 0 && errno == ENOENT) {
    fd = open_again_when_interrupted(dst, O_WRONLY | O_CREAT | O_EXCL);
    created = fd >= 0;
    // A link to a file yet to be made (or a file made meanwhile): created
    // through the link, as a plain create would.
    if (fd < 0 && errno == EEXIST) fd = open_again_when_interrupted(dst, O_WRONLY | O_CREAT);
  }
  if (fd < 0) return DatasetError::io(dst + ": " + std::strerror(errno));
  auto file = parquet::OutputFile::adopt(fd);
  struct statx st;
  if (stat_file(fd, "", AT_EMPTY_PATH, st) != 0) {
    return cannot_check_destination_file(dst, std::strerror(errno));
  }
  if (source != nullptr) {
    if (auto refused = check_destination_file(*source, dst, st)) {
      // Removed while still open, so that no other file can have taken its
      // inode number.
      if (created) remove_created(dst, st);
      return std::move(*refused);
    }
  }
  if (!created && S_ISREG(st.stx_mode) && ::ftruncate(fd, 0) != 0) {
    return DatasetError::io(dst + ": " + std::strerror(errno));
  }
  return file;
}

DatasetResult<uint64_t> write_stream_to_parquet(std::unique_ptr<arrow::RecordBatchReader> reader,
                                                arrow::SchemaPtr schema, const std::string& dst,
                                                uint64_t batch_size,
                                                const SourceFootprint* source) {
  auto file = open_destination(dst, source);
  if (!file.ok()) return file.take_error();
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
