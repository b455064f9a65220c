// Test support: runs a function on several threads that start at one moment,
// so that they race for whatever the function builds on first use.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace kestrano::testing {

// Calls fn(t) for t in [0, threads) on as many threads, released together;
// returns when all are done.
template <class Fn>
void run_together(int threads, Fn fn) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      fn(t);
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  go.store(true);
  for (std::thread& th : pool) th.join();
}

}  // namespace kestrano::testing
