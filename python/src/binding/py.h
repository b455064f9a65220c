// The binding layer's basics over the stable C API: owned references that
// know whether the interpreter lock is held, deferred releases, the panic
// exception, checked object creation and the release of the interpreter lock
// around native work.
//
// Threads: at interpreter exit CPython ends a daemon thread that asks for the
// lock back by unwinding it (pthread_exit, a forced unwind). Everything on the
// road from an entry point through a released region and back lets that
// unwind pass: nothing there is noexcept, every catch-all rethrows it
// (caught_foreign_exception(), base/panic.h), and the lock is re-taken
// outside any destructor, so no second exception is ever in flight when it
// starts.
#pragma once

#define PY_SSIZE_T_CLEAN
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#include <Python.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/panic.h"

namespace kestrano::py {

// Whether the calling thread holds the interpreter lock, as far as this module
// knows: true inside entry points, false inside released regions and on
// worker threads.
bool gil_held();

// Releases a reference now when the lock is held, otherwise queues it for the
// next thread that passes an entry boundary or re-acquires the lock. Once the
// interpreter has begun to finalise, references are left alone (leaked): a
// daemon thread being unwound then no longer holds the lock, though its entry
// point thinks it does, and must not touch reference counts.
void release(PyObject* obj);
// Releases every queued reference; the lock must be held.
void drain_deferred_releases();

// An owned reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : obj_(owned) {}
  static Ref borrow(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return Ref(borrowed);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      obj_ = std::exchange(o.obj_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  PyObject* get() const { return obj_; }
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }
  void reset() {
    if (obj_ != nullptr) py::release(std::exchange(obj_, nullptr));
  }

 private:
  PyObject* obj_ = nullptr;
};

// Checked creation: a NULL result reports the pending exception through the
// unraisable hook and panics with "PyObject pointer is null".
PyObject* checked(PyObject* created);
Ref new_str(std::string_view utf8);
Ref new_int(int64_t value);
Ref new_uint(uint64_t value);
Ref new_bool(bool value);
Ref new_dict();
Ref new_list(Py_ssize_t size);

// A dict key created once per process (interned) and reused.
PyObject* interned_key(const char* text);

// The panic exception class (derived from BaseException), created once.
PyObject* panic_exception_type();

// The `__name__` of a type, or "<failed to extract type name>".
std::string type_name(PyObject* type);

// The interpreter lock released by the calling thread: the constructor saves
// the thread state, reacquire() restores it and drains deferred releases.
// Deliberately not a guard: re-taking the lock may end the thread (see the
// top of this file), which must never happen inside a destructor.
class ReleasedLock {
 public:
  ReleasedLock();
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;
  void reacquire();
  // Takes the lock back for a moment and releases it again, with the same
  // thread state (to run pending signal handlers, say). Only for a thread
  // that cannot be ended while it waits for the lock: the main thread.
  void hold_briefly();
  void release_again();

 private:
  PyThreadState* state_;
  bool was_held_;
};

// Runs `work` with the interpreter lock released and returns its result; the
// work must not touch interpreter objects. What the work throws (a panic) is
// held while the lock is re-taken and thrown again afterwards, so it reaches
// the entry boundary with the lock held. A forced unwind out of the work ends
// the thread with the lock left released.
template <class Work>
std::invoke_result_t<Work&> allow_threads(Work&& work) {
  using R = std::invoke_result_t<Work&>;
  ReleasedLock lock;
  std::exception_ptr failure;
  [[maybe_unused]] std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
  try {
    if constexpr (std::is_void_v<R>) {
      work();
    } else {
      result.emplace(work());
    }
  } catch (...) {
    if (caught_foreign_exception()) throw;
    failure = std::current_exception();
  }
  lock.reacquire();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

// Marks the lock as held for the duration of an entry point.
class GilScope {
 public:
  GilScope();
  ~GilScope();

 private:
  bool was_held_;
};

}  // namespace kestrano::py
