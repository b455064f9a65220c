// The reader behind every exported DecodeStream: Ctrl-C for consumers that
// pull the stream through the Arrow C stream interface (pyarrow, polars,
// duckdb). When the consumer pulls from the main thread, pending signal
// handlers run before each batch and, while a batch decodes, every
// POLL_INTERVAL (taking the lock with PyGILState_Ensure, whether or not the
// consumer holds it). When one raises, the decode of the batch stops and the
// stream ends with an error (ECANCELED, "decoding interrupted:
// KeyboardInterrupt"), which it repeats on every later call. Pulled from any
// other thread, the reader only passes batches on.
//
// The handler's exception itself is dropped once its name is taken: its
// traceback holds the frames of the consumer's caller, one of which usually
// holds the DecodeStream, and a cycle through native state is one the
// garbage collector cannot see. Only while a to_pandas call reads the stream
// is the exception handed over (InterruptRelay), so that to_pandas raises it
// in place of the consumer's report.
//
// Fork: a handler that forks ends the stream in the child (its batch's
// workers are in the parent), with the child handler's exception named, or
// ProcessForked's message when it returned.
//
// Threads: one consumer at a time, as for any stream. The relay is touched
// only on the main thread, with the lock held.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "arrow/types.h"
#include "binding/signals.h"

namespace kestrano::py {

// A stream's way to hand a signal handler's exception to to_pandas.
struct InterruptRelay {
  bool wanted = false;      // a to_pandas call is reading the stream
  HeldException exception;  // the first handler's, kept only when wanted
};

class SignalCheckedReader : public arrow::RecordBatchReader {
 public:
  SignalCheckedReader(std::unique_ptr<arrow::RecordBatchReader> inner,
                      std::shared_ptr<InterruptRelay> relay);

  arrow::Result<std::optional<arrow::RecordBatch>> next() override;
  arrow::SchemaPtr schema() const override { return inner_->schema(); }

 private:
  // Runs the pending handlers; true when one raised (its exception then
  // named in cause_, and relayed or dropped).
  bool handler_raised();
  // Ends the stream with the interruption error.
  arrow::Error stop();

  std::unique_ptr<arrow::RecordBatchReader> inner_;
  std::shared_ptr<InterruptRelay> relay_;
  std::string cause_;  // what stopped the stream, for its error message
  std::optional<arrow::Error> stopped_;
};

}  // namespace kestrano::py
