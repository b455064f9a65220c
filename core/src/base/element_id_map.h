// ElementIdMap: a per-call map from an element id to a 32-bit value for the
// decoder's per-pass maps (de-duplication, scoring, blocking and present
// sets). Element ids are small, so ids below DIRECT_IDS live in an array on
// the stack (only a 256-bit presence set is cleared per map); any other id
// goes to an IdMap made on first need. Same answers as an IdMap.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

#include "base/id_map.h"

namespace kestrano {

class ElementIdMap {
 public:
  static constexpr uint32_t DIRECT_IDS = 256;

  // The value of `id`, or null.
  uint32_t* find(uint32_t id) {
    if (id < DIRECT_IDS) return present_.test(id) ? &values_[id] : nullptr;
    return others_ ? others_->find(id) : nullptr;
  }
  bool contains(uint32_t id) { return find(id) != nullptr; }

  // Inserts id -> value unless the id is present; true when inserted.
  bool insert(uint32_t id, uint32_t value) {
    if (id < DIRECT_IDS) {
      if (present_.test(id)) return false;
      present_.set(id);
      values_[id] = value;
      ++size_;
      return true;
    }
    if (!others_) others_.emplace();
    const bool inserted = others_->insert(id, value);
    size_ += inserted ? 1 : 0;
    return inserted;
  }

  size_t size() const { return size_; }

 private:
  std::bitset<DIRECT_IDS> present_;
  std::array<uint32_t, DIRECT_IDS> values_;  // read only where present_ is set
  std::optional<IdMap> others_;
  size_t size_ = 0;
};

}  // namespace kestrano
