// The per-batch decode on the worker pool.
//
// Layout of the work: every row's cells are appended to the cell list of the
// piece of rows that one worker decodes; a column-major grid of 16-bit slots
// (rows x projected columns) records which of its row's cells each column
// took. Rows touch only their own slots, so no lock is needed while decoding,
// and each output column is then built from its own run of slots.
#include "dataset/decode_record_batch.h"

#include <memory>
#include <mutex>

#include "arrow/array_view.h"
#include "arrow/builder.h"
#include "arrow/cast.h"
#include "base/worker_pool.h"
#include "dataset/cell_values.h"
#include "decode/batch.h"
#include "decode/decode_vin.h"

namespace kestrano {

// Sizes the table by the largest element id in the projection; ids with no projected column stay
// -1. Negative ids are skipped. An empty projection gives an empty table, which position() reads
// as -1 for every id. If two columns share an id, the later position wins.
ColumnMap::ColumnMap(const std::vector<ProjectedColumn>& projection) {
  int32_t max_id = -1;
  for (const ProjectedColumn& c : projection) max_id = std::max(max_id, c.element_id);
  positions_.assign(static_cast<size_t>(max_id + 1), -1);
  for (size_t j = 0; j < projection.size(); ++j) {
    if (projection[j].element_id >= 0)
      positions_[projection[j].element_id] = static_cast<int32_t>(j);
  }
}

namespace {

// An empty value stays a null cell. A text cell points at the value's own bytes unless the value
// owns them; owned bytes are first copied into the arena so the cell outlives the DecodedElement.
// A number that fails to parse leaves the cell Null rather than failing the row.
Cell make_cell(const Text& value, ColumnKind kind, TextArena& arena) {
  Cell cell;
  const std::string_view text = value.view();
  if (text.empty()) return cell;
  switch (kind) {
    case ColumnKind::Text: {
      const std::string_view kept = value.is_owned() ? arena.append(text) : text;
      cell.kind = CellKind::Text;
      cell.text = kept.data();
      cell.length = static_cast<uint32_t>(kept.size());
      break;
    }
    case ColumnKind::Int:
      if (const auto v = parse_int_cell(text)) {
        cell.kind = CellKind::Integer;
        cell.integer = *v;
      }
      break;
    case ColumnKind::Decimal:
      if (const auto v = parse_decimal_cell(text)) {
        cell.kind = CellKind::Float;
        cell.real = *v;
      }
      break;
  }
  return cell;
}

// Cells of the rows of one piece, kept alive until the batch is built.
struct PieceStore {
  // Guards cells and arena. Each worker takes it once, when its piece is finished.
  std::mutex mutex;
  // One vector per piece, moved in whole. Moving a vector keeps its buffer, so the Cell pointers
  // stored in row_cells stay valid.
  std::vector<std::vector<Cell>> cells;
  // Receives each piece's arena, so the copied owned texts live until the batch is built.
  TextArena arena;
};

// Reads column j's run of n slots from the column-major grid. Slot 0 means no cell; slot s means
// cell s-1 of row r. A cell whose kind differs from the column's kind, including a Null cell from
// an unparsable value, is appended as null.
arrow::Result<arrow::ArrayPtr> build_column(const ProjectedColumn& column, size_t j, size_t n,
                                            const std::vector<uint16_t>& grid,
                                            const std::vector<const Cell*>& row_cells) {
  const uint16_t* slots = grid.data() + j * n;
  const auto cell_at = [&](size_t r) -> const Cell* {
    return slots[r] == 0 ? nullptr : &row_cells[r][slots[r] - 1];
  };
  switch (column.kind) {
    case ColumnKind::Text: {
      arrow::StringBuilder b;
      b.reserve(static_cast<int64_t>(n));
      for (size_t r = 0; r < n; ++r) {
        const Cell* c = cell_at(r);
        if (c != nullptr && c->kind == CellKind::Text) {
          b.append(c->text_view());
        } else {
          b.append_null();
        }
      }
      return b.finish();
    }
    case ColumnKind::Int: {
      arrow::Int64Builder b;
      b.reserve(static_cast<int64_t>(n));
      for (size_t r = 0; r < n; ++r) {
        const Cell* c = cell_at(r);
        if (c != nullptr && c->kind == CellKind::Integer) {
          b.append(c->integer);
        } else {
          b.append_null();
        }
      }
      return b.finish();
    }
    case ColumnKind::Decimal: {
      arrow::Float64Builder b;
      b.reserve(static_cast<int64_t>(n));
      for (size_t r = 0; r < n; ++r) {
        const Cell* c = cell_at(r);
        if (c != nullptr && c->kind == CellKind::Float) {
          b.append(c->real);
        } else {
          b.append_null();
        }
      }
      return b.finish();
    }
  }
  // Reached only for a ColumnKind outside the three handled cases.
  return arrow::Error::compute("unknown column kind");
}

}  // namespace

// Slots hold 1-based offsets from first, the index of the row's first cell in the shared vector,
// so 0 can mean unset. Example: cells already holds 10 cells from earlier rows; this row's first
// kept cell lands at index 10 and its slot becomes 10 - 10 + 1 = 1.
void scatter_decoded_row(const std::vector<DecodedElement>& elements, const ColumnMap& map,
                         const std::vector<ProjectedColumn>& projection, RowSlots slots,
                         std::vector<Cell>& cells, TextArena& arena) {
  const size_t first = cells.size();
  for (const DecodedElement& e : elements) {
    const int32_t j = map.position(e.element_id);
    if (j < 0) continue;
    uint16_t& slot = slots.slot(static_cast<size_t>(j));
    // An earlier element with this id already set the slot, possibly to a null cell, so later
    // elements with the same id are ignored.
    if (slot != 0) continue;
    cells.push_back(make_cell(e.value, projection[j].kind, arena));
    slot = static_cast<uint16_t>(cells.size() - first);
  }
}

DatasetResult<arrow::RecordBatch> decode_record_batch(const BatchDecoder& decoder,
                                                      std::span<const arrow::ArrayPtr> columns) {
  // With a null database and no clock, the _with form uses the embedded archive and reads the
  // clock itself.
  return decode_record_batch_with(nullptr, std::nullopt, decoder, columns);
}

DatasetResult<arrow::RecordBatch> decode_record_batch_with(
    const Db* db_given, std::optional<Clock> clock_given, const BatchDecoder& decoder,
    std::span<const arrow::ArrayPtr> columns) {
  const size_t count = columns.size();
  // Checks only that the VIN and year positions exist in this batch. A failure is Invalid, because
  // the batch does not fit the decoder.
  if (count <= decoder.vin_index || (decoder.year_index && count <= *decoder.year_index)) {
    return DatasetError::invalid("batch has " + std::to_string(count) +
                                 " columns, too few for the schema this decoder was built for");
  }
  auto vin_cast = arrow::cast_to_utf8(columns[decoder.vin_index]);
  if (!vin_cast.ok()) return DatasetError::io("casting VIN column: " + vin_cast.error().message);
  const arrow::ArrayPtr vin_array = *vin_cast;
  auto vin_reader = arrow::StringReader::make(*vin_array);
  if (!vin_reader.ok())
    return DatasetError::io("casting VIN column: " + vin_reader.error().message);
  // The VIN column's length sets the row count. The caller-year column must be at least as long,
  // which is checked below.
  const auto n = static_cast<size_t>(vin_array->length);

  arrow::ArrayPtr year_array;
  std::optional<arrow::PrimitiveReader<int32_t>> year_reader;
  if (decoder.year_index) {
    auto year_cast = arrow::cast_to_int32(columns[*decoder.year_index]);
    if (!year_cast.ok()) {
      return DatasetError::io("casting caller-year column to int: " + year_cast.error().message);
    }
    year_array = *year_cast;
    auto reader = arrow::PrimitiveReader<int32_t>::make(*year_array);
    if (!reader.ok()) {
      return DatasetError::io("casting caller-year column to int: " + reader.error().message);
    }
    if (static_cast<size_t>(year_array->length) < n) {
      return DatasetError::io(
          "casting caller-year column to int: the column is shorter than the VIN column");
    }
    year_reader.emplace(*reader);
  }

  // Row indices are stored as uint32_t in the visiting order, so larger batches are refused.
  if (n > UINT32_MAX) {
    return DatasetError::io("batch of " + std::to_string(n) +
                            " rows is larger than one decode can take");
  }
  // One clock reading for every row of the batch.
  const Clock clock = clock_given ? *clock_given : read_clock();
  const Db& db = db_given != nullptr ? *db_given : ensure_real_artifact();

  const std::vector<ProjectedColumn>& projection = decoder.projection;
  const size_t width = projection.size();
  // A slot is a uint16_t holding 1 + a cell index, and a row has at most width cells, so width
  // must stay below UINT16_MAX for every slot value to fit.
  if (width >= UINT16_MAX) KESTRANO_PANIC("projection too wide for the cell grid");
  const ColumnMap map(projection);
  std::vector<std::optional<int32_t>> years(n);
  // Column-major layout: column j's slots for rows 0..n-1 start at j*n. That is why each row's
  // RowSlots uses stride n.
  std::vector<uint16_t> grid(width * n, 0);
  // Holds, per row, the address of its first cell. It is left empty when nothing is projected,
  // because then no cells are made.
  std::vector<const Cell*> row_cells(width == 0 ? 0 : n, nullptr);
  PieceStore store;

  // Rows are visited in the order of their VINs' first eight bytes, so that
  // each worker meets similar VINs one after another (warm per-thread caches);
  // every row still writes only its own slots, so the output keeps input order.
  std::shared_ptr<WorkerPool> pool = worker_pool();
  std::vector<uint32_t> order(n);
  for (size_t r = 0; r < n; ++r) order[r] = static_cast<uint32_t>(r);
  parallel_sort_by_key(*pool, order, [&](uint32_t r) {
    // Null VINs get key 0 and so sort together.
    return vin_reader->is_valid(r) ? vin_prefix_key(vin_reader->value(r)) : 0;
  });

  // Each piece gathers its cells and arena locally. starts records where each visited row's cells
  // begin, as an index rather than a pointer, because cells may reallocate while the piece is
  // still running.
  const auto decode_piece = [&](size_t begin, size_t end) {
    std::vector<Cell> cells;
    std::vector<size_t> starts;
    TextArena arena;
    if (width > 0) {
      cells.reserve((end - begin) * std::min<size_t>(width, 64));
      starts.reserve(end - begin);
    }
    for (size_t k = begin; k < end; ++k) {
      const size_t r = order[k];
      std::optional<int32_t> caller_year;
      if (year_reader) caller_year = year_reader->get(static_cast<int64_t>(r));
      const std::string_view vin = vin_reader->is_valid(static_cast<int64_t>(r))
                                       ? vin_reader->value(static_cast<int64_t>(r))
                                       : std::string_view();
      DecodeResult result = decode_vin(db, vin, clock.now_micros, clock.current_year, caller_year);
      // Indexed by the row's input position r, not by k, so the years come out in input order.
      years[r] = result.model_year;
      if (width > 0) {
        starts.push_back(cells.size());
        scatter_decoded_row(result.elements, map, projection, RowSlots{grid.data() + r, n}, cells,
                            arena);
      }
    }
    if (width == 0) return;
    // The piece's cells no longer move: point each row at its own.
    for (size_t k = begin; k < end; ++k) row_cells[order[k]] = cells.data() + starts[k - begin];
    // Moving the vector into the store keeps its buffer, so the pointers just stored in row_cells
    // stay valid.
    std::lock_guard<std::mutex> lock(store.mutex);
    store.cells.push_back(std::move(cells));
    store.arena.merge(std::move(arena));
  };
  pool->parallel_for(n, decode_piece);
  // Frees the visiting order, which is not needed to build the columns.
  order = {};

  // Every entry starts as an error, so a column left unbuilt would surface as an I/O error when
  // the output is assembled.
  std::vector<arrow::Result<arrow::ArrayPtr>> built(width, arrow::Error::compute("not built"));
  pool->parallel_for(
      width,
      [&](size_t begin, size_t end) {
        for (size_t j = begin; j < end; ++j)
          built[j] = build_column(projection[j], j, n, grid, row_cells);
      },
      1);
  // The pool handle, grid and row pointers are released here, because nothing below reads them.
  pool.reset();
  grid = {};
  row_cells = {};

  arrow::Int32Builder year_builder;
  year_builder.reserve(static_cast<int64_t>(n));
  for (const auto& y : years) year_builder.append_optional(y);

  // Output order is the VIN column as cast, then the caller-year column as cast if there is one,
  // then the decoded model year, then the projected columns. This order must match
  // decoder.output_schema; width + 3 covers all of them.
  std::vector<arrow::ArrayPtr> out;
  out.reserve(width + 3);
  out.push_back(vin_array);
  if (year_array) out.push_back(year_array);
  out.push_back(year_builder.finish());
  for (auto& column : built) {
    // The first column that failed to build fails the whole batch.
    if (!column.ok()) return DatasetError::io("assembling output batch: " + column.error().message);
    out.push_back(std::move(*column));
  }
  auto batch =
      arrow::make_record_batch(decoder.output_schema, std::move(out), static_cast<int64_t>(n));
  if (!batch.ok()) return DatasetError::io("assembling output batch: " + batch.error().message);
  return std::move(*batch);
}

}  // namespace kestrano
