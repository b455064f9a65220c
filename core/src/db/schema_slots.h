// SchemaSlots<T>: one value of type T per VIN schema id, computed once and
// shared by every thread. There is a slot for each schema id that
// VinSchemaTable or WmiSchemaTable names (found by binary search); the first
// thread to ask builds the value and publishes it with one atomic exchange
// (threads that ask at the same moment may each build one; a single copy is
// kept and the others are dropped, so whatever else a builder does must stay
// right when its value is dropped). Later reads are one atomic load, with no lock. Any other id
// gets its value under a lock, on a side map. Values live as long as the slots.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "db/db.h"

namespace kestrano {

template <class T>
class SchemaSlots {
 public:
  explicit SchemaSlots(const Db& db) {
    for (const VinSchemaRow& row : db.vin_schemas()) ids_.push_back(row.id);
    for (const WmiSchemaRow& row : db.wmi_schemas()) ids_.push_back(row.vin_schema_id);
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    ids_.shrink_to_fit();
    slots_ = std::make_unique<std::atomic<const T*>[]>(ids_.size());
  }
  ~SchemaSlots() {
    for (size_t i = 0; i < ids_.size(); ++i) delete slots_[i].load(std::memory_order_relaxed);
  }
  SchemaSlots(const SchemaSlots&) = delete;
  SchemaSlots& operator=(const SchemaSlots&) = delete;

  // The value of a schema, made by `build()` (returning a T) when it has
  // none yet. The reference stays valid for the life of the slots.
  template <class Build>
  const T& get(int32_t vin_schema_id, Build&& build) {
    const auto at = std::lower_bound(ids_.begin(), ids_.end(), vin_schema_id);
    if (at == ids_.end() || *at != vin_schema_id) return other(vin_schema_id, build);
    std::atomic<const T*>& slot = slots_[static_cast<size_t>(at - ids_.begin())];
    if (const T* value = slot.load(std::memory_order_acquire)) return *value;
    auto made = std::make_unique<const T>(build());
    const T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return *made.release();
    }
    return *expected;  // another thread published first
  }

  // Whether the schema's value has been built.
  bool built(int32_t vin_schema_id) {
    const auto at = std::lower_bound(ids_.begin(), ids_.end(), vin_schema_id);
    if (at != ids_.end() && *at == vin_schema_id) {
      return slots_[static_cast<size_t>(at - ids_.begin())].load(std::memory_order_acquire) !=
             nullptr;
    }
    std::lock_guard<std::mutex> lock(other_mutex_);
    return other_.count(vin_schema_id) != 0;
  }

 private:
  template <class Build>
  const T& other(int32_t vin_schema_id, Build& build) {
    std::lock_guard<std::mutex> lock(other_mutex_);
    auto& value = other_[vin_schema_id];
    if (!value) value = std::make_unique<const T>(build());
    return *value;
  }

  std::vector<int32_t> ids_;                        // ascending, distinct
  std::unique_ptr<std::atomic<const T*>[]> slots_;  // parallel to ids_
  std::mutex other_mutex_;
  std::map<int32_t, std::unique_ptr<const T>> other_;
};

}  // namespace kestrano
