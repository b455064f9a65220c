// Allowed characters per VIN position: which characters the pattern keys of
// a WMI allow at each position under one model year (build_allowed_chars),
// and the calling thread's ALLOWED_CHARS_CACHE of those maps.
#pragma once

#include <array>
#include <cstdint>
#include <map>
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
  bool contains(uint32_t c) const;
  // Every character, ASCII first by code point, then the others ascending.
  std::vector<uint32_t> chars() const;
  // char_set_to_string of the characters, built once.
  const std::string& text();

 private:
  std::array<uint64_t, 2> ascii_{};  // bit c for code points below 128
  std::vector<uint32_t> other_;      // code points of 128 and above, ascending
  std::optional<std::string> text_;
};

// VIN position (1-based) -> the characters the keys allow there.
using AllowedCharsByPosition = std::map<uint32_t, AllowedChars>;

// Every key of every pattern of every schema that a WmiRow with exactly this
// code uses for `year` (published or not; a missing year_to counts as 2999),
// read with allowed_chars_of_class: unit u adds its characters to position
// u + 3. Excluded schemas count too.
AllowedCharsByPosition build_allowed_chars(const Db& db, std::string_view wmi, int32_t year);

// The map of (wmi, year) from the calling thread's ALLOWED_CHARS_CACHE, built
// on a miss; only maps with at least one position are kept, so an empty one
// is built again on every call. The cache serves one Db at a time: asking
// with another Db empties it first.
std::shared_ptr<AllowedCharsByPosition> cached_allowed_chars(const Db& db, std::string_view wmi,
                                                             int32_t year);

// Whether the calling thread's ALLOWED_CHARS_CACHE holds (wmi, year).
bool allowed_chars_cached(std::string_view wmi, int32_t year);

}  // namespace kestrano
