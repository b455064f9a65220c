#include "api/signal_checked_reader.h"

#include <cerrno>
#include <string>
#include <utility>

#include "base/interrupt.h"

namespace kestrano::py {

SignalCheckedReader::SignalCheckedReader(std::unique_ptr<arrow::RecordBatchReader> inner,
                                         std::shared_ptr<HeldException> interrupt)
    : inner_(std::move(inner)), interrupt_(std::move(interrupt)) {}

bool SignalCheckedReader::handler_raised() {
  const PyGILState_STATE gil = PyGILState_Ensure();
  const bool raised = signal_handler_raised(*interrupt_);
  PyGILState_Release(gil);
  return raised;
}

arrow::Error SignalCheckedReader::stop() {
  if (!stopped_) {
    std::string name = "an interrupt";
    if (interrupt_->held()) {
      const PyGILState_STATE gil = PyGILState_Ensure();
      name = interrupt_->type_name();
      PyGILState_Release(gil);
    }
    stopped_ = arrow::Error{arrow::ErrorKind::External, "decoding interrupted: " + name, ECANCELED};
  }
  return *stopped_;
}

arrow::Result<std::optional<arrow::RecordBatch>> SignalCheckedReader::next() {
  if (stopped_) return *stopped_;
  if (!on_main_thread()) return inner_->next();
  if (handler_raised()) return stop();
  InterruptScope scope([this] { return handler_raised(); });
  try {
    auto batch = inner_->next();
    if (scope.stopped()) return stop();  // a handler raised as the batch was done
    return batch;
  } catch (const Interrupted&) {
    return stop();
  }
}

}  // namespace kestrano::py
