// Allowed characters per VIN position: which characters the pattern keys of
// a WMI allow at each position under one model year (build_allowed_chars),
// and the calling thread's ALLOWED_CHARS_CACHE of those maps.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kestrano {

// The characters allowed at one VIN position, with their display text built
// on first need and then kept.
class AllowedChars {
 public:
  void add(uint32_t c);
  // Adds every character of `other`.
  void merge(const AllowedChars& other);
  bool contains(uint32_t c) const {
    if (c < 128) return ((ascii_[c >> 6] >> (c & 63)) & 1u) != 0;
    return contains_other(c);
  }
  // The characters below 128: bit c of word c / 64.
  const std::array<uint64_t, 2>& ascii() const { return ascii_; }
  // Every character, ASCII first by code point, then the others ascending.
  std::vector<uint32_t> chars() const;
  // char_set_to_string of the characters, built once.
  const std::string& text();

 private:
  bool contains_other(uint32_t c) const;

  std::array<uint64_t, 2> ascii_{};  // bit c for code points below 128
  std::vector<uint32_t> other_;      // code points of 128 and above, ascending
  std::optional<std::string> text_;
};

// VIN position (1-based) -> the characters the keys allow there, held in one
// array indexed by position. Once built, seal() packs the ASCII characters of
// positions below 64 into one small array of masks, which allowed() reads
// without touching the entries.
class AllowedCharsByPosition {
 public:
  // The characters of a position, or null when no key names one there.
  AllowedChars* find(uint32_t position) {
    return position < present_.size() && present_[position] ? &chars_[position] : nullptr;
  }
  // Whether a key names a character at the position.
  bool has(uint32_t position) const {
    if (sealed_ && position < 64) return ((sealed_positions_ >> position) & 1) != 0;
    return position < present_.size() && present_[position];
  }
  // Whether `c` is allowed at a position that has an entry.
  bool allows(uint32_t position, uint32_t c) const {
    if (sealed_ && position < 64 && c < 128) {
      return ((sealed_ascii_[position][c >> 6] >> (c & 63)) & 1) != 0;
    }
    return chars_[position].contains(c);
  }
  // The entry of a position, made empty when it is new (this unseals).
  AllowedChars& at(uint32_t position);
  // Adds every position and character of `other` (this unseals).
  void merge(const AllowedCharsByPosition& other);
  // Packs the masks that has() and allowed() read.
  void seal();
  bool empty() const { return count_ == 0; }
  // The positions that have an entry, ascending.
  std::vector<uint32_t> positions() const;

 private:
  std::vector<AllowedChars> chars_;
  std::vector<bool> present_;
  size_t count_ = 0;
  bool sealed_ = false;
  uint64_t sealed_positions_ = 0;
  std::vector<std::array<uint64_t, 2>> sealed_ascii_;  // by position
};

// Every key of every pattern of every schema that a WmiRow with exactly this
// code uses for `year` (published or not; a missing year_to counts as 2999),
// read with allowed_chars_of_class: unit u adds its characters to position
// u + 3. Excluded schemas count too. Each schema's own map is built once per
// thread and kept (schemas are a fixed set of the archive).
AllowedCharsByPosition build_allowed_chars(const Db& db, std::string_view wmi, int32_t year);

// The map of (wmi, year) from the calling thread's ALLOWED_CHARS_CACHE, built
// on a miss; only maps with at least one position are kept, so an empty one
// is built again on every call. The cache serves one Db at a time: asking
// with another Db empties it first.
std::shared_ptr<AllowedCharsByPosition> cached_allowed_chars(const Db& db, std::string_view wmi,
                                                             int32_t year);

// The same map without sharing its ownership: it stays valid until the
// thread's next call of either function (an empty map is the thread's own
// scratch map). Maps come sealed.
AllowedCharsByPosition& allowed_chars_for(const Db& db, std::string_view wmi, int32_t year);

// Whether the calling thread's ALLOWED_CHARS_CACHE holds (wmi, year).
bool allowed_chars_cached(std::string_view wmi, int32_t year);

}  // namespace kestrano
