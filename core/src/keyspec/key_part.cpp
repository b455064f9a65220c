#include "keyspec/key_part.h"

#include <algorithm>

namespace kestrano {

namespace {

constexpr bool is_ioq(uint8_t b) { return b == 'I' || b == 'O' || b == 'Q'; }

// The slot of a class whose content is `content`.
KeySlot class_slot(std::string_view content, SplitMix64* rng) {
  std::vector<uint8_t> members;
  bool has_live_item = false;  // an item that is not a reversed range
  uint8_t smallest_first = 0xFF;
  for_each_class_item(content, [&](ClassItem item) {
    if (item.lo > item.hi) return;  // reversed range: ignored
    if (!has_live_item || item.lo < smallest_first) smallest_first = item.lo;
    has_live_item = true;
    for (unsigned b = item.lo; b <= item.hi; ++b) {
      if (!is_ioq(static_cast<uint8_t>(b))) members.push_back(static_cast<uint8_t>(b));
    }
  });
  if (!members.empty()) {
    const uint8_t pick = rng != nullptr ? members[rng->below(members.size())]
                                        : *std::min_element(members.begin(), members.end());
    return KeySlot{1, static_cast<char>(pick)};
  }
  // Every character of the class is I, O or Q: keep one, so the VIN that
  // carries it is refused.
  if (has_live_item) return KeySlot{1, static_cast<char>(smallest_first)};
  return KeySlot{0, 0};  // "[]" or only reversed ranges
}

}  // namespace

std::vector<KeySlot> parse_key_part(std::string_view part, SplitMix64* rng) {
  std::vector<KeySlot> slots;
  slots.reserve(part.size());
  size_t i = 0;
  while (i < part.size()) {
    const char b = part[i];
    if (b == '#') {
      const char digit = rng != nullptr ? static_cast<char>('0' + rng->below(10)) : '1';
      slots.push_back(KeySlot{1, digit});
      ++i;
    } else if (b == '*' || b == '_') {
      slots.push_back(KeySlot{0, 0});
      ++i;
    } else if (b == '[') {
      const size_t close = part.find(']', i + 1);
      if (close == std::string_view::npos) {
        slots.push_back(KeySlot{1, '['});
        ++i;
      } else {
        slots.push_back(class_slot(part.substr(i + 1, close - i - 1), rng));
        i = close + 1;
      }
    } else {
      slots.push_back(KeySlot{1, b});
      ++i;
    }
  }
  return slots;
}

}  // namespace kestrano
