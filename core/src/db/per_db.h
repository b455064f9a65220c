// per_db<T>(db): one object of type T for each Db, shared by every thread of
// the process. It is made as T(db) by the first call for that Db (under a
// lock) and kept for the life of the process, like the Db handles it serves.
// Later calls for the Db last asked about read one atomic pointer; asking
// about another Db takes the lock. T must be safe to use from several threads
// at once (typically: immutable, or filled through atomic publication).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "db/db.h"

namespace kestrano {
namespace per_db_detail {

template <class T>
struct Registry {
  struct Entry {
    const Db* db;
    std::unique_ptr<T> value;
  };
  std::atomic<const Entry*> last{nullptr};
  std::mutex mutex;
  std::vector<std::unique_ptr<Entry>> entries;  // one per Db, never removed
};

// Never destroyed: worker threads may still read it while the process exits.
template <class T>
Registry<T>& registry() {
  static Registry<T>* const r = new Registry<T>();
  return *r;
}

template <class T>
T& per_db_slow(const Db& db) {
  Registry<T>& r = registry<T>();
  std::lock_guard<std::mutex> lock(r.mutex);
  const typename Registry<T>::Entry* found = nullptr;
  for (const auto& e : r.entries) {
    if (e->db == &db) found = e.get();
  }
  if (found == nullptr) {
    auto made = std::make_unique<typename Registry<T>::Entry>();
    made->db = &db;
    made->value = std::make_unique<T>(db);
    found = r.entries.emplace_back(std::move(made)).get();
  }
  r.last.store(found, std::memory_order_release);
  return *found->value;
}

}  // namespace per_db_detail

template <class T>
T& per_db(const Db& db) {
  const auto* last = per_db_detail::registry<T>().last.load(std::memory_order_acquire);
  if (last != nullptr && last->db == &db) return *last->value;
  return per_db_detail::per_db_slow<T>(db);
}

}  // namespace kestrano
