// IdMap: a small open-addressing hash map from a 32-bit id (or, as IdMap64,
// a 64-bit key) to a 32-bit value,
// with one allocation that grows by doubling. The decoder keys its per-call
// maps (schema priorities, matched positions, de-duplication, scoring) by
// element or schema id; none of them needs ordering or removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrano {

template <class Key>
class BasicIdMap {
 public:
  explicit BasicIdMap(size_t expected = 8) { rehash(capacity_for(expected)); }

  // The value of `key`, or null.
  const uint32_t* find(Key key) const {
    size_t s = slot_of(key);
    while (slots_[s].used) {
      if (slots_[s].key == key) return &slots_[s].value;
      s = (s + 1) & mask_;
    }
    return nullptr;
  }
  uint32_t* find(Key key) {
    return const_cast<uint32_t*>(static_cast<const BasicIdMap*>(this)->find(key));
  }
  bool contains(Key key) const { return find(key) != nullptr; }

  // Inserts key -> value unless the key is present; true when inserted.
  bool insert(Key key, uint32_t value) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    size_t s = slot_of(key);
    while (slots_[s].used) {
      if (slots_[s].key == key) return false;
      s = (s + 1) & mask_;
    }
    slots_[s] = Slot{key, value, true};
    ++size_;
    return true;
  }

  // Sets key -> value, inserting or replacing.
  void set(Key key, uint32_t value) {
    if (uint32_t* v = find(key)) {
      *v = value;
      return;
    }
    insert(key, value);
  }

  size_t size() const { return size_; }

 private:
  struct Slot {
    Key key = 0;
    uint32_t value = 0;
    bool used = false;
  };

  static size_t capacity_for(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    return capacity;
  }
  size_t slot_of(Key key) const {
    const uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 32)) & mask_;
  }
  void rehash(size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    size_ = 0;
    for (const Slot& s : old) {
      if (s.used) insert(s.key, s.value);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

using IdMap = BasicIdMap<uint32_t>;
using IdMap64 = BasicIdMap<uint64_t>;

}  // namespace kestrano
