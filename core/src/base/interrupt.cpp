// Interrupt scopes and the stop flags the pool carries to its workers.
#include "base/interrupt.h"

#include <utility>

namespace kestrano {

namespace {

// The thread's innermost open scope, or null; nested scopes are chained through outer_.
thread_local InterruptScope* t_scope = nullptr;
// The flag that stop_requested reads: the scope's stop_, or one set by CarriedStopFlag.
thread_local const std::atomic<bool>* t_flag = nullptr;

}  // namespace

InterruptScope::InterruptScope(std::function<bool()> poll)
    : poll_(std::move(poll)),
      last_poll_(std::chrono::steady_clock::now()),
      outer_(t_scope),
      outer_flag_(t_flag) {
  // The constructor saved the previous scope and flag, so the destructor can restore them and
  // nested scopes unwind in order.
  t_scope = this;
  t_flag = &stop_;
}

InterruptScope::~InterruptScope() {
  t_scope = outer_;
  t_flag = outer_flag_;
}

bool InterruptScope::poll() {
  last_poll_ = std::chrono::steady_clock::now();
  if (stopped()) return true;
  try {
    if (poll_()) stop();
  } catch (...) {
    stop();
    throw;
  }
  // Checked after the poll runs, since the poll itself may fork; in a child the stamp no longer
  // matches.
  if (!process_.is_current()) {
    stop();
    throw ProcessForked();
  }
  return stopped();
}

void InterruptScope::poll_when_due() {
  if (std::chrono::steady_clock::now() - last_poll_ >= POLL_INTERVAL) poll();
}

InterruptScope* current_interrupt_scope() { return t_scope; }

const std::atomic<bool>* current_stop_flag() { return t_flag; }

void interruption_point() {
  // Polls only while the thread's flag is its scope's own, not under a CarriedStopFlag.
  if (t_scope != nullptr && t_flag == &t_scope->stop_) t_scope->poll_when_due();
  if (stop_requested()) throw Interrupted();
}

void after_interrupted_call() {
  if (t_scope != nullptr && t_flag == &t_scope->stop_) t_scope->poll();
  if (stop_requested()) throw Interrupted();
}

CarriedStopFlag::CarriedStopFlag(const std::atomic<bool>* flag) : outer_(t_flag) { t_flag = flag; }

CarriedStopFlag::~CarriedStopFlag() { t_flag = outer_; }

}  // namespace kestrano
