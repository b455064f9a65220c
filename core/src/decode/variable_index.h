// VariableIndex: variable name -> the ordinal of its attribute in the
// attributes shape (the order of first appearance). Open addressing over one
// array of slots (on the stack for the usual sizes), with a cheap hash of the
// name: its length and its first and last eight bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kestrano {

class VariableIndex {
 public:
  explicit VariableIndex(size_t expected) {
    size_t capacity = 64;
    while (capacity < expected * 2) capacity *= 2;
    if (capacity > INLINE_SLOTS) {
      heap_.assign(capacity, Slot{});
      slots_ = heap_.data();
    } else {
      std::fill_n(inline_.begin(), capacity, Slot{});
      slots_ = inline_.data();
    }
    mask_ = capacity - 1;
  }
  VariableIndex(const VariableIndex&) = delete;
  VariableIndex& operator=(const VariableIndex&) = delete;

  // The ordinal of `name`, or `next` after recording that the attribute
  // `next` (the next new one) has it.
  uint32_t find_or_insert(std::string_view name, uint32_t next) {
    size_t s = hash(name) & mask_;
    while (slots_[s].used) {
      if (slots_[s].name == name) return slots_[s].ordinal;
      s = (s + 1) & mask_;
    }
    Slot& slot = slots_[s];  // field by field: no temporary record to copy
    slot.name = name;
    slot.ordinal = next;
    slot.used = true;
    return next;
  }

 private:
  static constexpr size_t INLINE_SLOTS = 128;

  struct Slot {
    std::string_view name;
    uint32_t ordinal = 0;
    bool used = false;
  };

  // Equal names always agree.
  static size_t hash(std::string_view name) {
    uint64_t head = 0;
    uint64_t tail = 0;
    const size_t n = name.size();
    std::memcpy(&head, name.data(), std::min<size_t>(n, 8));
    if (n > 8) {
      const size_t k = std::min<size_t>(n - 8, 8);
      std::memcpy(&tail, name.data() + n - k, k);
    }
    const uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ n) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h ^ (h >> 29));
  }

  std::array<Slot, INLINE_SLOTS> inline_;
  std::vector<Slot> heap_;
  Slot* slots_;
  size_t mask_;
};

}  // namespace kestrano
