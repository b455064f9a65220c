// Arrow-object sources: resolve_stream_columns resolves the VIN and
// caller-year columns of an imported input by name only (there is no sample
// before the first batch), and the DecodingReader decodes each input batch
// as the consumer pulls it.
#pragma once

#include <memory>
#include <optional>

#include "arrow/types.h"
#include "dataset/dataset_error.h"
#include "dataset/output_schema.h"
#include "dataset/stream_options.h"

namespace kestrano {

// Projection, VIN column by name (none is an error here), caller year by
// name, then the output schema. Refuses the placeholder archive (a Panic).
DatasetResult<BatchDecoder> resolve_stream_columns(const arrow::Schema& input,
                                                   const StreamOptions& options);

class DecodingReader : public arrow::RecordBatchReader {
 public:
  DecodingReader(BatchDecoder decoder, std::unique_ptr<arrow::RecordBatchReader> inner)
      : decoder_(std::move(decoder)), inner_(std::move(inner)) {}

  // The input's end and errors as they come; each batch decoded (Invalid as
  // the invalid-argument error, Io and panics as the compute error). Keeps no
  // state between calls: after an error the input decides what follows.
  arrow::Result<std::optional<arrow::RecordBatch>> next() override;
  arrow::SchemaPtr schema() const override { return decoder_.output_schema; }

 private:
  BatchDecoder decoder_;
  std::unique_ptr<arrow::RecordBatchReader> inner_;
};

}  // namespace kestrano
