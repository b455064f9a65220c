// Ctrl-C during long native work. CPython runs signal handlers only on the
// main thread, and only while that thread holds the interpreter lock; a call
// that releases the lock for seconds would otherwise see Ctrl-C only when it
// is over. The pieces here let the main thread take the lock back for a
// moment now and then, run the pending handlers, and stop the work (through
// an InterruptScope, base/interrupt.h) when a handler raises.
//
// Threads: everything polls only on the main thread; on any other thread the
// work runs as plain allow_threads work (no handler could run there).
//
// Failure: a handler's exception (normally KeyboardInterrupt) is held while
// the work winds down and becomes the call's exception; the work's own
// result or failure is then dropped. A handler that returns lets the work go
// on. The handlers of other signals that were pending when one raised run at
// the interpreter's next check, as they would without this module.
//
// Fork: a handler that forks leaves the child with only this thread, while
// the work's workers stay in the parent. The child's call ends at once with
// the child handler's exception, or, when that returned, with RuntimeError
// (ProcessForked's message); the parent's call goes on.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/interrupt.h"
#include "base/panic.h"
#include "binding/py.h"

namespace kestrano::py {

// Whether the calling thread is the process's main thread.
bool on_main_thread();

// A Python exception taken out of the thread state, held until it is raised
// again. Taking and restoring need the lock; dropping one still held defers
// its release like any Ref.
class HeldException {
 public:
  // Takes the pending exception.
  void fetch();
  bool held() const { return static_cast<bool>(type_); }
  // Sets it as the pending exception again and holds nothing.
  void restore();
  // The exception's type name ("KeyboardInterrupt").
  std::string type_name() const;

 private:
  Ref type_;
  Ref value_;
  Ref traceback_;
};

// Runs the pending signal handlers, as PyErr_CheckSignals does; the lock is
// held. Returns false when a handler raised, its exception then set. CPython
// then still has the signals that came with it marked as pending, but
// re-arms its own check only when the handlers ran from its eval loop: run
// from here, they would wait for the next signal. So a pending call is
// queued that runs them at the interpreter's next check.
bool run_signal_handlers();

// Runs the pending signal handlers; the lock is held. Returns true when a
// handler raised, its exception then taken into `raised` (once: a held
// exception is kept).
bool signal_handler_raised(HeldException& raised);

// Runs `work` with the lock released, like allow_threads, and returns its
// result. On the main thread the work is stopped when a signal handler
// raises: the thread that waits for the pool, and every interruption point
// on this thread, take the lock back every POLL_INTERVAL to run the pending
// handlers. Returns none with the handler's exception set when one raised,
// even when the work had just finished.
template <class Work>
std::optional<std::invoke_result_t<Work&>> allow_threads_interruptible(Work&& work) {
  using R = std::invoke_result_t<Work&>;
  static_assert(!std::is_void_v<R>, "the work returns its result");
  if (!on_main_thread()) return allow_threads(std::forward<Work>(work));
  HeldException raised;
  ReleasedLock lock;
  std::exception_ptr failure;
  bool forked = false;
  std::optional<R> result;
  try {
    InterruptScope scope([&] {
      lock.hold_briefly();
      const bool stop = signal_handler_raised(raised);
      lock.release_again();
      return stop;
    });
    result.emplace(work());
  } catch (const ProcessForked&) {
    forked = true;
  } catch (...) {
    if (caught_foreign_exception()) throw;
    failure = std::current_exception();
  }
  lock.reacquire();
  if (raised.held()) {
    failure = nullptr;
    result.reset();
    raised.restore();
    return std::nullopt;
  }
  if (forked) {
    PyErr_SetString(PyExc_RuntimeError, ProcessForked().what());
    return std::nullopt;
  }
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace kestrano::py
