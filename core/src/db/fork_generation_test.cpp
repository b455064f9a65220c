#include "db/fork_generation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "db/lazy_value.h"
#include "db/per_db.h"
#include "testing/fixture.h"
#include "testing/in_child.h"

namespace kestrano {
namespace {

using testing::run_in_child;

// A gate that a thread of the parent waits at (while it holds whatever the
// test wants held at the fork) until the test opens it. Entering it in a
// forked child does not wait: the child has nobody to open it.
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

TEST(ForkGeneration, ChildIsOneLaterParentUnchanged) {
  const uint64_t before = fork_generation();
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

TEST(ForkSafeMutex, ChildLocksWhatAParentThreadHeldAtTheFork) {
  ForkSafeMutex mutex;
  Gate gate(getpid());
  std::thread holder([&] {
    std::lock_guard<ForkSafeMutex> lock(mutex);
    gate.enter();
  });
  gate.wait_entered();
  EXPECT_EQ(run_in_child([&] {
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
    EXPECT_EQ(cell.get([&] {
      gate.enter();
      return std::make_unique<std::string>("parent");
    }),
              "parent");
  });
  gate.wait_entered();
  EXPECT_EQ(run_in_child([&] {
              const std::string& a = cell.get([] { return std::make_unique<std::string>("child"); });
              const std::string& b = cell.get([] { return std::make_unique<std::string>("again"); });
              // A value published before the fork is kept.
              const std::string& c =
                  built.get([] { return std::make_unique<std::string>("rebuilt"); });
              return a == "child" && &a == &b && c == "before" ? 0 : 1;
            }),
            "exit 0");
  gate.open();
  builder.join();
  EXPECT_EQ(cell.get([] { return std::make_unique<std::string>("never"); }), "parent");
}

// A per-Db object whose making waits at a gate in the parent.
struct Gated {
  static inline Gate* gate = nullptr;
  explicit Gated(const Db&) {
    if (gate != nullptr) gate->enter();
  }
};
struct Plain {
  explicit Plain(const Db&) {}
};

TEST(PerDb, ChildNeverWaitsForAParentThreadMakingAnObject) {
  const Db& db = testing::fresh_copy(*testing::fixture("basic")).db();
  const Plain& parent_plain = per_db<Plain>(db);
  Gate gate(getpid());
  Gated::gate = &gate;
  const Gated* parent_gated = nullptr;
  std::thread maker([&] { parent_gated = &per_db<Gated>(db); });
  gate.wait_entered();  // the maker holds the registry's lock
  EXPECT_EQ(run_in_child([&] {
              const Gated& gated = per_db<Gated>(db);
              if (&per_db<Gated>(db) != &gated) return 1;
              // Objects the parent made are not the child's.
              const Plain& plain = per_db<Plain>(db);
              return &plain != &parent_plain && &per_db<Plain>(db) == &plain ? 0 : 2;
            }),
            "exit 0");
  gate.open();
  maker.join();
  Gated::gate = nullptr;
  EXPECT_EQ(&per_db<Gated>(db), parent_gated);
  EXPECT_EQ(&per_db<Plain>(db), &parent_plain);
}

TEST(Db, LazyIndexesInAChild) {
  // Built before the fork (kept), and first built in the child.
  const auto archive = testing::fixture("basic");
  const Db& db = **archive;
  const auto index = db.element_index();
  EXPECT_EQ(run_in_child([&] {
              if (db.element_index().data() != index.data()) return 1;
              const auto ranges = db.lookup_ranges();
              const auto flags = db.pattern_element_flags();
              if (ranges.empty() || flags.size() != index.size()) return 2;
              return db.lookup_ranges().data() == ranges.data() ? 0 : 3;
            }),
            "exit 0");
}

}  // namespace
}  // namespace kestrano
