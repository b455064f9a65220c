// Pattern-key character sets for the corrections: which characters a
// pattern key allows at each of its units (allowed_chars_of_class), the
// order in which characters are shown to users (charset_order) and the
// display text of a set of characters (char_set_to_string).
//
// A key has one unit per VIN position 4-8, optionally "|" (the check-digit
// position) and units for positions 10-17; unit u stands for position u + 3.
// A unit is "*" (any), "#" (any digit), a literal, or a class "[...]".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano {

// One character a key allows: the 1-based key unit and a code point.
struct KeyChar {
  uint32_t position;
  uint32_t character;

  friend bool operator==(const KeyChar&, const KeyChar&) = default;
};

// The characters of every unit of `key`, in key order. A class with "-" or
// "^" is evaluated as a regular expression against VIN_ALPHABET; any other
// class yields its characters as written. Class text is read in upper case.
// Duplicates stay. An unclosed class at the end yields nothing.
std::vector<KeyChar> allowed_chars_of_class(std::string_view key);
// The same, appended to `out`.
void append_allowed_chars_of_class(std::string_view key, std::vector<KeyChar>& out);

// Characters other than ASCII letters and digits first, then the rest; by
// code point within each group (so "_" < "0" < "A" < "a").
bool charset_order(uint32_t a, uint32_t b);

// Comparator form of charset_order, e.g. for std::set.
struct CharsetLess {
  bool operator()(uint32_t a, uint32_t b) const { return charset_order(a, b); }
};

// The distinct characters `chars` in charset_order, as UTF-8.
std::string char_set_to_string(std::span<const uint32_t> chars);

}  // namespace kestrano
