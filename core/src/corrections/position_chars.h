// PositionChars: the characters allowed at each VIN position 1-17, held
// compactly: one 128-bit mask of the ASCII characters per position, and the
// rare characters of 128 and above in one sorted side list. A position's
// display text is built when asked for. Characters named for a position past
// 17 are not kept: no VIN position past 17 is ever judged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrano {

class PositionChars {
 public:
  static constexpr uint32_t LAST_POSITION = 17;

  // Allows `c` at a position (positions outside 1-17 are ignored).
  void add(uint32_t position, uint32_t c);
  // Allows every character `other` allows, at the same positions.
  void merge(const PositionChars& other);

  // Whether any character is allowed at the position.
  bool has(uint32_t position) const {
    return position >= 1 && position <= LAST_POSITION && ((present_ >> position) & 1) != 0;
  }
  // Whether `c` is allowed at the position.
  bool allows(uint32_t position, uint32_t c) const {
    if (position < 1 || position > LAST_POSITION) return false;
    if (c < 128) return ((ascii_[position - 1][c >> 6] >> (c & 63)) & 1) != 0;
    return allows_other(position, c);
  }
  // The characters allowed at the position: ASCII ascending, then the others
  // ascending.
  std::vector<uint32_t> chars(uint32_t position) const;
  // char_set_to_string of chars(position), appended to `out` (built from
  // the masks in display order, without sorting).
  void append_text(uint32_t position, std::string& out) const;
  std::string text(uint32_t position) const {
    std::string out;
    append_text(position, out);
    return out;
  }

  // Whether no position has a character.
  bool empty() const { return present_ == 0; }
  // The positions that have a character, ascending.
  std::vector<uint32_t> positions() const;

  friend bool operator==(const PositionChars&, const PositionChars&) = default;
  // A hash of the contents (equal maps hash alike).
  size_t hash() const;

 private:
  bool allows_other(uint32_t position, uint32_t c) const;

  std::array<std::array<uint64_t, 2>, LAST_POSITION> ascii_{};  // by position - 1
  uint32_t present_ = 0;                                        // bit p for position p
  std::vector<std::pair<uint32_t, uint32_t>> other_;            // (position, c), ascending
};

}  // namespace kestrano
