// Reads one flat column chunk page by page into Arrow arrays: loads the
// dictionary page, decompresses each data page (v1 or v2), decodes the
// definition levels and values as far as the rows asked for, and converts the
// physical values to the column's Arrow type. Pages are decoded lazily, so a
// read of n rows costs n rows of output plus one page.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "arrow/result.h"
#include "arrow/types.h"
#include "parquet/decoders.h"
#include "parquet/metadata.h"
#include "parquet/rle.h"
#include "parquet/schema.h"

namespace kestrano::parquet {

class ColumnChunkReader {
 public:
  // `chunk` holds the column chunk's bytes (pages back to back).
  ColumnChunkReader(const RootColumn& column, Codec codec, std::vector<uint8_t> chunk);

  // The next `n` rows as an array of the column's Arrow type.
  arrow::Result<arrow::ArrayPtr> read(int64_t n);

 private:
  struct Output;
  arrow::Status next_page();
  arrow::Status read_into(int64_t n, Output& out);

  const RootColumn& column_;
  Codec codec_;
  std::vector<uint8_t> chunk_;
  size_t pos_ = 0;
  std::shared_ptr<Dictionary> dictionary_;
  std::vector<uint8_t> page_;  // decompressed page (or its values part)
  int64_t page_left_ = 0;      // level slots left in the current page
  bool has_levels_ = false;
  RleDecoder levels_;
  std::unique_ptr<ValueDecoder> values_;
};

}  // namespace kestrano::parquet
