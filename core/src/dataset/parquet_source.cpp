// Parquet path sources and the reader over their files.
#include "dataset/parquet_source.h"

#include <algorithm>

#include "arrow/array_view.h"
#include "arrow/builder.h"
#include "arrow/cast.h"
#include "base/interrupt.h"
#include "base/panic.h"
#include "dataset/column_names.h"
#include "dataset/decode_record_batch.h"
#include "dataset/detect.h"
#include "dataset/panic_message.h"
#include "dataset/parquet_paths.h"
#include "db/db.h"
#include "parquet/file_reader.h"

namespace kestrano {

// The message is the path as shown, then the Arrow error's message; the kind is always Io,
// whatever kind the Arrow error had.
DatasetError with_path_context(const std::string& path, const arrow::Error& error) {
  return DatasetError::io(path + ": " + error.message);
}

namespace {

// A file opened and its footer read, each failure with its own message.
struct OpenedFile {
  // The footer-reading view of the file, which takes over the opened file.
  std::shared_ptr<parquet::ParquetFile> parquet;
  // A second reference to the same opened file, kept for OpenParquetFile and for the source
  // footprint.
  std::shared_ptr<const parquet::RandomAccessFile> file;
};

// Opening and reading the footer fail with different texts: "{path}: {error}" for the open, and
// "{path}: reading parquet footer: {error}" for the footer, both Io.
DatasetResult<OpenedFile> open_file(const SourcePath& path) {
  auto file = parquet::RandomAccessFile::open_at(path.at(), path.name);
  if (!file.ok()) return with_path_context(path.shown, file.error());
  // The copy is taken before `*file` is moved into ParquetFile::open, so that this reference stays
  // usable afterwards.
  std::shared_ptr<const parquet::RandomAccessFile> held = *file;
  auto parquet_file = parquet::ParquetFile::open(std::move(*file));
  if (!parquet_file.ok()) {
    return DatasetError::io(path.shown +
                            ": reading parquet footer: " + parquet_file.error().message);
  }
  return OpenedFile{std::move(*parquet_file), std::move(held)};
}

// Column `k` of several sample batches as one array, in the form detection
// reads it (text as Utf8, integers as Int64) and at most `rows` long; none
// for a column detection does not look at, or one that does not cast.
arrow::ArrayPtr join_sample_column(const std::vector<arrow::RecordBatch>& pieces, size_t k,
                                   int64_t rows) {
  // The first piece decides how every piece is cast. Dictionary-encoded columns are judged by
  // their value type.
  const arrow::TypeId id = pieces.front().columns[k]->type->unwrap_dictionary().id;
  const bool text = is_vin_detection_type(id);
  if (!text && !is_year_detection_type(id)) return nullptr;
  arrow::StringBuilder strings;
  arrow::PrimitiveBuilder<int64_t> integers;
  // This counts the rows still wanted. For example, with rows = 100 and two pieces of 60 rows, 60
  // are taken from the first piece and 40 from the second.
  int64_t left = rows;
  for (const arrow::RecordBatch& piece : pieces) {
    const arrow::ArrayPtr& column = piece.columns[k];
    auto cast = text ? arrow::cast_to_utf8(column) : arrow::cast_to_int64(column);
    // Any piece that does not cast drops the whole column, which detection then never sees.
    if (!cast.ok()) return nullptr;
    const int64_t n = std::min(left, (*cast)->length);
    left -= n;
    if (text) {
      auto values = arrow::StringReader::make(**cast);
      if (!values.ok()) return nullptr;
      for (int64_t i = 0; i < n; ++i) strings.append_optional(values->get(i));
    } else {
      auto values = arrow::PrimitiveReader<int64_t>::make(**cast);
      if (!values.ok()) return nullptr;
      for (int64_t i = 0; i < n; ++i) integers.append_optional(values->get(i));
    }
  }
  if (!text) return integers.finish();
  // The string builder's finish can fail; the column is then absent too.
  auto joined = strings.finish();
  return joined.ok() ? std::move(*joined) : nullptr;
}

}  // namespace

// The cache makes a second call return at once, so the VIN and year detection of one file read the
// sample only once. The sample opens the file itself, independently of the batch reader built
// later.
DatasetResult<const SampleCache*> read_sample_batch(SampleCache& cache, const SourcePath& path,
                                                    uint64_t batch_size, uint64_t sample_rows) {
  // A cache already marked read is returned even when it holds no columns.
  if (cache.read) return &cache;
  auto file = open_file(path);
  if (!file.ok()) return file.take_error();
  const parquet::ParquetFile& pf = *file->parquet;
  const size_t n = pf.schema()->fields.size();
  std::vector<int> readable;
  for (size_t i = 0; i < n; ++i) {
    // Columns the file reader cannot decode are left out and stay null in the aligned vector.
    if (pf.column_decodable(static_cast<int>(i))) readable.push_back(static_cast<int>(i));
  }
  // A batch size of 0 gives one row. Otherwise the sample is the smaller of the batch size and the
  // sample size, with at least one row. For example, batch 1024 and sample 5000 give 1024; batch
  // 1024 and sample 0 give 1.
  const uint64_t rows = batch_size == 0 ? 1
                                        : std::min(batch_size, std::max<uint64_t>(sample_rows, 1));
  // The row count is clamped into the int64 range that the batch reader takes.
  const auto capped = static_cast<int64_t>(std::min<uint64_t>(rows, INT64_MAX));
  std::optional<std::vector<arrow::ArrayPtr>> columns;
  if (readable.empty()) {
    // Nothing that detection could look at; a file with rows still has a
    // sample (of unread columns), so the error is the detection's own.
    if (pf.num_rows() > 0) columns.emplace(n);
  } else {
    auto batches = pf.batch_reader(readable, capped);
    if (!batches.ok()) return with_path_context(path.shown, batches.error());
    // Batches end with their row group, so the sample's rows are gathered
    // from as many batches as it takes.
    std::vector<arrow::RecordBatch> pieces;
    // Reading stops once enough rows are gathered or the reader ends. The last piece can
    // overshoot; join_sample_column trims the result to `capped`.
    for (int64_t gathered = 0; gathered < capped;) {
      auto next = (*batches)->next();
      if (!next.ok()) return with_path_context(path.shown, next.error());
      if (!next->has_value()) break;
      gathered += (*next)->num_rows;
      pieces.push_back(std::move(**next));
    }
    // No batch at all means no rows: `columns` stays empty, which callers read as an empty file.
    if (!pieces.empty()) {
      std::vector<arrow::ArrayPtr> aligned(n);
      // Position k in a batch is the k-th readable column, and readable[k] maps it back to its
      // index in the file schema.
      for (size_t k = 0; k < readable.size() && k < pieces.front().columns.size(); ++k) {
        aligned[static_cast<size_t>(readable[k])] =
            pieces.size() == 1 ? pieces.front().columns[k] : join_sample_column(pieces, k, capped);
      }
      columns = std::move(aligned);
    }
  }
  // The file is marked read even when the sample is empty, so a later call does not read it again.
  cache.read = true;
  cache.columns = std::move(columns);
  return &cache;
}

DatasetResult<bool> open_next_parquet_file(ParquetFilesReader& reader) {
  if (reader.remaining_paths.empty()) return false;
  // The path is taken off the queue before it is opened, so a file that fails to open is not tried
  // again.
  const SourcePath path = std::move(reader.remaining_paths.front());
  reader.remaining_paths.pop_front();
  const StreamOptions& options = reader.options;

  auto opened = open_file(path);
  if (!opened.ok()) return opened.take_error();
  const parquet::ParquetFile& file = *opened->parquet;
  const arrow::Schema& file_schema = *file.schema();
  // One sample serves both the VIN and the year detection below.
  SampleCache sample;

  // The VIN column: by name, else by content.
  auto vin_by_name = find_vin_column_by_name(file_schema, options.vin_column);
  if (!vin_by_name.ok()) return vin_by_name.take_error();
  size_t vin_index = 0;
  if (*vin_by_name) {
    vin_index = **vin_by_name;
  } else {
    auto s = read_sample_batch(sample, path, options.batch_size, options.sample_rows);
    if (!s.ok()) return s.take_error();
    // An empty sample means the file has no rows, so there is nothing to detect from.
    if (!(*s)->columns) {
      return DatasetError::invalid(path.shown +
                                   ": cannot autodetect the VIN column from an empty file "
                                   "\xe2\x80\x94 name the column explicitly");
    }
    const auto candidates = detect_vin_like_columns(*(*s)->columns, options.sample_rows);
    auto picked = pick_detected_column(candidates, file_schema);
    if (!picked.ok()) return picked.take_error();
    vin_index = *picked;
  }

  // The caller-year column: by name, else by content (none is no error).
  auto year_by_name = find_year_column_by_name(file_schema, options.year_column);
  if (!year_by_name.ok()) return year_by_name.take_error();
  std::optional<size_t> year_index = *year_by_name;
  if (!year_index) {
    auto s = read_sample_batch(sample, path, options.batch_size, options.sample_rows);
    if (!s.ok()) return s.take_error();
    if ((*s)->columns) {
      const auto candidates = detect_year_like_columns(*(*s)->columns, options.sample_rows);
      // Exactly one candidate is taken as the year column; none leaves the file without one; more
      // than one is an error naming them all.
      if (candidates.size() == 1) year_index = candidates[0];
      if (candidates.size() > 1) {
        return DatasetError::invalid("ambiguous caller-year column: " +
                                     join_field_names(file_schema, candidates));
      }
    }
  }

  // Only the VIN and caller-year columns are read.
  std::vector<size_t> kept{vin_index};
  // A year column that is the VIN column itself is kept only once.
  if (year_index && *year_index != vin_index) kept.push_back(*year_index);
  // Sorting puts the kept columns in file order, which the schema, the positions and the read mask
  // all follow. For example, VIN 5 and year 2 give kept {2, 5}, with vin_pos 1 and year_pos 0.
  std::sort(kept.begin(), kept.end());
  arrow::Schema kept_schema;
  for (const size_t i : kept) kept_schema.fields.push_back(file_schema.fields[i]);
  const size_t vin_pos = kept_column_position(kept, vin_index);
  std::optional<size_t> year_pos;
  if (year_index) year_pos = kept_column_position(kept, *year_index);
  // The columns are checked before the batch reader is built, so that a VIN
  // or year column of a type that cannot be decoded (a nested one) is
  // reported as such rather than as a reader failure.
  auto decoder =
      build_output_schema(kept_schema, vin_pos, year_pos, reader.projection, options.column_naming);
  if (!decoder.ok()) return decoder.take_error();

  std::vector<int> mask(kept.begin(), kept.end());
  // A batch size of 0 reads batches of one row.
  const uint64_t batch_rows = std::max<uint64_t>(options.batch_size, 1);
  auto batches =
      file.batch_reader(mask, static_cast<int64_t>(std::min<uint64_t>(batch_rows, INT64_MAX)));
  if (!batches.ok()) return with_path_context(path.shown, batches.error());

  const arrow::SchemaPtr& output = decoder->output_schema;
  // The first file fixes the stream's schema. Each later file must match it, either as the same
  // pointer or by equal value.
  if (!reader.stream_schema) {
    reader.stream_schema = output;
  } else if (!(reader.stream_schema == output || *reader.stream_schema == *output)) {
    // The mismatch message lists the columns that each of the two schemas passes through.
    const size_t width = reader.projection.size();
    return DatasetError::invalid(
        path.shown + ": passes through [" + passthrough_names(output->fields, width) +
        "], but the first file passes through [" +
        passthrough_names(reader.stream_schema->fields, width) +
        "] \xe2\x80\x94 every file in a directory must resolve the same columns; name the VIN/year "
        "columns explicitly");
  }
  // The previous file and its batch reader are released before the new one is installed.
  reader.current_file.reset();
  reader.current_file.emplace(
      OpenParquetFile{std::move(*batches), std::move(*decoder), std::move(opened->file)});
  return true;
}

DatasetResult<std::unique_ptr<ParquetFilesReader>> open_parquet_source(
    const StreamOptions& options) {
  const Db& db = ensure_real_artifact();
  auto projection = resolve_projection(db, options.columns);
  // A string in the projection result is an error message.
  if (const auto* message = std::get_if<std::string>(&projection)) {
    return DatasetError::invalid(*message);
  }
  const SourcePath source = options.source_path ? *options.source_path : SourcePath{};
  auto expanded = expand_parquet_path(source);
  if (!expanded.ok()) return expanded.take_error();

  auto reader = std::make_unique<ParquetFilesReader>();
  reader->options = options;
  // The stored options drop the source path; the files to read are kept in remaining_paths.
  reader->options.source_path = nullptr;
  reader->projection = std::move(std::get<std::vector<ProjectedColumn>>(projection));
  reader->remaining_paths.assign(expanded->files.begin(), expanded->files.end());
  // The first file is opened here, so its column errors are returned by open_parquet_source rather
  // than by the first next().
  auto opened = open_next_parquet_file(*reader);
  if (!opened.ok()) return opened.take_error();
  // schema() keeps returning the first file's schema for the reader's whole life.
  reader->handed_schema = reader->stream_schema;
  // An expanded source has a file, and the first is open once opening succeeded.
  if (!reader->current_file) KESTRANO_PANIC("a file is open");
  // The footprint records the path as shown, the listed directory's handle (null for a single
  // file), the first file with its open file, and the paths still to read.
  reader->footprint = std::make_shared<const SourceFootprint>(
      record_source_footprint(source.shown, std::move(expanded->directory),
                              expanded->files.front(), reader->current_file->file,
                              {reader->remaining_paths.begin(), reader->remaining_paths.end()}));
  return reader;
}

// Interrupted is rethrown, and so is any exception that caught_foreign_exception claims. Every
// other exception becomes a compute error carrying its message.
arrow::Result<std::optional<arrow::RecordBatch>> ParquetFilesReader::next() {
  try {
    return next_unguarded();
  } catch (const Interrupted&) {
    throw;  // the caller stopped the work: not a failure of the decode
  } catch (...) {
    if (caught_foreign_exception()) throw;
    return arrow::Error::compute("panic while decoding: " +
                                 panic_message(std::current_exception()));
  }
}

arrow::Result<std::optional<arrow::RecordBatch>> ParquetFilesReader::next_unguarded() {
  using Out = std::optional<arrow::RecordBatch>;
  if (done) return Out();
  // Every failure goes through here, so that every later call returns the end.
  const auto fail = [this](const DatasetError& e) {
    done = true;
    return to_arrow_error(e);
  };
  // No file is open when an earlier call left off between two files.
  if (!current_file) {
    auto opened = open_next_parquet_file(*this);
    if (!opened.ok()) return fail(opened.error());
    if (!*opened) return Out();
  }
  while (true) {
    if (!current_file) KESTRANO_PANIC("a file is open");
    auto batch = current_file->batches->next();
    // A failed row-group read ends the stream as a compute error.
    if (!batch.ok()) {
      done = true;
      return arrow::Error::compute("reading row group: " + batch.error().message);
    }
    if (batch->has_value()) {
      auto decoded = decode_record_batch(current_file->decoder, (*batch)->columns);
      if (!decoded.ok()) return fail(decoded.error());
      return Out(std::move(*decoded));
    }
    // At the end of a file the next one is opened and the loop reads its first batch. A file that
    // yields no batch passes on to the file after it; the end comes when no path remains.
    current_file.reset();
    auto opened = open_next_parquet_file(*this);
    if (!opened.ok()) return fail(opened.error());
    if (!*opened) return Out();
  }
}

}  // namespace kestrano
