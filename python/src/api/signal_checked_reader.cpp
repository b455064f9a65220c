/*
 * Wraps another batch reader so that, on the main thread, each pull first runs pending signal
 * handlers and keeps watching while the inner batch decodes. A handler that raises, or a fork,
 * turns into one ECANCELED error that is built once and then repeated. handler_raised takes the
 * lock itself and names the first cause.
 */
#include "api/signal_checked_reader.h"

#include <cerrno>
#include <string>
#include <utility>

#include "base/interrupt.h"

namespace kestrano::py {

SignalCheckedReader::SignalCheckedReader(std::unique_ptr<arrow::RecordBatchReader> inner,
                                         std::shared_ptr<InterruptRelay> relay)
    : inner_(std::move(inner)), relay_(std::move(relay)) {}

bool SignalCheckedReader::handler_raised() {
  const PyGILState_STATE gil = PyGILState_Ensure();
  bool raised = false;
  {
    GilScope held;  // so that a dropped exception is released here and now
    HeldException exception;
    raised = signal_handler_raised(exception);
    if (raised) {
      // Only the first cause is kept, so a later handler never renames the error message.
      if (cause_.empty()) cause_ = exception.type_name();
      if (relay_->wanted && !relay_->exception.held()) relay_->exception = std::move(exception);
    }
  }
  PyGILState_Release(gil);
  return raised;
}

arrow::Error SignalCheckedReader::stop() {
  if (!stopped_) {
    stopped_ = arrow::Error{arrow::ErrorKind::External,
                            "decoding interrupted: " + (cause_.empty() ? "an interrupt" : cause_),
                            ECANCELED};
  }
  return *stopped_;
}

arrow::Result<std::optional<arrow::RecordBatch>> SignalCheckedReader::next() {
  // Once stopped, the inner reader is never pulled again; every call returns the same error.
  if (stopped_) return *stopped_;
  if (!on_main_thread()) return inner_->next();
  InterruptScope scope([this] { return handler_raised(); });
  try {
    if (scope.poll()) return stop();  // handlers pending before the batch
    auto batch = inner_->next();
    if (scope.stopped()) return stop();  // a handler raised as the batch was done
    return batch;
  } catch (const ProcessForked& forked) {
    // A fork names the stream's end only when no handler has already named it.
    if (cause_.empty()) cause_ = forked.what();
    return stop();
  } catch (const Interrupted&) {
    return stop();
  }
}

}  // namespace kestrano::py
