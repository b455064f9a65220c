// A RecordBatchReader over batches already in memory (an imported C array
// becomes a reader over a list of one batch).
#pragma once

#include <memory>
#include <vector>

#include "arrow/types.h"

namespace kestrano::arrow {

class BatchListReader : public RecordBatchReader {
 public:
  BatchListReader(SchemaPtr schema, std::vector<RecordBatch> batches)
      : schema_(std::move(schema)), batches_(std::move(batches)) {}

  Result<std::optional<RecordBatch>> next() override {
    if (next_ == batches_.size()) return std::optional<RecordBatch>();
    // Hand each batch out once; the reader keeps no reference to it.
    return std::optional<RecordBatch>(std::move(batches_[next_++]));
  }
  SchemaPtr schema() const override { return schema_; }

 private:
  SchemaPtr schema_;
  std::vector<RecordBatch> batches_;
  size_t next_ = 0;
};

}  // namespace kestrano::arrow
