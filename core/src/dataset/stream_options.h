// StreamOptions: the validated arguments of decode_stream, handed to the
// source openers (a Parquet source keeps its own copy for later files).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dataset/projection.h"
#include "dataset/source_path.h"

namespace kestrano {

inline constexpr uint64_t DEFAULT_BATCH_SIZE = 65536;
inline constexpr uint64_t DEFAULT_SAMPLE_ROWS = 100;

struct StreamOptions {
  std::vector<ColumnRequest> columns;
  std::optional<std::string> vin_column;
  std::optional<std::string> year_column;
  uint64_t batch_size = DEFAULT_BATCH_SIZE;
  uint64_t sample_rows = DEFAULT_SAMPLE_ROWS;
  ColumnNaming column_naming = ColumnNaming::Variable;
  // Path sources only: the path as the caller gave it, anchored by its
  // directory handle (borrowed).
  const SourcePath* source_path = nullptr;
};

}  // namespace kestrano
