#include "base/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "testing/in_child.h"

namespace kestrano {
namespace {

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

TEST(WorkerPool, ParallelMapFillsEverySlotOnceInOrder) {
  struct Case {
    size_t threads;
    size_t n;
  };
  const Case cases[] = {{1, 0}, {1, 1},  {1, 1000}, {4, 0},      {4, 1},
                        {4, 3}, {4, 65}, {8, 7},    {8, 100'003}};
  for (const auto& c : cases) {
    WorkerPool pool(c.threads);
    std::vector<std::atomic<int>> calls(c.n);
    const auto out = parallel_map<uint64_t>(pool, c.n, [&](size_t i) {
      calls[i].fetch_add(1);
      return mix(i);
    });
    ASSERT_EQ(out.size(), c.n);
    for (size_t i = 0; i < c.n; ++i) {
      ASSERT_EQ(out[i], mix(i)) << "threads " << c.threads << " n " << c.n << " i " << i;
      ASSERT_EQ(calls[i].load(), 1) << i;
    }
  }
}

TEST(WorkerPool, ParallelForSpreadsOverWorkers) {
  WorkerPool pool(4);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  // Each piece waits until pieces have run on two threads, so that the
  // other workers pick some up however late they get to run. The deadline
  // only ends the wait of a pool that runs every piece on one thread.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pool.parallel_for(
      64,
      [&](size_t, size_t) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          seen.insert(std::this_thread::get_id());
        }
        while (std::chrono::steady_clock::now() < give_up) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            if (seen.size() > 1) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      1);
  EXPECT_GT(seen.size(), 1u);
  EXPECT_FALSE(seen.count(std::this_thread::get_id())) << "the caller blocks, workers run";
}

TEST(WorkerPool, SortByKey) {
  // Few distinct keys (many ties) and spread keys; sizes on both sides of the
  // serial threshold.
  for (size_t n : {0, 1, 2, 1000, 20'000, 200'001}) {
    for (uint64_t distinct : {uint64_t{3}, uint64_t{0}}) {
      std::vector<uint64_t> keys(n);
      for (size_t i = 0; i < n; ++i) keys[i] = distinct ? mix(i) % distinct : mix(i);
      for (size_t threads : {1, 3, 8}) {
        WorkerPool pool(threads);
        std::vector<uint32_t> idx(n);
        for (size_t i = 0; i < n; ++i) idx[i] = static_cast<uint32_t>(i);
        parallel_sort_by_key(pool, idx, [&](uint32_t i) { return keys[i]; });
        std::vector<bool> present(n);
        for (size_t k = 0; k < n; ++k) {
          ASSERT_LT(idx[k], n);
          ASSERT_FALSE(present[idx[k]]) << "index twice: " << idx[k];
          present[idx[k]] = true;
          if (k > 0) {
            ASSERT_LE(keys[idx[k - 1]], keys[idx[k]]) << "n " << n << " at " << k;
          }
        }
      }
    }
  }
}

TEST(WorkerPool, NestedSubmissionFromOwnWorkerRunsInPlace) {
  WorkerPool pool(2);
  const auto outer = pool.run([&] {
    const auto me = std::this_thread::get_id();
    EXPECT_TRUE(pool.is_worker_thread());
    EXPECT_EQ(WorkerPool::current(), &pool);
    EXPECT_EQ(pool.run([] { return std::this_thread::get_id(); }), me);
    // A parallel map inside a piece of a parallel-for.
    std::vector<std::vector<size_t>> inner(50);
    pool.parallel_for(
        inner.size(),
        [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i) {
            inner[i] = parallel_map<size_t>(pool, 200, [i](size_t j) { return i * 1000 + j; });
          }
        },
        1);
    for (size_t i = 0; i < inner.size(); ++i) {
      for (size_t j = 0; j < 200; ++j) EXPECT_EQ(inner[i][j], i * 1000 + j);
    }
    return me;
  });
  EXPECT_NE(outer, std::this_thread::get_id());
  EXPECT_FALSE(pool.is_worker_thread());
}

TEST(WorkerPool, WorkerWaitingOnAnotherPoolKeepsServingItsOwn) {
  // One worker each: a's only worker waits for a job on b, and that job needs
  // a's help. It completes only if the waiting worker runs a's queue.
  WorkerPool a(1);
  WorkerPool b(1);
  const int result = a.run([&] {
    return b.run([&] {
      EXPECT_TRUE(b.is_worker_thread());
      return a.run([&] {
        EXPECT_TRUE(a.is_worker_thread());
        return 42;
      });
    });
  });
  EXPECT_EQ(result, 42);
}

TEST(WorkerPool, FailuresReachTheWaiterAndThePoolStaysUsable) {
  WorkerPool pool(4);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {"panic in a piece",
       [&] {
         pool.parallel_for(
             1000,
             [](size_t begin, size_t end) {
               for (size_t i = begin; i < end; ++i) {
                 if (i == 777) KESTRANO_PANIC("piece 777 failed");
               }
             },
             1);
       },
       "piece 777 failed"},
      {"other exception in a map",
       [&] {
         parallel_map<int>(pool, 100, [](size_t i) -> int {
           if (i == 50) throw std::runtime_error("not a panic");
           return 0;
         });
       },
       "not a panic"},
      {"exception from run",
       [&] { pool.run([]() -> int { throw std::runtime_error("from run"); }); }, "from run"},
      {"nested failure",
       [&] {
         pool.run([&] { pool.parallel_for(10, [](size_t, size_t) { KESTRANO_PANIC("deep"); }); });
       },
       "deep"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
    const auto out = parallel_map<size_t>(pool, 5000, [](size_t i) { return i * 2; });
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * 2) << c.name;
  }
  // A panic keeps its type across threads.
  EXPECT_THROW(pool.run([] { KESTRANO_PANIC("typed"); }), Panic);
}

TEST(WorkerPool, ConcurrentCallersShareThePool) {
  WorkerPool pool(4);
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const size_t n = 1000 + t * 311 + round;
        const auto out =
            parallel_map<uint64_t>(pool, n, [&](size_t i) { return mix(i + t * 1'000'000); });
        for (size_t i = 0; i < n; ++i) {
          if (out[i] != mix(i + t * 1'000'000)) failures.fetch_add(1);
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(failures.load(), 0);
}

// A scope whose poll, on the waiting caller's thread, stops the work the
// first time it runs (or throws), noting how many pieces had started by then.
// The poll sets the stop flag itself before it looks, so that any piece
// started later had passed its check before the flag was set.
struct StoppingScope {
  explicit StoppingScope(const std::atomic<size_t>& started, bool throws)
      : scope([this, &started, throws] {
          scope.stop();
          started_at_stop = started.load();
          if (throws) throw std::runtime_error("thread being ended");
          return true;
        }) {}
  size_t started_at_stop = 0;
  InterruptScope scope;
};

TEST(WorkerPool, StoppedParallelForStartsNoMorePiecesAndThePoolStaysUsable) {
  struct Case {
    const char* name;
    size_t workers;
    size_t n;
    size_t grain;
    bool poll_throws;
  };
  // Pieces of about a millisecond: the whole range would take many seconds.
  const Case cases[] = {
      {"one worker", 1, 20'000, 1, false},
      {"four workers", 4, 80'000, 1, false},
      {"one worker, poll throws", 1, 20'000, 1, true},
      {"four workers, poll throws", 4, 80'000, 1, true},
  };
  for (const auto& c : cases) {
    WorkerPool pool(c.workers);
    std::atomic<size_t> started{0};
    std::atomic<size_t> finished{0};
    std::atomic<int> running{0};
    const auto piece = [&](size_t, size_t) {
      started.fetch_add(1);
      running.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      running.fetch_sub(1);
      finished.fetch_add(1);
    };
    size_t started_at_stop = 0;
    std::string outcome = "returned";
    {
      StoppingScope stopping(started, c.poll_throws);
      try {
        pool.parallel_for(c.n, piece, c.grain);
      } catch (const Interrupted&) {
        outcome = "interrupted";
      } catch (const std::runtime_error& e) {
        outcome = e.what();
      }
      started_at_stop = stopping.started_at_stop;
      // Nothing of the job runs once the caller has its exception.
      EXPECT_EQ(running.load(), 0) << c.name;
      EXPECT_EQ(finished.load(), started.load()) << c.name;
    }
    EXPECT_EQ(outcome, c.poll_throws ? "thread being ended" : "interrupted") << c.name;
    // At most the pieces that had passed their check when the flag was set.
    EXPECT_LE(started.load(), started_at_stop + c.workers) << c.name;
    const size_t after = started.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(started.load(), after) << c.name << ": a piece started after the call returned";

    const auto out = parallel_map<uint64_t>(pool, 10'000, [](size_t i) { return mix(i); });
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], mix(i)) << c.name;
  }
}

// Counts the live instances, and those destroyed on a given thread.
struct Counted {
  static std::atomic<int> live;
  static std::atomic<int> destroyed_on_watched;
  static std::thread::id watched;
  Counted() { live.fetch_add(1); }
  ~Counted() {
    live.fetch_sub(1);
    if (std::this_thread::get_id() == watched) destroyed_on_watched.fetch_add(1);
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};
std::atomic<int> Counted::live{0};
std::atomic<int> Counted::destroyed_on_watched{0};
std::thread::id Counted::watched;

TEST(WorkerPool, StoppedParallelMapFreesItsPartialResultsOnThePool) {
  for (size_t workers : {1, 4}) {
    WorkerPool pool(workers);
    Counted::live = 0;
    Counted::destroyed_on_watched = 0;
    Counted::watched = std::this_thread::get_id();
    const size_t n = 2'000'000;
    std::atomic<size_t> made{0};
    // About a second per 100,000 results on one worker.
    const auto make = [&](size_t i) {
      if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      made.fetch_add(1);
      return std::make_unique<Counted>();
    };
    // Stops at the first poll of the waiting caller once results are being
    // made, noting how many had been made by then (the flag set first, as in
    // StoppingScope).
    constexpr size_t MADE_BEFORE_STOP = 1000;
    size_t made_at_stop = 0;
    {
      InterruptScope* stopping = nullptr;
      InterruptScope scope([&] {
        if (made.load() < MADE_BEFORE_STOP) return false;
        stopping->stop();
        made_at_stop = made.load();
        return true;
      });
      stopping = &scope;
      EXPECT_THROW(parallel_map<std::unique_ptr<Counted>>(pool, n, make), Interrupted) << workers;
    }
    EXPECT_GE(made_at_stop, MADE_BEFORE_STOP) << workers;
    // A piece stops part-way (its pieces are of tens of thousands): after the
    // stop, each worker makes at most the results up to its next check.
    EXPECT_LE(made.load(), made_at_stop + workers * MAP_CHECK_INTERVAL) << workers;
    EXPECT_EQ(Counted::live.load(), 0) << workers;
    EXPECT_EQ(Counted::destroyed_on_watched.load(), 0)
        << workers << " workers: results freed on the caller's thread";
    const auto out = parallel_map<uint64_t>(pool, 10'000, [](size_t i) { return mix(i); });
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], mix(i)) << workers;
  }
}

TEST(WorkerPool, JobSeesTheStopOfTheThreadThatHandedItOver) {
  WorkerPool pool(2);
  int polls = 0;
  InterruptScope scope([&] { return ++polls == 3; });
  // The job waits for the stop (a while at most); the caller polls while it
  // waits.
  EXPECT_THROW(pool.run([] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      interruption_point();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }),
               Interrupted);
  EXPECT_EQ(polls, 3);
}

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WorkerPool, DefaultSizeFromTheEnvironment) {
  size_t processors = 0;
  {
    EnvVar unset("KESTRANO_NUM_THREADS", nullptr);
    processors = default_pool_size();
  }
  EXPECT_GE(processors, 1u);
  const std::pair<const char*, size_t> cases[] = {
      {"3", 3},
      {"1", 1},
      {"017", 17},
      {"0", processors},
      {"", processors},
      {"-2", processors},
      {" 4", processors},
      {"4x", processors},
      {"two", processors},
      {"99999999999999999999999", processors},
  };
  for (const auto& [text, want] : cases) {
    EnvVar var("KESTRANO_NUM_THREADS", text);
    EXPECT_EQ(default_pool_size(), want) << '"' << text << '"';
  }
}

TEST(WorkerPool, ProcessPoolIsSharedAndRebuiltAfterFork) {
  if (!testing::FORK_BESIDE_BUSY_THREADS) GTEST_SKIP() << "allocator not fork-safe here";
  const auto first = worker_pool();
  EXPECT_EQ(worker_pool().get(), first.get());
  const auto before = parallel_map<uint64_t>(*first, 10'000, [](size_t i) { return mix(i); });

  // Exit codes tell the parent what went wrong.
  EXPECT_EQ(testing::run_in_child([&] {
              const auto pool = worker_pool();
              if (pool.get() == first.get()) return 2;
              const auto out =
                  parallel_map<uint64_t>(*pool, 10'000, [](size_t i) { return mix(i); });
              if (out != before) return 3;
              if (worker_pool().get() != pool.get()) return 4;
              std::vector<uint32_t> idx(50'000);
              for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint32_t>(i);
              parallel_sort_by_key(*pool, idx, [](uint32_t i) { return mix(i); });
              for (size_t k = 1; k < idx.size(); ++k) {
                if (mix(idx[k - 1]) > mix(idx[k])) return 5;
              }
              return 0;
            }),
            "exit 0");
  // The parent's pool is untouched.
  EXPECT_EQ(worker_pool().get(), first.get());
  EXPECT_EQ(parallel_map<uint64_t>(*first, 10'000, [](size_t i) { return mix(i); }), before);
}

TEST(WorkerPool, RawForkChildBuildsItsOwnPool) {
  // The parent's pool exists and has run work; the fork waits until its
  // workers sleep, since nothing locks the allocator around this one.
  const auto parents = worker_pool();
  const auto before = parallel_map<uint64_t>(*parents, 10'000, [](size_t i) { return mix(i); });
  ASSERT_TRUE(testing::other_threads_asleep_by(std::chrono::steady_clock::now() +
                                               std::chrono::seconds(20)));

  // The child keeps the fork generation: a pool found by it alone would be
  // the parent's, whose workers do not exist here, and the calls would wait
  // for ever (the deadline turns that into "hung").
  EXPECT_EQ(testing::run_in_raw_child(
                [&] {
                  const auto pool = worker_pool();
                  if (pool.get() == parents.get()) return 2;
                  if (parallel_map<uint64_t>(*pool, 10'000, [](size_t i) { return mix(i); }) !=
                      before) {
                    return 3;
                  }
                  std::atomic<size_t> sum{0};
                  pool->parallel_for(
                      1000, [&](size_t begin, size_t end) { sum.fetch_add(end - begin); }, 7);
                  if (sum.load() != 1000) return 4;
                  return worker_pool().get() == pool.get() ? 0 : 5;
                },
                std::chrono::seconds(20)),
            "exit 0");
  EXPECT_EQ(worker_pool().get(), parents.get());
  EXPECT_EQ(parallel_map<uint64_t>(*parents, 10'000, [](size_t i) { return mix(i); }), before);
}

TEST(WorkerPool, WorkerThatForksIsNoWorkerInTheChild) {
  if (!testing::FORK_BESIDE_BUSY_THREADS) GTEST_SKIP() << "allocator not fork-safe here";
  WorkerPool pool(2);
  const std::string outcome = pool.run([&] {
    return testing::run_in_child([&] {
      // Its pool has no threads here; work goes to the child's own pool.
      if (WorkerPool::current() != nullptr) return 1;
      const auto out =
          parallel_map<uint64_t>(*worker_pool(), 1000, [](size_t i) { return mix(i); });
      return out.size() == 1000 && out[999] == mix(999) ? 0 : 2;
    });
  });
  EXPECT_EQ(outcome, "exit 0");
  EXPECT_EQ(pool.run([] { return WorkerPool::current(); }), &pool);
}

TEST(WorkerPool, WaitThatForksEndsInTheChildAndGoesOnInTheParent) {
  // The thread waiting for a job polls (a signal handler, in the binding),
  // and the first poll forks. The child's wait must end at once (the job and
  // its worker are in the parent); the parent's job goes on to its end.
  WorkerPool pool(2);
  std::atomic<bool> finish{false};
  pid_t pid = -1;
  InterruptScope scope([&] {
    if (pid == -1) pid = testing::libc_fork();
    if (pid > 0) finish.store(true);
    return false;
  });
  std::string outcome;
  try {
    pool.run([&] {
      while (!finish.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    outcome = "done";
  } catch (const ProcessForked&) {
    outcome = "forked";
  }
  if (pid == 0) _exit(outcome == "forked" ? 0 : 1);
  EXPECT_EQ(outcome, "done");
  EXPECT_EQ(testing::wait_child(pid, std::chrono::steady_clock::now() + std::chrono::seconds(20)),
            "exit 0");

  // A child that uses its parent's pool gets ProcessForked, not a wait for
  // workers that do not exist there.
  EXPECT_EQ(testing::run_in_child(
                [&] {
                  try {
                    pool.run([] {});
                    return 1;
                  } catch (const ProcessForked&) {
                    return 0;
                  }
                },
                std::chrono::seconds(20)),
            "exit 0");
  EXPECT_EQ(pool.run([] { return WorkerPool::current(); }), &pool);
}

}  // namespace
}  // namespace kestrano
