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

}  // namespace kestrano
