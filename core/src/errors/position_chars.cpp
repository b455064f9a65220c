// Allowed characters by VIN position (see position_chars.h).
#include "errors/position_chars.h"

#include <algorithm>

#include "matcher/charset.h"

namespace kestrano {

// Positions outside 1 to LAST_POSITION are dropped. present_ keeps bit p for position p, so a
// position counts even when it only has non-ASCII characters. For example, add(4, 'A') sets bit 1
// of ascii_[3][1], because 65 / 64 = 1 and 65 % 64 = 1.
void PositionChars::add(uint32_t position, uint32_t c) {
  if (position < 1 || position > LAST_POSITION) return;
  present_ |= uint32_t{1} << position;
  if (c < 128) {
    ascii_[position - 1][c >> 6] |= uint64_t{1} << (c & 63);
    return;
  }
  // Characters of 128 and above go into one list of (position, character) pairs, kept sorted and
  // without duplicates.
  const std::pair<uint32_t, uint32_t> entry{position, c};
  const auto at = std::lower_bound(other_.begin(), other_.end(), entry);
  if (at == other_.end() || *at != entry) other_.insert(at, entry);
}

void PositionChars::merge(const PositionChars& other) {
  present_ |= other.present_;
  for (size_t i = 0; i < ascii_.size(); ++i) {
    ascii_[i][0] |= other.ascii_[i][0];
    ascii_[i][1] |= other.ascii_[i][1];
  }
  // The pairs go through add so that the list stays sorted and unique.
  for (const auto& [position, c] : other.other_) add(position, c);
}

bool PositionChars::allows_other(uint32_t position, uint32_t c) const {
  return std::binary_search(other_.begin(), other_.end(), std::pair<uint32_t, uint32_t>{position, c});
}

std::vector<uint32_t> PositionChars::chars(uint32_t position) const {
  std::vector<uint32_t> out;
  if (!has(position)) return out;
  for (uint32_t w = 0; w < 2; ++w) {
    for (uint64_t bits = ascii_[position - 1][w]; bits != 0; bits &= bits - 1) {
      out.push_back(w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits)));
    }
  }
  // Pairs sort by position first, so one position's characters form a single run that starts at
  // (position, 0).
  const auto first = std::lower_bound(other_.begin(), other_.end(),
                                      std::pair<uint32_t, uint32_t>{position, 0});
  for (auto it = first; it != other_.end() && it->first == position; ++it) out.push_back(it->second);
  return out;
}

std::string PositionChars::text(uint32_t position) const {
  const std::vector<uint32_t> all = chars(position);
  return char_set_to_string(all);
}

// The pair list is sorted and unique, so equal contents always give the same hash.
size_t PositionChars::hash() const {
  uint64_t h = present_;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x9E3779B97F4A7C15ull; h ^= h >> 29; };
  for (const auto& masks : ascii_) {
    mix(masks[0]);
    mix(masks[1]);
  }
  for (const auto& [position, c] : other_) mix((uint64_t{position} << 32) | c);
  return static_cast<size_t>(h);
}

std::vector<uint32_t> PositionChars::positions() const {
  std::vector<uint32_t> out;
  for (uint32_t p = 1; p <= LAST_POSITION; ++p) {
    if (has(p)) out.push_back(p);
  }
  return out;
}

}  // namespace kestrano
