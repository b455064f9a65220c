// Simple bracket classes (see simple_class.h).
#include "matcher/simple_class.h"

#include <bitset>

#include "vin/vin.h"

namespace kestrano {

std::optional<SimpleClassVerdict> evaluate_simple_class(std::string_view class_text) {
  // The class needs at least one character between its brackets; shorter or unbracketed text is
  // left to the engine.
  if (class_text.size() < 3 || class_text.front() != '[' || class_text.back() != ']') {
    return std::nullopt;
  }
  std::string_view body = class_text.substr(1, class_text.size() - 2);
  const bool negated = body.front() == '^';
  if (negated) body.remove_prefix(1);
  // An empty body, as in "[]" or "[^]", is not handled here.
  if (body.empty()) return std::nullopt;
  for (const char c : body) {
    if (c < 0x20 || c > 0x7E || c == '\\' || c == '[' || c == ']') return std::nullopt;
  }

  std::bitset<128> set;
  SimpleClassVerdict verdict;
  for (size_t i = 0; i < body.size();) {
    const auto lo = static_cast<unsigned char>(body[i]);
    // A "-" with a character after it (the class's "]" does not count)
    // makes a range.
    if (i + 2 < body.size() && body[i + 1] == '-') {
      const auto hi = static_cast<unsigned char>(body[i + 2]);
      // A reversed range such as "[Z-A]" returns at once, with compiles false and nothing
      // admitted.
      if (hi < lo) {
        verdict.compiles = false;
        return verdict;
      }
      for (unsigned c = lo; c <= hi; ++c) set.set(c);
      i += 3;
    } else {
      set.set(lo);
      ++i;
    }
  }
  for (size_t i = 0; i < VIN_ALPHABET.size(); ++i) {
    // A character is admitted when its membership differs from negated; for "[^0]", every VIN
    // character but '0' sets its bit.
    if (set.test(static_cast<unsigned char>(VIN_ALPHABET[i])) != negated) {
      verdict.admitted |= uint64_t{1} << i;
    }
  }
  return verdict;
}

}  // namespace kestrano
