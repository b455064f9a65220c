// LazyValue<T>: a one-time cell. It is empty until the first thread that
// needs it runs the builder; threads that ask while the builder runs wait for
// it; afterwards every thread reads the value with one atomic load, no lock.
//
// Fork: the value is published by one atomic store once it is complete, so a
// child of fork() keeps a value that was published before the fork. The build
// lock is a ForkSafeMutex, so a child whose parent was building when it
// forked builds the value itself instead of waiting for a thread it does not
// have.
//
// The builder returns a std::unique_ptr<T> (never null); it may panic, and
// then the cell stays empty and the next caller builds again. The value lives
// as long as the cell.
//
// publish_once(slot, make): the lock-free form for a value that is cheap to
// make and lives until exit. Threads that ask at once may each make one; one
// is published and kept, the others are destroyed before anyone sees them, so
// make() must have no other effect. Nobody ever waits, so a child of fork()
// keeps a value published before the fork and otherwise makes its own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "base/fork_generation.h"

namespace kestrano {

template <class T>
class LazyValue {
 public:
  constexpr LazyValue() = default;
  LazyValue(const LazyValue&) = delete;
  LazyValue& operator=(const LazyValue&) = delete;
  ~LazyValue() { delete value_.load(std::memory_order_relaxed); }

  template <class Build>
  const T& get(Build&& build) const {
    if (const T* value = value_.load(std::memory_order_acquire)) return *value;
    std::lock_guard<ForkSafeMutex> lock(build_mutex_);
    if (const T* value = value_.load(std::memory_order_relaxed)) return *value;
    std::unique_ptr<T> made = build();
    value_.store(made.get(), std::memory_order_release);
    return *made.release();
  }

 private:
  mutable std::atomic<const T*> value_{nullptr};
  mutable ForkSafeMutex build_mutex_;
};

// The value in `slot`, made by make() (a std::unique_ptr<T>, never null) on
// first use and never destroyed.
template <class T, class Make>
const T& publish_once(std::atomic<const T*>& slot, Make&& make) {
  if (const T* value = slot.load(std::memory_order_acquire)) return *value;
  std::unique_ptr<const T> made = make();
  const T* kept = nullptr;
  if (slot.compare_exchange_strong(kept, made.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return *made.release();
  }
  return *kept;  // another thread's, published first
}

}  // namespace kestrano
