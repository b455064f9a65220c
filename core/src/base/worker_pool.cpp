#include "base/worker_pool.h"

#include <sched.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>

#include "base/fork_generation.h"
#include "base/interrupt.h"

namespace kestrano {

namespace {

// The pool whose worker the current thread is, and the worker's number.
thread_local WorkerPool* t_pool = nullptr;
thread_local size_t t_worker_index = 0;

}  // namespace

struct WorkerPool::Core {
  std::mutex mutex;
  // Idle workers wait here for tasks; a worker that waits for a job on
  // another pool waits here too, for a task or for its job to finish.
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
};

WorkerPool::WorkerPool(size_t threads) : core_(std::make_unique<Core>()) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  try {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back(&WorkerPool::worker_loop, this, i);
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      core_->stopping = true;
    }
    core_->cv.notify_all();
    for (auto& t : threads_) t.join();
    KESTRANO_PANIC("could not start worker thread " + std::to_string(threads_.size() + 1) + " of " +
                   std::to_string(threads) + ": " + e.what());
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->stopping = true;
  }
  core_->cv.notify_all();
  for (auto& t : threads_) t.join();
}

bool WorkerPool::is_worker_thread() const { return t_pool == this; }

WorkerPool* WorkerPool::current() {
  // A worker that forked runs on in the child, where its pool has no threads.
  return t_pool != nullptr && t_pool->process_.generation == fork_generation() ? t_pool : nullptr;
}

void WorkerPool::worker_loop(size_t index) {
  t_pool = this;
  t_worker_index = index;
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(core_->mutex);
      core_->cv.wait(lock, [&] { return core_->stopping || !core_->queue.empty(); });
      if (core_->queue.empty()) return;  // stopping, and nothing left to run
      task = std::move(core_->queue.front());
      core_->queue.pop_front();
    }
    task();  // tasks catch their own exceptions
  }
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->queue.push_back(std::move(task));
  }
  core_->cv.notify_one();
}

bool WorkerPool::wait_for_or_run_task(const std::atomic<bool>& done) {
  std::function<void()> task;
  {
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->cv.wait(lock, [&] { return done.load() || !core_->queue.empty(); });
    if (done.load()) return true;
    task = std::move(core_->queue.front());
    core_->queue.pop_front();
  }
  task();
  return done.load();
}

namespace {

// The rendezvous of a job handed to a pool from outside it.
struct Handover {
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<bool> done{false};
  std::exception_ptr error;
};

}  // namespace

void WorkerPool::run_elsewhere(const std::function<void()>& job) {
  // A forked child has none of this pool's workers.
  if (!process_.is_current()) throw ProcessForked();
  auto handover = std::make_shared<Handover>();
  WorkerPool* home = current();  // set when the caller is a worker of another pool
  // The job stops with the work of the thread that hands it over.
  const std::atomic<bool>* stop_flag = current_stop_flag();
  submit([handover, &job, home, stop_flag] {
    try {
      CarriedStopFlag carried(stop_flag);
      job();
    } catch (...) {
      if (caught_foreign_exception()) throw;
      handover->error = std::current_exception();
    }
    if (home != nullptr) {
      // The waiting worker sleeps on its own pool's condition variable. Set
      // and notify under that pool's lock, so that the waiter (and with it its
      // pool) cannot go away before the notification is done.
      std::lock_guard<std::mutex> lock(home->core_->mutex);
      handover->done.store(true);
      home->core_->cv.notify_all();
    } else {
      std::lock_guard<std::mutex> lock(handover->mutex);
      handover->done.store(true);
      handover->cv.notify_one();
    }
  });
  if (home != nullptr) {
    while (!home->wait_for_or_run_task(handover->done)) {
    }
  } else {
    const auto done = [&] { return handover->done.load(); };
    std::unique_lock<std::mutex> lock(handover->mutex);
    if (InterruptScope* scope = current_interrupt_scope()) {
      // Wakes every POLL_INTERVAL to poll; a stop reaches the workers
      // through the flag, and the job then ends on its own.
      while (!handover->cv.wait_for(lock, POLL_INTERVAL, done)) {
        lock.unlock();
        try {
          scope->poll();
        } catch (const ProcessForked&) {
          // The poll forked and this is the child: the job and its workers
          // are in the parent, and nothing here will run it or touch what
          // it borrows (the task queued for it is leaked with the pool).
          throw;
        } catch (...) {
          // The job borrows from this thread's stack: it must be over
          // before the exception unwinds it (the poll has set the flag).
          lock.lock();
          handover->cv.wait(lock, done);
          throw;
        }
        lock.lock();
      }
    } else {
      handover->cv.wait(lock, done);
    }
  }
  // Taken out of the shared state, so that the last owner of the state never
  // releases the exception the caller is handling.
  if (std::exception_ptr error = std::move(handover->error)) std::rethrow_exception(error);
}

namespace {

// One parallel-for. The range is cut into one region per worker; a worker
// claims pieces of `grain` indices from its own region first, front to back,
// then from the others in turn. So every piece still goes to whichever worker
// is free (the split adapts to uneven work), while each worker mostly stays
// in one part of the range, from one call to the next too: work whose
// neighbouring indices share per-thread cached state (VINs sorted by prefix)
// warms fewer caches. `finished` counts the indices whose piece has run, or
// was skipped after a failure or a stop of the work (Interrupted).
struct ForJob {
  struct alignas(64) Region {
    std::atomic<size_t> next{0};
    size_t end = 0;
  };

  size_t n;
  size_t grain;
  const std::function<void(size_t, size_t)>* body;
  const std::atomic<bool>* stop_flag;  // of the work this loop is part of
  std::unique_ptr<Region[]> regions;
  size_t region_count;
  std::atomic<size_t> finished{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable cv;
  std::exception_ptr error;

  ForJob(size_t n_, size_t grain_, size_t workers, const std::function<void(size_t, size_t)>* body_)
      : n(n_),
        grain(grain_),
        body(body_),
        stop_flag(current_stop_flag()),
        regions(new Region[workers]),
        region_count(workers) {
    for (size_t r = 0; r < workers; ++r) {
      regions[r].next.store(n * r / workers);
      regions[r].end = n * (r + 1) / workers;
    }
  }

  // Claims and runs pieces until none is left, starting in region `home`. A
  // helper that starts after the caller returned finds every region used up
  // and never touches `body`.
  void work(size_t home) {
    CarriedStopFlag carried(stop_flag);
    for (size_t step = 0; step < region_count; ++step) {
      Region& region = regions[(home + step) % region_count];
      while (true) {
        const size_t begin = region.next.fetch_add(grain);
        if (begin >= region.end) break;
        run_piece(begin, std::min(region.end, begin + grain));
      }
    }
  }

  void run_piece(size_t begin, size_t end) {
    if (!failed.load(std::memory_order_relaxed)) {
      try {
        interruption_point();
        (*body)(begin, end);
      } catch (...) {
        if (caught_foreign_exception()) throw;
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = std::current_exception();
        failed.store(true);
      }
    }
    if (finished.fetch_add(end - begin) + (end - begin) == n) {
      std::lock_guard<std::mutex> lock(mutex);
      cv.notify_all();
    }
  }

  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return finished.load() == n; });
  }
};

}  // namespace

void WorkerPool::parallel_for(size_t n, const std::function<void(size_t, size_t)>& body,
                              size_t grain) {
  if (n == 0) return;
  if (!is_worker_thread()) {
    run([&] { parallel_for(n, body, grain); });
    return;
  }
  // Many more pieces than workers, so that a worker that is done early takes
  // over work from the others.
  if (grain == 0) grain = std::max<size_t>(1, n / (size() * 16));
  const size_t pieces = (n + grain - 1) / grain;
  if (pieces == 1 || size() == 1) {
    for (size_t begin = 0; begin < n; begin += grain) {
      interruption_point();
      body(begin, std::min(n, begin + grain));
    }
    return;
  }
  auto job = std::make_shared<ForJob>(n, grain, size(), &body);
  const size_t helpers = std::min(pieces - 1, size() - 1);
  for (size_t i = 0; i < helpers; ++i) submit([job] { job->work(t_worker_index); });
  job->work(t_worker_index);
  job->wait();
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(job->mutex);
    error = std::move(job->error);
  }
  if (error) std::rethrow_exception(error);
}

size_t default_pool_size() {
  if (const char* setting = std::getenv("KESTRANO_NUM_THREADS")) {
    // A positive decimal number; anything else (empty, signs, spaces, 0, too
    // large) falls back to the processor count.
    size_t value = 0;
    bool ok = *setting != '\0';
    for (const char* p = setting; ok && *p != '\0'; ++p) {
      if (*p < '0' || *p > '9' || value > (SIZE_MAX - 9) / 10) {
        ok = false;
      } else {
        value = value * 10 + static_cast<size_t>(*p - '0');
      }
    }
    if (ok && value > 0) return value;
  }
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

namespace {

// The process's pool state, one per process: a forked child gets a fresh
// state (and lock) and builds its own pool; the parent's state and pool are
// left as they are, never destroyed (the pool's workers do not exist in the
// child, and its locks may be held). Keyed by the process id as well as the
// fork generation, so that a child of the raw fork system call, which runs no
// atfork handler, does not wait for its parent's workers. Never destroyed at
// exit either: worker threads may outlive static destruction.
struct PoolState {
  std::mutex mutex;
  std::shared_ptr<WorkerPool> pool;
};

constinit ForkLocal<PoolState, ForkKey::GenerationAndPid> g_pool_state;

}  // namespace

std::shared_ptr<WorkerPool> worker_pool() {
  PoolState& state = g_pool_state.get();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.pool) state.pool = std::make_shared<WorkerPool>(default_pool_size());
  return state.pool;
}

namespace {

struct Keyed {
  uint64_t key;
  uint32_t index;
};

bool by_key(const Keyed& a, const Keyed& b) { return a.key < b.key; }

// Below this many indices the parallel sort is not worth its merges.
constexpr size_t PARALLEL_SORT_MIN = 1 << 14;

}  // namespace

void sort_by_key(std::span<uint32_t> indices, const std::function<uint64_t(uint32_t)>& key) {
  std::vector<Keyed> keyed(indices.size());
  for (size_t i = 0; i < indices.size(); ++i) keyed[i] = {key(indices[i]), indices[i]};
  std::sort(keyed.begin(), keyed.end(), by_key);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = keyed[i].index;
}

void parallel_sort_by_key(WorkerPool& pool, std::span<uint32_t> indices,
                          const std::function<uint64_t(uint32_t)>& key) {
  const size_t n = indices.size();
  if (n < PARALLEL_SORT_MIN || pool.size() == 1) {
    sort_by_key(indices, key);
    return;
  }
  pool.run([&] {
    // Keys are computed once; runs are sorted in parallel, then merged pairwise
    // in rounds, each round's merges in parallel.
    std::vector<Keyed> a(n);
    std::vector<Keyed> b(n);
    pool.parallel_for(n, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) a[i] = {key(indices[i]), indices[i]};
    });
    const size_t runs = pool.size() * 2;
    const size_t run_len = (n + runs - 1) / runs;
    pool.parallel_for(
        runs,
        [&](size_t begin, size_t end) {
          for (size_t r = begin; r < end; ++r) {
            const size_t lo = std::min(n, r * run_len);
            const size_t hi = std::min(n, lo + run_len);
            std::sort(a.begin() + lo, a.begin() + hi, by_key);
          }
        },
        1);
    for (size_t width = run_len; width < n; width *= 2) {
      const size_t pairs = (n + 2 * width - 1) / (2 * width);
      pool.parallel_for(
          pairs,
          [&](size_t begin, size_t end) {
            for (size_t p = begin; p < end; ++p) {
              const size_t lo = p * 2 * width;
              const size_t mid = std::min(n, lo + width);
              const size_t hi = std::min(n, lo + 2 * width);
              std::merge(a.begin() + lo, a.begin() + mid, a.begin() + mid, a.begin() + hi,
                         b.begin() + lo, by_key);
            }
          },
          1);
      a.swap(b);
    }
    pool.parallel_for(n, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) indices[i] = a[i].index;
    });
  });
}

}  // namespace kestrano
