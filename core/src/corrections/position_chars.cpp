// Allowed characters by VIN position (see position_chars.h).
#include "corrections/position_chars.h"

#include <algorithm>
#include <bit>

#include "base/unicode.h"

namespace kestrano {

void PositionChars::add(uint32_t position, uint32_t c) {
  if (position < 1 || position > LAST_POSITION) return;
  present_ |= uint32_t{1} << position;
  if (c < 128) {
    // c >> 6 picks the mask word and c & 63 the bit: 'A' (65) sets bit 1 of word 1.
    ascii_[position - 1][c >> 6] |= uint64_t{1} << (c & 63);
    return;
  }
  // A sorted insert keeps other_ ascending and free of duplicates, which the binary_search in
  // allows_other and the lower_bound scans in chars and append_text rely on.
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
  // Wider characters go through add so each lands in its sorted place and one already present is
  // not doubled.
  for (const auto& [position, c] : other.other_) add(position, c);
}

bool PositionChars::allows_other(uint32_t position, uint32_t c) const {
  return std::binary_search(other_.begin(), other_.end(),
                            std::pair<uint32_t, uint32_t>{position, c});
}

std::vector<uint32_t> PositionChars::chars(uint32_t position) const {
  std::vector<uint32_t> out;
  if (!has(position)) return out;
  for (uint32_t w = 0; w < 2; ++w) {
    // bits &= bits - 1 drops the lowest set bit, so codes come out ascending: word 1 with bit 1
    // set gives 65.
    for (uint64_t bits = ascii_[position - 1][w]; bits != 0; bits &= bits - 1) {
      out.push_back(w * 64 + static_cast<uint32_t>(std::countr_zero(bits)));
    }
  }
  // Pairs compare by position first, so (position, 0) finds this position's first side entry.
  const auto first =
      std::lower_bound(other_.begin(), other_.end(), std::pair<uint32_t, uint32_t>{position, 0});
  for (auto it = first; it != other_.end() && it->first == position; ++it)
    out.push_back(it->second);
  return out;
}

namespace {

// The ASCII digits and letters, by mask word: "0"-"9" in the first, "A"-"Z"
// and "a"-"z" in the second.
constexpr std::array<uint64_t, 2> ALNUM = {0x03FF000000000000ull, 0x07FFFFFE07FFFFFEull};

void append_bits(uint64_t bits, uint32_t base, std::string& out) {
  for (; bits != 0; bits &= bits - 1) {
    out += static_cast<char>(base + static_cast<uint32_t>(std::countr_zero(bits)));
  }
}

}  // namespace

void PositionChars::append_text(uint32_t position, std::string& out) const {
  if (!has(position)) return;
  // charset_order: characters other than ASCII letters and digits first (the
  // ASCII ones, then the wider ones), then the letters and digits; by code
  // point within each group.
  const auto& masks = ascii_[position - 1];
  // Removing ALNUM leaves punctuation and the other ASCII characters, emitted by code point before
  // the wider characters; the letters and digits come last.
  append_bits(masks[0] & ~ALNUM[0], 0, out);
  append_bits(masks[1] & ~ALNUM[1], 64, out);
  const auto first =
      std::lower_bound(other_.begin(), other_.end(), std::pair<uint32_t, uint32_t>{position, 0});
  for (auto it = first; it != other_.end() && it->first == position; ++it) {
    append_utf8(out, it->second);
  }
  append_bits(masks[0] & ALNUM[0], 0, out);
  append_bits(masks[1] & ALNUM[1], 64, out);
}

// present_, all 34 mask words and the sorted side list feed the mix in a fixed order, so equal
// maps, which compare equal field by field, hash alike.
size_t PositionChars::hash() const {
  uint64_t h = present_;
  auto mix = [&h](uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  };
  for (const auto& masks : ascii_) {
    mix(masks[0]);
    mix(masks[1]);
  }
  // The position goes in the high 32 bits and the character in the low, so each pair mixes as one
  // distinct word.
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
