// Fork generations: how the process-wide caches stay usable in a child made
// by fork().
//
// A child starts with one thread, the one that called fork(). What the
// parent's other threads were doing stops where it was: a lock they held
// stays held for good, and a structure they were changing stays half
// changed. Every process-wide cache of this library (lazy indexes, shared
// compiled rows and expressions, the corrections' stores, the worker pool)
// therefore belongs to a fork generation, and a child never waits on a lock
// or reads a structure of an earlier generation that a parent thread may have
// been in the middle of using; it starts its own caches (the parent's are
// leaked, never destroyed: their memory is shared copy-on-write anyway).
// Values that were complete and published by an atomic store before the fork,
// and that hold no lock (Db's lazy indexes, for instance), may be kept.
//
// Contract:
// - fork_generation() is 0 in the process that loaded the library. A
//   pthread_atfork handler, registered when the library is loaded, sets it to
//   the parent's value + 1 in the child before fork() returns there, while
//   the child has one thread. It never changes otherwise, so every thread
//   reads the generation of the process it runs in, and a value stamped with
//   the current generation was made in this process.
// - ForkLocal<T>: one T per process (per generation), made by T() on the
//   first get() in each generation; lock-free, constant-initialised and
//   trivially destructible, so it can be a static that is never torn down
//   (worker threads may still use it while the process exits).
// - ForkLocal<T, ForkKey::GenerationAndPid>: the same, and a new T also when
//   the process id differs from the one that made the T. A child made by the
//   raw fork system call (as a C library or a launcher may do) runs no
//   atfork handler and so keeps its parent's generation; what it must never
//   share with its parent (the worker pool, whose threads it lacks) is keyed
//   by the process id as well, at the price of one getpid() per get().
// - ProcessStamp: the generation and the process id of the process that made
//   something; is_current() tells whether the caller is still in it.
// - ForkSafeMutex: a mutex that a child may lock even though a parent thread
//   held it at the fork: the first locker in a new generation makes it anew.
//   Only for locks whose guarded state a thread that stops mid-way cannot
//   leave half changed (state published by one atomic store).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

namespace kestrano {

namespace fork_detail {
extern std::atomic<uint64_t> generation;
}  // namespace fork_detail

inline uint64_t fork_generation() {
  return fork_detail::generation.load(std::memory_order_relaxed);
}

// What tells one process's ForkLocal value from another's.
enum class ForkKey {
  Generation,        // the fork generation alone (set by the atfork handler)
  GenerationAndPid,  // and the process id (a child of the raw fork system call)
};

// The process something belongs to: its fork generation and its id. A child
// made by fork() has a new generation, one made by the raw fork system call
// another id; either way the stamp no longer matches there.
struct ProcessStamp {
  uint64_t generation = fork_generation();
  pid_t pid = getpid();

  // Whether the calling process is the stamped one.
  bool is_current() const { return generation == fork_generation() && pid == getpid(); }
};

template <class T, ForkKey Key = ForkKey::Generation>
class ForkLocal {
 public:
  constexpr ForkLocal() = default;
  ForkLocal(const ForkLocal&) = delete;
  ForkLocal& operator=(const ForkLocal&) = delete;

  // This process's T, made on first use. Threads that ask at once for a T
  // not yet made may each make one; one is kept and the others are destroyed
  // before anyone sees them, so T() must have no other effect.
  T& get() {
    const uint64_t generation = fork_generation();
    const pid_t pid = Key == ForkKey::GenerationAndPid ? getpid() : 0;
    Holder* held = current_.load(std::memory_order_acquire);
    while (held == nullptr || held->generation != generation || held->pid != pid) {
      // Nothing yet, or the parent's: leave that as it is and make ours.
      auto* made = new Holder{generation, pid, T()};
      if (current_.compare_exchange_strong(held, made, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        return made->value;
      }
      delete made;  // another thread published first; `held` is its value
    }
    return held->value;
  }

 private:
  struct Holder {
    uint64_t generation;
    pid_t pid;  // 0 unless keyed by the process id
    T value;
  };
  std::atomic<Holder*> current_{nullptr};
};

class ForkSafeMutex {
 public:
  constexpr ForkSafeMutex() = default;
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  void lock() {
    renew_after_fork();
    mutex_.lock();
  }
  void unlock() { mutex_.unlock(); }

 private:
  // state_ is twice the generation the mutex was made in, plus one while a
  // thread of that generation is making it anew.
  void renew_after_fork() {
    const uint64_t ready = fork_generation() * 2;
    uint64_t seen = state_.load(std::memory_order_acquire);
    while (seen != ready) {
      if (seen == ready + 1) {  // another thread of this process renews it
        std::this_thread::yield();
        seen = state_.load(std::memory_order_acquire);
      } else if (state_.compare_exchange_weak(seen, ready + 1, std::memory_order_acquire)) {
        // Made in an earlier generation: whoever held it is gone. A
        // std::mutex needs no destruction, so a new one simply replaces it.
        new (&mutex_) std::mutex();
        state_.store(ready, std::memory_order_release);
        return;
      }
    }
  }

  std::atomic<uint64_t> state_{0};
  std::mutex mutex_;
};

}  // namespace kestrano
