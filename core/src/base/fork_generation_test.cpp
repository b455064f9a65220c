/*
 * Forks real children to test the fork-generation contract for the counter, ForkLocal,
 * ForkSafeMutex and LazyValue. Each child body runs through run_in_child, which uses fork() and so
 * runs the atfork handler, or through run_in_raw_child, which uses the raw system call and does
 * not. The body reports by exit code, and the parent compares the outcome with "exit 0". To fork
 * while a parent thread is mid-way, that thread enters a Gate while holding a lock or building a
 * value. The parent forks after wait_entered(), then calls open() and joins the thread.
 */
#include "base/fork_generation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/lazy_value.h"
#include "testing/gate.h"
#include "testing/in_child.h"

namespace kestrano {
namespace {

using testing::Gate;
using testing::run_in_child;
using testing::run_in_raw_child;

TEST(ForkGeneration, ChildIsOneLaterParentUnchanged) {
  const uint64_t before = fork_generation();
  // The lambda returns 0 only when the child's generation is the parent's plus one, so "exit 0"
  // confirms a single increment.
  EXPECT_EQ(run_in_child([&] { return fork_generation() == before + 1 ? 0 : 1; }), "exit 0");
  // A grandchild is one later again.
  EXPECT_EQ(run_in_child([&] {
              return run_in_child([&] { return fork_generation() == before + 2 ? 0 : 1; }) ==
                             "exit 0"
                         ? 0
                         : 1;
            }),
            "exit 0");
  EXPECT_EQ(fork_generation(), before);
}

struct Counter {
  int value = 0;
};
constinit ForkLocal<Counter> g_counter;

TEST(ForkLocal, ChildMakesItsOwnParentKeepsItsOwn) {
  Counter& parent = g_counter.get();
  parent.value = 42;
  EXPECT_EQ(&g_counter.get(), &parent);
  EXPECT_EQ(run_in_child([&] {
              Counter& child = g_counter.get();
              // A new generation gets a fresh Counter made by T(), so the child sees 0 at another
              // address, not the parent's 42.
              if (&child == &parent || child.value != 0) return 1;
              child.value = 7;
              if (&g_counter.get() != &child) return 2;
              // The parent's value is left as it was.
              return parent.value == 42 ? 0 : 3;
            }),
            "exit 0");
  EXPECT_EQ(&g_counter.get(), &parent);
  EXPECT_EQ(parent.value, 42);
}

constinit ForkLocal<Counter, ForkKey::GenerationAndPid> g_pid_counter;

// The raw fork system call runs no atfork handler: its child keeps the
// generation, and with it a plain ForkLocal's value (the same object as the
// parent's), while one keyed by the process id too makes a new one there.
TEST(ForkLocal, KeyedByPidAlsoMakesItsOwnInAChildOfTheRawForkCall) {
  struct Case {
    const char* name;
    std::string (*run)(const std::function<int()>&, std::chrono::milliseconds);
    uint64_t generation_step;
    bool plain_keeps_parents;
  };
  // Each case states what its kind of child should see: fork() advances the generation and renews
  // the plain value, while the raw call keeps both.
  const Case cases[] = {
      {"fork()", &run_in_child, 1, false},
      {"raw fork system call", &run_in_raw_child, 0, true},
  };
  const uint64_t before = fork_generation();
  Counter& plain = g_counter.get();
  Counter& keyed = g_pid_counter.get();
  plain.value = 5;
  keyed.value = 6;
  EXPECT_EQ(&g_pid_counter.get(), &keyed) << "one value per process";
  for (const auto& c : cases) {
    // Exit codes tell the parent what went wrong.
    const auto outcome = c.run(
        [&] {
          if (fork_generation() != before + c.generation_step) return 1;
          Counter& child_plain = g_counter.get();
          if ((&child_plain == &plain) != c.plain_keeps_parents) return 2;
          if (child_plain.value != (c.plain_keeps_parents ? 5 : 0)) return 3;
          Counter& child_keyed = g_pid_counter.get();
          // The pid-keyed value is renewed in both kinds of child, because getpid() differs even
          // when the generation does not.
          if (&child_keyed == &keyed || child_keyed.value != 0) return 4;
          child_keyed.value = 7;
          if (&g_pid_counter.get() != &child_keyed) return 5;
          return keyed.value == 6 ? 0 : 6;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(outcome, "exit 0") << c.name;
  }
  EXPECT_EQ(&g_counter.get(), &plain);
  EXPECT_EQ(&g_pid_counter.get(), &keyed);
  EXPECT_EQ(keyed.value, 6);
}

TEST(ForkSafeMutex, ChildLocksWhatAParentThreadHeldAtTheFork) {
  ForkSafeMutex mutex;
  Gate gate(getpid());
  std::thread holder([&] {
    std::lock_guard<ForkSafeMutex> lock(mutex);
    gate.enter();
  });
  // Forking only after the holder has entered ensures the child inherits the mutex while it is
  // held.
  gate.wait_entered();
  EXPECT_EQ(run_in_child([&] {
              // The first lock in the child renews the mutex for its generation; later ones find
              // it ready and lock it normally.
              for (int i = 0; i < 3; ++i) {
                std::lock_guard<ForkSafeMutex> lock(mutex);
              }
              return 0;
            }),
            "exit 0");
  gate.open();
  holder.join();
  std::lock_guard<ForkSafeMutex> lock(mutex);  // still a working lock here
}

TEST(LazyValue, ChildBuildsWhatAParentThreadWasBuilding) {
  LazyValue<std::string> cell;
  LazyValue<std::string> built;
  EXPECT_EQ(built.get([] { return std::make_unique<std::string>("before"); }), "before");
  Gate gate(getpid());
  std::thread builder([&] {
    // The builder is still inside its build function when the child is forked.
    EXPECT_EQ(cell.get([&] {
      gate.enter();
      return std::make_unique<std::string>("parent");
    }),
              "parent");
  });
  gate.wait_entered();
  EXPECT_EQ(
      run_in_child([&] {
        const std::string& a = cell.get([] { return std::make_unique<std::string>("child"); });
        const std::string& b = cell.get([] { return std::make_unique<std::string>("again"); });
        // A value published before the fork is kept.
        const std::string& c = built.get([] { return std::make_unique<std::string>("rebuilt"); });
        return a == "child" && &a == &b && c == "before" ? 0 : 1;
      }),
      "exit 0");
  gate.open();
  builder.join();
  // The parent's interrupted build completes, so get() returns "parent" and this builder never
  // runs.
  EXPECT_EQ(cell.get([] { return std::make_unique<std::string>("never"); }), "parent");
}

}  // namespace
}  // namespace kestrano
