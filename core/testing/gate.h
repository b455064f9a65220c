// For tests only: a gate that a thread of the parent waits at (while it
// holds whatever the test wants held at a fork) until the test opens it.
// Entering it in a forked child does not wait: the child has nobody to open
// it.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace kestrano::testing {

class Gate {
 public:
  explicit Gate(pid_t parent) : parent_(parent) {}
  void enter() {
    if (getpid() != parent_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void wait_entered() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  const pid_t parent_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

}  // namespace kestrano::testing
