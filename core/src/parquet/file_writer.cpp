/*
 * Writes Parquet files from Arrow record batches. OutputFile owns a descriptor and counts the
 * bytes written through it. ParquetWriter::open converts the schema and writes the leading magic.
 * write keeps each batch's columns as a pending slice, and whenever at least row_group_size rows
 * are pending, flush_row_group writes that many rows one column chunk at a time and then drops
 * them from the front of the slices. close flushes the rest and appends the footer, its length and
 * the magic; page offsets in the footer come from OutputFile::position, so every byte must go
 * through file_.
 */
#include "parquet/file_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/interrupt.h"
#include "parquet/compression.h"
#include "parquet/ipc_schema.h"
#include "parquet/rle.h"
#include "parquet/schema.h"

namespace kestrano::parquet {

using arrow::Error;
using arrow::Result;
using arrow::Status;
using arrow::TypeId;

// An existing file is truncated. The mode 0666 is narrowed by the process umask, and O_CLOEXEC
// keeps the descriptor from passing to programs started with exec.
Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::io(std::strerror(errno));
  return std::unique_ptr<OutputFile>(new OutputFile(fd));
}

// position_ starts at 0, so the data page offsets recorded in the footer are right only if fd sits
// at the start of the file.
std::unique_ptr<OutputFile> OutputFile::adopt(int fd) {
  return std::unique_ptr<OutputFile>(new OutputFile(fd));
}

OutputFile::OutputFile(int fd) : fd_(fd) {
  // A FIFO or a device can make a write wait for as long as its reader
  // pleases. Its writes are made without blocking and its waits are taken
  // in slices, so that signal handlers run while it waits, whenever the
  // signal came. A regular file never makes a write wait for long.
  struct stat st;
  // If fstat or either fcntl fails, the descriptor stays blocking and waits_in_slices_ stays
  // false, so waiting happens inside ::write itself.
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) waits_in_slices_ = true;
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops until every byte is out. A short write advances p and position_ and sends the rest. EINTR
// retries after the handlers run. EAGAIN on a non-blocking descriptor waits one slice and retries.
// Any other errno returns an error, and position_ then counts only the bytes already accepted.
Status OutputFile::write(const void* data, size_t n) {
  if (fd_ < 0) return Error::io("file already closed");
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // Each request is capped at 1 << 30 bytes so its byte count stays well within what ssize_t can
    // report; the loop sends the remainder.
    const ssize_t w = ::write(fd_, p, std::min<size_t>(n, 1 << 30));
    if (w >= 0) {
      p += w;
      n -= static_cast<size_t>(w);
      position_ += w;
    } else if (errno == EINTR) {
      after_interrupted_call();  // the handler runs before the write is made again
    } else if (waits_in_slices_ && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A slice that ends without room is not an error: the loop calls write again, so waiting
      // goes on slice by slice until room appears or a handler stops the work.
      auto waited = wait_until_writable();
      if (!waited.ok()) return waited;
    } else {
      return Error::io(std::strerror(errno));
    }
  }
  return arrow::ok_status();
}

// revents is not inspected; whether there is room or an error, the next ::write in
// OutputFile::write reports it.
Status OutputFile::wait_until_writable() {
  pollfd ready{fd_, POLLOUT, 0};
  // The cast truncates to whole milliseconds, so a POLL_INTERVAL under 1 ms becomes 0 and poll
  // returns at once.
  const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(POLL_INTERVAL);
  if (::poll(&ready, 1, static_cast<int>(slice.count())) >= 0) {
    interruption_point();  // runs the handlers once a slice has passed
  } else if (errno == EINTR) {
    after_interrupted_call();
  } else {
    return Error::io(std::strerror(errno));
  }
  return arrow::ok_status();
}

// fd_ becomes -1 even when ::close fails, so the destructor never closes it again, and later
// writes report that the file is closed.
Status OutputFile::close() {
  if (fd_ < 0) return arrow::ok_status();
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return Error::io(std::strerror(errno));
  return arrow::ok_status();
}

namespace {

// Rows encoded at a time, so a page is cut close to its size limits.
constexpr int64_t RUN = 1024;

// Compares type ids only; a column without a type never fits.
bool column_fits(const arrow::DataType& field, const arrow::ArrayData& a) {
  return a.type && a.type->id == field.id;
}

// memcpy reads element i without needing the buffer to be aligned for T.
template <class T>
T load(const void* base, int64_t i) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + i * sizeof(T), sizeof(T));
  return v;
}

// Appends v's bytes in host byte order.
template <class T>
void put(std::vector<uint8_t>& out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

// Bits are numbered least significant first within each byte: i = 10 reads byte 1, bit 2.
bool bit(const void* bits, int64_t i) {
  return (static_cast<const uint8_t*>(bits)[i >> 3] >> (i & 7)) & 1;
}

// Appends the definition levels and PLAIN values of rows [start, start+n)
// of `a`. Booleans are collected one byte per value and packed per page.
void encode_range(const arrow::ArrayData& a, int64_t start, int64_t n, std::vector<uint8_t>& levels,
                  std::vector<uint8_t>& values, int64_t& nulls) {
  const void* validity = a.buffers.empty() ? nullptr : a.buffers[0];
  for (int64_t r = start; r < start + n; ++r) {
    // Adds the array's own offset, so a sliced array is read from its first logical row.
    const int64_t j = r + a.offset;
    // With no nulls counted or no bitmap, every row is valid and the bitmap is never touched.
    const bool valid = a.null_count == 0 || validity == nullptr || bit(validity, j);
    // Columns are written optional with maximum definition level 1, so 1 marks a value and 0 a
    // null; a null adds no bytes to values.
    levels.push_back(valid ? 1 : 0);
    if (!valid) {
      ++nulls;
      continue;
    }
    switch (a.type->id) {
      case TypeId::Boolean: values.push_back(bit(a.buffers[1], j) ? 1 : 0); break;
      // Widths under 32 bits are widened to 4-byte INT32 values, sign-extended for signed types
      // and zero-extended for unsigned ones: int8 -1 becomes -1 and uint8 255 becomes 255.
      case TypeId::Int8: put<int32_t>(values, load<int8_t>(a.buffers[1], j)); break;
      case TypeId::Int16: put<int32_t>(values, load<int16_t>(a.buffers[1], j)); break;
      case TypeId::UInt8: put<int32_t>(values, load<uint8_t>(a.buffers[1], j)); break;
      case TypeId::UInt16: put<int32_t>(values, load<uint16_t>(a.buffers[1], j)); break;
      case TypeId::Int32:
      case TypeId::UInt32:
      // The 4 raw bytes are copied as they are, so floats keep their bit pattern and unsigned
      // values are not converted.
      case TypeId::Float32: put<uint32_t>(values, load<uint32_t>(a.buffers[1], j)); break;
      case TypeId::Int64:
      case TypeId::UInt64:
      case TypeId::Float64: put<uint64_t>(values, load<uint64_t>(a.buffers[1], j)); break;
      case TypeId::Utf8:
      case TypeId::Binary: {
        // Offsets j and j+1 bound the value, and PLAIN writes a 4-byte length followed by the
        // bytes: offsets 3 and 8 write 5, then bytes 3 to 7 of buffers[2].
        const int32_t b = load<int32_t>(a.buffers[1], j), e = load<int32_t>(a.buffers[1], j + 1);
        put<uint32_t>(values, static_cast<uint32_t>(e - b));
        const auto* d = static_cast<const uint8_t*>(a.buffers[2]);
        values.insert(values.end(), d + b, d + e);
        break;
      }
      case TypeId::LargeUtf8:
      case TypeId::LargeBinary: {
        const int64_t b = load<int64_t>(a.buffers[1], j), e = load<int64_t>(a.buffers[1], j + 1);
        put<uint32_t>(values, static_cast<uint32_t>(e - b));
        const auto* d = static_cast<const uint8_t*>(a.buffers[2]);
        values.insert(values.end(), d + b, d + e);
        break;
      }
      default: break;  // refused when the writer was opened
    }
  }
}

}  // namespace

// Both schema conversions run before anything is written, so a type the writer cannot store fails
// with the file untouched.
Result<std::unique_ptr<ParquetWriter>> ParquetWriter::open(std::unique_ptr<OutputFile> file,
                                                           arrow::SchemaPtr schema,
                                                           WriterOptions options) {
  auto elements = parquet_schema_for(*schema);
  if (!elements.ok()) return elements.take_error();
  auto encoded = encode_arrow_schema(*schema);
  if (!encoded.ok()) return encoded.take_error();
  std::unique_ptr<ParquetWriter> w(new ParquetWriter());
  w->file_ = std::move(file);
  w->schema_ = std::move(schema);
  w->options_ = std::move(options);
  // Values below 1 are raised to 1. A zero would keep the flush loop in write or the page loop in
  // write_column_chunk from ever advancing.
  w->options_.row_group_size = std::max<int64_t>(w->options_.row_group_size, 1);
  w->options_.page_rows = std::max<int64_t>(w->options_.page_rows, 1);
  w->md_.version = 2;
  w->md_.schema = std::move(*elements);
  w->md_.key_value_metadata.push_back({"ARROW:schema", std::move(*encoded)});
  w->md_.created_by = w->options_.created_by;
  // The magic takes bytes 0 to 3, so the first data page starts at position 4.
  auto st = w->file_->write("PAR1", 4);
  if (!st.ok()) return st.take_error();
  return w;
}

ParquetWriter::~ParquetWriter() = default;

// Every column is checked before anything is buffered, so a rejected batch leaves the writer
// unchanged. A column longer than num_rows is accepted, and only its first num_rows rows are
// written.
Status ParquetWriter::write(const arrow::RecordBatch& batch) {
  if (closed_) return Error::invalid("the writer is closed");
  const auto& fields = schema_->fields;
  if (batch.columns.size() != fields.size())
    return Error::invalid("batch column count differs from the file's schema");
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!column_fits(*fields[i]->type, *batch.columns[i]) ||
        batch.columns[i]->length < batch.num_rows) {
      return Error::invalid("batch column " + fields[i]->name +
                            " does not match the file's schema");
    }
  }
  // Skipping empty batches keeps every pending slice non-empty.
  if (batch.num_rows == 0) return arrow::ok_status();
  pending_.push_back({batch.columns, 0, batch.num_rows});
  pending_rows_ += batch.num_rows;
  rows_ += batch.num_rows;
  // A batch is split across row groups. With row_group_size 100 and 250 rows pending, two groups
  // of 100 are written and 50 wait for the next write or close.
  while (pending_rows_ >= options_.row_group_size) {
    auto st = flush_row_group(options_.row_group_size);
    if (!st.ok()) return st;
  }
  return arrow::ok_status();
}

// Reads the first rows pending rows of column col across the slices in order without changing
// pending_, so each column of the row group reads the same rows. Element 0 of the flat Parquet
// schema is the root, so column col is element col + 1.
Status ParquetWriter::write_column_chunk(int col, int64_t rows, ColumnChunk& out) {
  const SchemaElement& element = md_.schema[col + 1];
  ColumnMetaData m;
  m.type = *element.type;
  m.encodings = {Encoding::Plain, Encoding::Rle};
  m.path_in_schema = {element.name};
  m.codec = options_.codec;
  // num_values counts nulls too, one level per row.
  m.num_values = rows;
  int64_t nulls = 0;

  std::vector<uint8_t> levels, values;
  int64_t page_rows = 0;
  bool first_page = true;
  // Builds one version 1 data page: a 4-byte length, the definition levels RLE-encoded at bit
  // width 1, then the values. When no rows are buffered it returns at once, so the call after the
  // loop does nothing if the last page has just been cut.
  auto emit = [&]() -> Status {
    if (page_rows == 0) return arrow::ok_status();
    std::vector<uint8_t> body;
    const auto rle = rle_encode(levels, 1);
    put<uint32_t>(body, static_cast<uint32_t>(rle.size()));
    body.insert(body.end(), rle.begin(), rle.end());
    if (m.type == PhysicalType::Boolean) {
      // Packs eight values per byte, first value in the lowest bit: 1, 0, 1 gives the byte 5.
      std::vector<uint8_t> packed((values.size() + 7) / 8, 0);
      for (size_t i = 0; i < values.size(); ++i)
        packed[i / 8] |= static_cast<uint8_t>(values[i] << (i % 8));
      body.insert(body.end(), packed.begin(), packed.end());
    } else {
      body.insert(body.end(), values.begin(), values.end());
    }
    // The header stores sizes as int32, so a larger body is refused.
    if (body.size() > INT32_MAX) return Error::io("a data page exceeds 2 GiB");
    auto compressed = compress(options_.codec, body);
    if (!compressed.ok()) return compressed.take_error();
    PageHeader h;
    h.type = PageType::DataPage;
    h.uncompressed_page_size = static_cast<int32_t>(body.size());
    h.compressed_page_size = static_cast<int32_t>(compressed->size());
    h.data_page = DataPageHeader{static_cast<int32_t>(page_rows), Encoding::Plain, Encoding::Rle,
                                 Encoding::Rle};
    const auto header = serialize_page_header(h);
    // The chunk's offset is the position of its first page header, taken before that header is
    // written.
    if (first_page) {
      m.data_page_offset = file_->position();
      first_page = false;
    }
    auto st = file_->write(header.data(), header.size());
    if (st.ok()) st = file_->write(compressed->data(), compressed->size());
    if (!st.ok()) return st;
    m.total_uncompressed_size += static_cast<int64_t>(header.size() + body.size());
    m.total_compressed_size += static_cast<int64_t>(header.size() + compressed->size());
    // Resets the buffers so the next page starts empty.
    levels.clear();
    values.clear();
    page_rows = 0;
    return arrow::ok_status();
  };

  int64_t left = rows;
  for (size_t s = 0; s < pending_.size() && left > 0; ++s) {
    const Slice& slice = pending_[s];
    const arrow::ArrayData& a = *slice.columns[col];
    int64_t at = slice.offset;
    // Only min(length, left) rows of this slice belong to the row group: a slice of 300 rows with
    // 120 left stops at offset + 120.
    const int64_t end = slice.offset + std::min(slice.length, left);
    while (at < end) {
      // n stops at RUN, at this slice's share, or at the room left in the page, so a page never
      // exceeds page_rows. page_size is checked only after each run, so a page can pass it by up
      // to one run of values.
      const int64_t n = std::min({RUN, end - at, options_.page_rows - page_rows});
      encode_range(a, at, n, levels, values, nulls);
      page_rows += n;
      at += n;
      if (page_rows >= options_.page_rows ||
          static_cast<int64_t>(values.size()) >= options_.page_size) {
        auto st = emit();
        if (!st.ok()) return st;
      }
    }
    left -= std::min(slice.length, left);
  }
  auto st = emit();
  if (!st.ok()) return st;
  m.null_count = nulls;
  out.file_offset = m.data_page_offset;
  out.meta_data = std::move(m);
  return arrow::ok_status();
}

// If a column chunk fails, pending_ and md_ are left unchanged, but pages already written stay in
// the file.
Status ParquetWriter::flush_row_group(int64_t rows) {
  RowGroup rg;
  rg.num_rows = rows;
  for (size_t c = 0; c < schema_->fields.size(); ++c) {
    ColumnChunk chunk;
    auto st = write_column_chunk(static_cast<int>(c), rows, chunk);
    if (!st.ok()) return st;
    // total_byte_size sums the uncompressed sizes, headers included.
    rg.total_byte_size += chunk.meta_data->total_uncompressed_size;
    rg.columns.push_back(std::move(chunk));
  }
  md_.row_groups.push_back(std::move(rg));
  md_.num_rows += rows;
  // Drop the rows written from the front of the buffer.
  int64_t left = rows;
  // Slices of 60 and 80 rows with rows = 100: the first is erased, and the second is left at
  // offset 40 with length 40.
  while (left > 0 && !pending_.empty()) {
    Slice& s = pending_.front();
    const int64_t take = std::min(s.length, left);
    s.offset += take;
    s.length -= take;
    left -= take;
    if (s.length == 0) pending_.erase(pending_.begin());
  }
  pending_rows_ -= rows;
  return arrow::ok_status();
}

Status ParquetWriter::close() {
  if (closed_) return arrow::ok_status();
  // Set before the flush, so write refuses new batches from here on whatever the outcome.
  closed_ = true;
  if (pending_rows_ > 0) {
    auto st = flush_row_group(pending_rows_);
    if (!st.ok()) return st;
  }
  const auto footer = serialize_file_metadata(md_);
  // The 4-byte length follows the footer so a reader can find the footer by counting back from the
  // trailing magic.
  const uint32_t len = static_cast<uint32_t>(footer.size());
  auto st = file_->write(footer.data(), footer.size());
  if (st.ok()) st = file_->write(&len, 4);
  if (st.ok()) st = file_->write("PAR1", 4);
  if (st.ok()) st = file_->close();
  return st;
}

}  // namespace kestrano::parquet
