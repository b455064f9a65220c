// Content detection of VIN-like and year-like columns in a sample batch: a
// column is a candidate when at least 90 % of its examined non-null values
// qualify. Used by Parquet sources when no column matches by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "arrow/types.h"
#include "dataset/dataset_error.h"

namespace kestrano {

inline constexpr uint64_t AUTODETECT_MIN_PERCENT = 90;
inline constexpr int32_t YEAR_DETECT_MIN = 1980;
inline constexpr int32_t YEAR_DETECT_AHEAD = 2;

// The types (after dictionary unwrapping) that VIN detection looks at (text
// and binary, cast to Utf8) and that year detection looks at (integers, cast
// to Int64).
bool is_vin_detection_type(arrow::TypeId id);
bool is_year_detection_type(arrow::TypeId id);

// qualifying * 10 >= examined * 9, with at least one value examined.
bool passes_autodetect_threshold(uint64_t qualifying, uint64_t examined);

// 17 ASCII letters and digits, none of I, O, Q in either case.
bool is_vin_like(std::string_view value);

// The columns (by position; a null entry is a column that was not read and is
// skipped) whose first min(length, max(limit, 1)) rows are mostly VIN-like
// texts. Text and binary types only (after dictionary unwrapping).
std::vector<size_t> detect_vin_like_columns(std::span<const arrow::ArrayPtr> columns,
                                            uint64_t limit);

// The same for integer columns of years between 1980 and the current UTC
// year + 2 (read from the clock once per call).
std::vector<size_t> detect_year_like_columns(std::span<const arrow::ArrayPtr> columns,
                                             uint64_t limit);
// With the current year given.
std::vector<size_t> detect_year_like_columns_at(std::span<const arrow::ArrayPtr> columns,
                                                uint64_t limit, int32_t current_year);

// No candidate: the could-not-autodetect error; one: it; several: the
// ambiguity error naming them. Errors are Invalid.
DatasetResult<size_t> pick_detected_column(const std::vector<size_t>& candidates,
                                           const arrow::Schema& schema);

}  // namespace kestrano
