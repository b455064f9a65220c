// Reading a pattern key into fixed and free slots. A key describes VIN
// positions 4-8, a "|", then positions 10-17; each slot is one byte or one
// bracketed class "[...]". "*" and "_" leave a slot free, "#" is a digit, a
// class is one of its members, any other byte is itself.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/split_mix64.h"

namespace kestrano {

struct KeySlot {
  uint8_t fixed = 0;  // 0 free, 1 fixed
  char ch = 0;        // meaningful only when fixed
};

// The slots of one part of a key (the bytes on one side of a "|"). With a
// random source, "#" and classes draw their character (one draw each, in slot
// order); without one, "#" is "1" and a class its smallest member.
std::vector<KeySlot> parse_key_part(std::string_view part, SplitMix64* rng);

// One item of a class's content: a range lo-hi (lo > hi for a reversed range)
// or a single byte (lo == hi).
struct ClassItem {
  uint8_t lo;
  uint8_t hi;
};

// Calls `fn(ClassItem)` for each item of a class's content (the bytes between
// "[" and "]"), left to right: a range where a "-" is followed by another byte
// inside the class, else a single byte.
template <class Fn>
void for_each_class_item(std::string_view content, Fn&& fn) {
  size_t l = 0;
  while (l < content.size()) {
    if (l + 2 < content.size() && content[l + 1] == '-') {
      fn(ClassItem{static_cast<uint8_t>(content[l]), static_cast<uint8_t>(content[l + 2])});
      l += 3;
    } else {
      const auto b = static_cast<uint8_t>(content[l]);
      fn(ClassItem{b, b});
      l += 1;
    }
  }
}

}  // namespace kestrano
