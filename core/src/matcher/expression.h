// Compiled pattern expressions: the stored regular expression of a pattern
// key with a class, compiled once per expression cache. Expressions of the
// simple per-position form ("^", one byte set per position, ".*") become
// PositionSets, tested with one bit test per position; any other text goes to
// the regular-expression engine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace kestrano {

// A set of byte values: byte b is bit b % 64 of word b / 64.
struct ByteSet {
  std::array<uint64_t, 4> words{};

  void add(uint8_t b) { words[b >> 6] |= uint64_t{1} << (b & 63); }
  void add_range(uint8_t lo, uint8_t hi) {
    for (unsigned b = lo; b <= hi; ++b) add(static_cast<uint8_t>(b));
  }
  bool contains(uint8_t b) const { return ((words[b >> 6] >> (b & 63)) & 1) != 0; }
};

// One compiled expression: position sets (fast form) or a regular expression;
// `regex` is null when the text failed to compile, and then nothing matches.
struct CompiledExpression {
  bool fast = false;
  std::vector<ByteSet> positions;   // fast form
  std::unique_ptr<re2::RE2> regex;  // fallback

  CompiledExpression();
  CompiledExpression(CompiledExpression&&) noexcept;
  CompiledExpression& operator=(CompiledExpression&&) noexcept;
  ~CompiledExpression();
};

// The fast form of an expression text, or none when the text is not "^",
// positions, ".*" in plain ASCII, or a position does not parse.
std::optional<std::vector<ByteSet>> parse_position_sets(std::string_view text);

// Compiles an expression text: the fast form when it parses, else the
// regular-expression engine with its default options (a compile error gives
// an expression that never matches).
CompiledExpression compile_expression(std::string_view text);

// Whether the expression matches the VIN key: every position set holds the
// key's byte at that position (a shorter key never matches), or the regular
// expression finds a match anywhere in the key.
bool expression_matches(const CompiledExpression& expression, std::string_view vin_key);

}  // namespace kestrano
