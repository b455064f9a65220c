// Content detection of VIN-like and year-like columns.
#include "dataset/detect.h"

#include <algorithm>

#include "arrow/array_view.h"
#include "arrow/cast.h"
#include "base/clock.h"
#include "dataset/column_names.h"

namespace kestrano {

namespace {

// How many leading rows a detector scans: the limit is raised to at least 1 and a negative length
// counts as 0, then the smaller of the two wins. For a 10-row column, limit 0 gives 1, limit 2
// gives 2 and limit 100 gives 10.
int64_t rows_to_examine(const arrow::ArrayData& column, uint64_t limit) {
  const uint64_t cap = std::max<uint64_t>(limit, 1);
  const auto length = static_cast<uint64_t>(std::max<int64_t>(column.length, 0));
  return static_cast<int64_t>(std::min(length, cap));
}

}  // namespace

bool is_vin_detection_type(arrow::TypeId id) {
  using arrow::TypeId;
  return id == TypeId::Binary || id == TypeId::LargeBinary || id == TypeId::BinaryView ||
         id == TypeId::Utf8 || id == TypeId::LargeUtf8 || id == TypeId::Utf8View;
}

bool is_year_detection_type(arrow::TypeId id) {
  using arrow::TypeId;
  return id == TypeId::Int8 || id == TypeId::Int16 || id == TypeId::Int32 || id == TypeId::Int64 ||
         id == TypeId::UInt8 || id == TypeId::UInt16 || id == TypeId::UInt32 ||
         id == TypeId::UInt64;
}

// Integer form of the percentage test, with no division: AUTODETECT_MIN_PERCENT / 10 is 9, so the
// rule is qualifying * 10 >= examined * 9. 9 of 10 gives 90 >= 90 and passes; 8 of 10 gives 80 <
// 90 and fails. With nothing examined the result is false, so a column of only nulls never
// qualifies.
bool passes_autodetect_threshold(uint64_t qualifying, uint64_t examined) {
  return examined > 0 && qualifying * 10 >= examined * (AUTODETECT_MIN_PERCENT / 10);
}

// Works on bytes: the length must be exactly 17, and each byte must be an ASCII digit or letter.
// The I/O/Q check runs on the folded byte, so lowercase i, o and q are rejected too. A byte
// outside ASCII falls in neither range and fails.
bool is_vin_like(std::string_view value) {
  if (value.size() != 17) return false;
  for (const char c : value) {
    const bool digit = c >= '0' && c <= '9';
    // Only a to z are folded; every other byte keeps its value, so the letter test below sees
    // uppercase or non-letters only.
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const bool letter = upper >= 'A' && upper <= 'Z';
    if (!digit && !letter) return false;
    if (upper == 'I' || upper == 'O' || upper == 'Q') return false;
  }
  return true;
}

// For each column: skip a null entry or a missing type, require a text or binary type after
// dictionary unwrapping, cast to Utf8, then count over the first rows. A failed cast or reader
// drops that column rather than failing the call. Positions are pushed in column order, so the
// result is ascending.
std::vector<size_t> detect_vin_like_columns(std::span<const arrow::ArrayPtr> columns,
                                            uint64_t limit) {
  std::vector<size_t> out;
  for (size_t c = 0; c < columns.size(); ++c) {
    const arrow::ArrayPtr& column = columns[c];
    if (!column || !column->type) continue;
    if (!is_vin_detection_type(column->type->unwrap_dictionary().id)) continue;
    auto cast = arrow::cast_to_utf8(column);
    if (!cast.ok()) continue;
    auto reader = arrow::StringReader::make(**cast);
    if (!reader.ok()) continue;
    // The row count is taken from the cast array, which is the one the reader reads.
    const int64_t n = rows_to_examine(**cast, limit);
    uint64_t examined = 0, qualifying = 0;
    for (int64_t i = 0; i < n; ++i) {
      // A null still uses up one of the n rows but is not examined. With 9 VINs, 1 other and 5
      // nulls under limit 100, 15 rows are scanned, 10 examined and 9 qualify, which passes.
      if (!reader->is_valid(i)) continue;
      ++examined;
      if (is_vin_like(reader->value(i))) ++qualifying;
    }
    if (passes_autodetect_threshold(qualifying, examined)) out.push_back(c);
  }
  return out;
}

std::vector<size_t> detect_year_like_columns_at(std::span<const arrow::ArrayPtr> columns,
                                                uint64_t limit, int32_t current_year) {
  std::vector<size_t> out;
  // Computed in int64, so adding YEAR_DETECT_AHEAD cannot overflow int32. With current_year 2025
  // the accepted range is 1980 to 2027, inclusive at both ends.
  const int64_t last = static_cast<int64_t>(current_year) + YEAR_DETECT_AHEAD;
  for (size_t c = 0; c < columns.size(); ++c) {
    const arrow::ArrayPtr& column = columns[c];
    if (!column || !column->type) continue;
    if (!is_year_detection_type(column->type->unwrap_dictionary().id)) continue;
    // Every accepted integer type, signed or unsigned, is compared as int64 after this cast.
    auto cast = arrow::cast_to_int64(column);
    if (!cast.ok()) continue;
    auto reader = arrow::PrimitiveReader<int64_t>::make(**cast);
    if (!reader.ok()) continue;
    const int64_t n = rows_to_examine(**cast, limit);
    uint64_t examined = 0, qualifying = 0;
    for (int64_t i = 0; i < n; ++i) {
      if (!reader->is_valid(i)) continue;
      ++examined;
      const int64_t v = reader->value(i);
      if (v >= YEAR_DETECT_MIN && v <= last) ++qualifying;
    }
    if (passes_autodetect_threshold(qualifying, examined)) out.push_back(c);
  }
  return out;
}

std::vector<size_t> detect_year_like_columns(std::span<const arrow::ArrayPtr> columns,
                                             uint64_t limit) {
  // read_clock gives 0 micros before 1970, so such a clock counts as 1970.
  return detect_year_like_columns_at(columns, limit, read_clock().current_year);
}

// Maps a detector's candidate positions to a single answer: empty gives the could-not-autodetect
// error, exactly one gives that position, and two or more give an error listing their field names
// from the schema. A position repeated in the list counts as several.
DatasetResult<size_t> pick_detected_column(const std::vector<size_t>& candidates,
                                           const arrow::Schema& schema) {
  if (candidates.empty()) {
    return DatasetError::invalid(
        "could not autodetect a VIN-like column \xe2\x80\x94 pass the column name explicitly");
  }
  if (candidates.size() == 1) return candidates[0];
  return DatasetError::invalid("ambiguous VIN-like column candidates: " +
                               join_field_names(schema, candidates));
}

}  // namespace kestrano
