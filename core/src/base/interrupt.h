// Stopping long work from the thread that started it (Ctrl-C, in the Python
// binding).
//
// The thread that starts long work opens an InterruptScope with a poll: a
// function that this thread calls while the work runs, at most once every
// POLL_INTERVAL, whenever it waits for a job on the worker pool
// (WorkerPool::run) or passes an interruption_point(). A poll that returns
// true stops the work: the scope's stop flag is set, and the work ends by
// throwing Interrupted on this thread as soon as each part of it reaches its
// next check.
//
// Where the checks are: a job handed to the pool carries the stop flag of
// the thread that handed it over, so that everything the job does on any
// worker sees the same flag; WorkerPool::parallel_for checks it before every
// piece (pieces are short), and loops that run on one thread call
// interruption_point(). Code between the scope and the checks must let
// Interrupted pass (a catch-all that turns exceptions into errors rethrows
// it first).
//
// Threads: a scope belongs to the thread that opened it and is closed there;
// scopes nest (the inner one rules until it closes). The poll runs only on
// that thread. The flag may be read from any thread.
//
// Failure: a poll that throws (a thread being ended while it polls) stops the
// work too; the pool waits for the job's workers to stop before the
// exception goes on, so that nothing the job borrowed goes away under them.
//
// Fork: a poll may fork the process (a signal handler that daemonises, say).
// The child has only the polling thread: the workers that ran the work, and
// every job they had, stayed in the parent. So the poll ends the work there:
// in a process other than the one that opened the scope it throws
// ProcessForked, which the pool passes on without waiting for the job, and
// any later use of a pool built by another process throws it too. The
// parent's work goes on untouched.
//
// Lifetime: the scope must outlive the work started inside it, which the
// pool ensures by waiting for every job it runs.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>

#include "base/fork_generation.h"

namespace kestrano {

// Thrown by the checks when the work they belong to was stopped.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

// Thrown by a scope's poll in a child forked under it, and by a pool used in
// a process other than the one that built it: the work stayed with the
// parent process.
class ProcessForked : public Interrupted {
 public:
  const char* what() const noexcept override {
    return "the process forked during this call and its work stayed with the parent process "
           "\xe2\x80\x94 call it again";
  }
};

// How often the scope's thread polls while the work runs.
inline constexpr std::chrono::milliseconds POLL_INTERVAL{50};

class InterruptScope {
 public:
  // Opens a scope on the calling thread; `poll` returns whether to stop.
  explicit InterruptScope(std::function<bool()> poll);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Whether the work was stopped (a poll asked for it, or stop() was called).
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  void stop() { stop_.store(true, std::memory_order_relaxed); }

  // Calls the poll now, whatever the time of the last call; stops the work
  // when it asks for it, or when it throws (the exception then goes on).
  // Returns stopped(). Throws ProcessForked, after stopping the work, when
  // the calling process is not the one that opened the scope.
  bool poll();

 private:
  friend void interruption_point();
  friend void after_interrupted_call();
  // Calls poll() when POLL_INTERVAL has passed since the last call.
  void poll_when_due();

  std::function<bool()> poll_;
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::time_point last_poll_;
  ProcessStamp process_;  // the process that opened the scope
  InterruptScope* outer_;
  const std::atomic<bool>* outer_flag_;
};

// The open scope of the calling thread, or null (always null on a worker).
InterruptScope* current_interrupt_scope();

// The stop flag of the work the calling thread does, or null: the flag of
// its scope, or on a worker the flag the current job carries.
const std::atomic<bool>* current_stop_flag();

// Whether the work the calling thread does has been stopped.
inline bool stop_requested() {
  const std::atomic<bool>* flag = current_stop_flag();
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

// The check of a loop: on a scope's thread, polls when due; throws
// Interrupted when the work has been stopped.
void interruption_point();

// The check after a blocking system call that a signal interrupted (EINTR),
// or between the attempts of a wait taken in slices, before the call is made
// again: on a scope's thread, polls at once, so that the handler of that
// signal runs now rather than after the call, which may block for long, has
// returned; throws Interrupted when the work has been stopped.
void after_interrupted_call();

// Makes `flag` the calling thread's stop flag until destroyed (the pool sets
// the flag of a job on the worker that runs it).
class CarriedStopFlag {
 public:
  explicit CarriedStopFlag(const std::atomic<bool>* flag);
  ~CarriedStopFlag();
  CarriedStopFlag(const CarriedStopFlag&) = delete;
  CarriedStopFlag& operator=(const CarriedStopFlag&) = delete;

 private:
  const std::atomic<bool>* outer_;
};

}  // namespace kestrano
