// The process's worker pool: a fixed set of std::threads that wait for jobs,
// with the data-parallel operations built on it (an indexed parallel-for with
// dynamic chunking, a parallel map into a pre-sized vector, a parallel sort of
// 32-bit indices by a 64-bit key). A failure inside a job is caught on the
// worker and thrown again in the thread that waits for the job. Workers never
// touch Python objects. A pool belongs to the process that built it: a forked
// child must not use its parent's pools (worker_pool() gives it its own).
//
// Stopping: a job carries the stop flag of the thread that hands it over
// (base/interrupt.h) to every worker it runs on; parallel_for checks it
// before each piece and throws Interrupted when it is set, and a thread with
// an open InterruptScope polls while it waits in run(). When that poll forks
// the process, the child's wait ends with ProcessForked at once (the job's
// workers are in the parent), and run() on a pool of another process throws
// ProcessForked instead of waiting for workers that do not exist there.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/fork_generation.h"
#include "base/interrupt.h"
#include "base/panic.h"

namespace kestrano {

class WorkerPool {
 public:
  // Starts `threads` workers (at least one). A worker that cannot be started
  // is a Panic; the workers already started are stopped first.
  explicit WorkerPool(size_t threads);
  // Stops the workers once the queued jobs are done, and joins them.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t size() const { return threads_.size(); }

  // Whether the calling thread is one of this pool's workers.
  bool is_worker_thread() const;
  // The pool whose worker the calling thread is, or null (also in a forked
  // child, where the pool of a worker that forked has no threads).
  static WorkerPool* current();

  // Runs `fn` on a worker of this pool and returns its result, rethrowing
  // what it threw. From a worker of this pool it runs in place; from a worker
  // of another pool the job is handed over and the calling worker keeps
  // running its own pool's jobs until it is done; any other thread blocks.
  // In a process other than the one that built the pool: ProcessForked.
  template <class Fn>
  std::invoke_result_t<Fn&> run(Fn&& fn);

  // Calls body(begin, end) over consecutive pieces of [0, n) on the workers,
  // handing out pieces of `grain` indices (0: chosen from n and the pool
  // size) as workers become free, and returns when all are done. Each worker
  // starts in a part of the range of its own, so that neighbouring indices
  // tend to run on the same thread. The first exception thrown by a piece is
  // rethrown here once every piece that started has finished; pieces not yet
  // started are skipped. When the work is stopped, no piece starts any more
  // and Interrupted is thrown; a body whose pieces run long calls
  // interruption_point() as it goes (large pieces keep neighbouring indices
  // on one thread, which the decoders' per-thread caches depend on).
  void parallel_for(size_t n, const std::function<void(size_t, size_t)>& body, size_t grain = 0);

 private:
  struct Core;
  void submit(std::function<void()> task);
  // For a worker of this pool that waits for a job on another pool: sleeps
  // until `done` is set or a task is queued here, and runs that task. Returns
  // whether `done` is set.
  bool wait_for_or_run_task(const std::atomic<bool>& done);
  void worker_loop(size_t index);
  void run_elsewhere(const std::function<void()>& job);

  std::unique_ptr<Core> core_;
  ProcessStamp process_;  // the process it runs in
  std::vector<std::thread> threads_;
};

// How many results parallel_map makes between two checks for a stop.
inline constexpr size_t MAP_CHECK_INTERVAL = 64;

// The number of workers a new pool gets: KESTRANO_NUM_THREADS when it holds a
// positive decimal number, else one per processor available to the process.
size_t default_pool_size();

// The process's pool, built on first use with default_pool_size(). A forked
// child builds a fresh pool on its first call (see base/fork_generation.h),
// also one made by the raw fork system call (the pool is looked up by process
// id too); the parent's is leaked, since its threads do not exist in the
// child and its locks may be held.
std::shared_ptr<WorkerPool> worker_pool();

// A vector of n results, result i being f(i), computed on the pool. Every
// slot is written exactly once; anything else is a Panic. When the work is
// stopped, the results made so far are freed on the pool (a stopped batch
// must not keep its caller waiting while one thread frees them) before
// Interrupted goes on.
template <class T, class F>
std::vector<T> parallel_map(WorkerPool& pool, size_t n, F&& f);

// Sorts `indices` by key(index), not stably, in parallel on the pool for
// large inputs and serially for small ones.
void parallel_sort_by_key(WorkerPool& pool, std::span<uint32_t> indices,
                          const std::function<uint64_t(uint32_t)>& key);
// The serial form.
void sort_by_key(std::span<uint32_t> indices, const std::function<uint64_t(uint32_t)>& key);

// ---- implementation of the templates ----

template <class Fn>
std::invoke_result_t<Fn&> WorkerPool::run(Fn&& fn) {
  using R = std::invoke_result_t<Fn&>;
  if (is_worker_thread()) return fn();
  if constexpr (std::is_void_v<R>) {
    run_elsewhere([&] { fn(); });
  } else {
    std::optional<R> result;
    run_elsewhere([&] { result.emplace(fn()); });
    return std::move(*result);
  }
}

template <class T, class F>
std::vector<T> parallel_map(WorkerPool& pool, size_t n, F&& f) {
  std::vector<T> out(n);
  std::atomic<size_t> writes{0};
  try {
    pool.parallel_for(n, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        if ((i - begin) % MAP_CHECK_INTERVAL == 0) interruption_point();
        out[i] = f(i);
      }
      writes.fetch_add(end - begin, std::memory_order_relaxed);
    });
  } catch (const Interrupted&) {
    CarriedStopFlag unstoppable(nullptr);  // the freeing itself must finish
    pool.parallel_for(n, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) out[i] = T();
    });
    throw;
  }
  const size_t total = writes.load();
  if (total != n) {
    KESTRANO_PANIC("expected " + std::to_string(n) + " total writes, but got " +
                   std::to_string(total));
  }
  return out;
}

}  // namespace kestrano
