#include "db/per_db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "testing/fixture.h"
#include "testing/gate.h"
#include "testing/in_child.h"

namespace kestrano {
namespace {

using testing::Gate;
using testing::run_in_child;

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
