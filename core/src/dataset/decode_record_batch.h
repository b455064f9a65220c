// The per-batch decode: one input record batch in, one output batch out. The
// VIN of every row is decoded on the worker pool against one clock reading,
// and the results are laid out as the decoder's output columns, rows in
// input order. Never touches Python.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "arrow/types.h"
#include "base/clock.h"
#include "base/text_arena.h"
#include "dataset/dataset_error.h"
#include "dataset/output_schema.h"
#include "db/db.h"
#include "record/decode_result.h"

namespace kestrano {

// A taken cell of a projected column: null, or a value of the column's kind.
enum class CellKind : uint8_t { Null, Text, Integer, Float };

struct Cell {
  union {
    int64_t integer;
    double real;
    const char* text;  // Text: `length` bytes, in the archive or an arena
  };
  uint32_t length = 0;
  CellKind kind = CellKind::Null;

  std::string_view text_view() const { return {text, length}; }
};

// Element id -> projection position (or -1), indexed by id.
class ColumnMap {
 public:
  explicit ColumnMap(const std::vector<ProjectedColumn>& projection);
  int32_t position(int32_t element_id) const {
    if (element_id < 0 || static_cast<size_t>(element_id) >= positions_.size()) return -1;
    return positions_[element_id];
  }

 private:
  std::vector<int32_t> positions_;
};

// Row r's slots of the cell grid: slot(j) is 0 while column j is unset, else
// 1 + the index of its cell among the row's cells.
struct RowSlots {
  uint16_t* first;
  size_t stride;
  uint16_t& slot(size_t j) const { return first[j * stride]; }
};

// Writes the row's cells from the decoded elements, in their order: the
// first element of a projected id decides its cell (an empty value, or one
// that does not parse as the column's kind, is a null cell); later ones are
// skipped. Owned value texts are copied into `arena`; archive texts are kept
// as they are (they live as long as the process).
void scatter_decoded_row(const std::vector<DecodedElement>& elements, const ColumnMap& map,
                         const std::vector<ProjectedColumn>& projection, RowSlots slots,
                         std::vector<Cell>& cells, TextArena& arena);

// Decodes the batch (`columns`, taken by position) against EMBEDDED_DB (the
// placeholder archive is a Panic).
DatasetResult<arrow::RecordBatch> decode_record_batch(const BatchDecoder& decoder,
                                                      std::span<const arrow::ArrayPtr> columns);
// The same against a given database and clock (null / absent: EMBEDDED_DB
// and a clock reading, taken once the input columns have been cast).
DatasetResult<arrow::RecordBatch> decode_record_batch_with(
    const Db* db, std::optional<Clock> clock, const BatchDecoder& decoder,
    std::span<const arrow::ArrayPtr> columns);

}  // namespace kestrano
