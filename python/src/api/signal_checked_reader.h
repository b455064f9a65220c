// The reader behind every exported DecodeStream: Ctrl-C for consumers that
// pull the stream through the Arrow C stream interface (pyarrow, polars,
// duckdb). When the consumer pulls from the main thread, pending signal
// handlers run before each batch and, while a batch decodes, every
// POLL_INTERVAL (taking the lock with PyGILState_Ensure, whether or not the
// consumer holds it). When one raises, the decode of the batch stops and the
// stream ends with an error (ECANCELED, "decoding interrupted:
// KeyboardInterrupt"), which it repeats on every later call; the handler's
// exception is kept in `interrupt`, shared with the stream's state, so that
// to_pandas can raise it in place of the consumer's error. Pulled from any
// other thread, the reader only passes batches on.
//
// Threads: one consumer at a time, as for any stream. The kept exception is
// touched only on the main thread.
#pragma once

#include <memory>
#include <optional>

#include "arrow/types.h"
#include "binding/signals.h"

namespace kestrano::py {

class SignalCheckedReader : public arrow::RecordBatchReader {
 public:
  SignalCheckedReader(std::unique_ptr<arrow::RecordBatchReader> inner,
                      std::shared_ptr<HeldException> interrupt);

  arrow::Result<std::optional<arrow::RecordBatch>> next() override;
  arrow::SchemaPtr schema() const override { return inner_->schema(); }

 private:
  // Runs the pending handlers; true when one raised.
  bool handler_raised();
  // Ends the stream with the interruption error.
  arrow::Error stop();

  std::unique_ptr<arrow::RecordBatchReader> inner_;
  std::shared_ptr<HeldException> interrupt_;
  std::optional<arrow::Error> stopped_;
};

}  // namespace kestrano::py
