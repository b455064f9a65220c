// per_db<T>(db): one object of type T for each Db, shared by every thread of
// the process. It is made as T(db) by the first call for that Db (under a
// lock) and kept for the life of the process, like the Db handles it serves.
// Later calls for the Db last asked about read one atomic pointer and the
// fork generation; asking about another Db takes the lock. T must be safe to
// use from several threads at once (typically: immutable, or filled through
// atomic publication).
//
// Fork: objects belong to the fork generation they were made in (see
// fork_generation.h). A forked child makes its own on first use and never
// touches the parent's (which may hold locks that parent threads held at the
// fork, or be half filled); those are leaked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/fork_generation.h"
#include "db/db.h"

namespace kestrano {
namespace per_db_detail {

template <class T>
struct Entry {
  const Db* db;
  uint64_t generation;
  std::unique_ptr<T> value;
};

// The objects of one process (one fork generation).
template <class T>
struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<Entry<T>>> entries;  // one per Db, never removed
};

// Constant-initialised and never destroyed: worker threads may still read
// them while the process exits.
template <class T>
constinit ForkLocal<Registry<T>> registries;
template <class T>
constinit std::atomic<const Entry<T>*> last{nullptr};

template <class T>
T& per_db_slow(const Db& db) {
  Registry<T>& r = registries<T>.get();
  std::lock_guard<std::mutex> lock(r.mutex);
  const Entry<T>* found = nullptr;
  for (const auto& e : r.entries) {
    if (e->db == &db) found = e.get();
  }
  if (found == nullptr) {
    auto made = std::make_unique<Entry<T>>();
    made->db = &db;
    made->generation = fork_generation();
    made->value = std::make_unique<T>(db);
    found = r.entries.emplace_back(std::move(made)).get();
  }
  last<T>.store(found, std::memory_order_release);
  return *found->value;
}

}  // namespace per_db_detail

template <class T>
T& per_db(const Db& db) {
  const auto* last = per_db_detail::last<T>.load(std::memory_order_acquire);
  if (last != nullptr && last->db == &db && last->generation == fork_generation()) {
    return *last->value;
  }
  return per_db_detail::per_db_slow<T>(db);
}

}  // namespace kestrano
