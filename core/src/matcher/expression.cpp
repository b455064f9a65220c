// Compiling and matching pattern expressions (see expression.h).
#include "matcher/expression.h"

#include <re2/re2.h>

namespace kestrano {

// Defined here, where re2::RE2 is a complete type, so the unique_ptr member can be destroyed and
// moved; the header only declares it.
CompiledExpression::CompiledExpression() = default;
CompiledExpression::CompiledExpression(CompiledExpression&&) noexcept = default;
CompiledExpression& CompiledExpression::operator=(CompiledExpression&&) noexcept = default;
CompiledExpression::~CompiledExpression() = default;

namespace {

// Bytes that make a text leave the fast form; '.', '[' and '\\' are tested first, so they never
// reach here.
bool is_special(uint8_t b) {
  switch (b) {
    case '$':
    case '(':
    case ')':
    case '*':
    case '+':
    case '?':
    case ']':
    case '^':
    case '{':
    case '|':
    case '}': return true;
    default: return false;
  }
}

// Parses a bracketed class starting after its "[" at `pos`; on success moves
// `pos` past the closing "]".
bool parse_class(std::string_view body, size_t& pos, ByteSet& set) {
  // Negated classes go to the regex engine.
  if (pos < body.size() && body[pos] == '^') return false;
  while (pos < body.size()) {
    const auto c = static_cast<uint8_t>(body[pos]);
    if (c == ']') {
      ++pos;
      return true;
    }
    if (c == '[' || c == '\\') return false;
    // A range needs a byte after '-' that is not ']': in "[A-]" 'A' and '-' are added singly and
    // ']' closes the class.
    if (pos + 2 < body.size() && body[pos + 1] == '-' && body[pos + 2] != ']') {
      const auto d = static_cast<uint8_t>(body[pos + 2]);
      if (c > d) return false;
      set.add_range(c, d);
      pos += 3;
    } else {
      set.add(c);
      ++pos;
    }
  }
  return false;  // the body ended before the class closed
}

}  // namespace

std::optional<std::vector<ByteSet>> parse_position_sets(std::string_view text) {
  // "^.*" is the shortest accepted text; bytes of 0x80 or above are refused, so the text holds
  // only ASCII.
  if (text.size() < 3 || text.front() != '^' || !text.ends_with(".*")) return std::nullopt;
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return std::nullopt;
  }
  // The body drops the leading '^' and trailing ".*": "^A[BC].*" gives "A[BC]", two sets, and
  // "^.*" gives none, which matches every key.
  const std::string_view body = text.substr(1, text.size() - 3);
  std::vector<ByteSet> positions;
  positions.reserve(body.size());
  size_t pos = 0;
  while (pos < body.size()) {
    const auto b = static_cast<uint8_t>(body[pos]);
    ByteSet set;
    if (b == '.') {
      // '.' admits every byte but a line feed.
      set.words = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
      set.words[0] &= ~(uint64_t{1} << '\n');
      ++pos;
    } else if (b == '[') {
      ++pos;
      if (!parse_class(body, pos, set)) return std::nullopt;
    } else if (b == '\\') {
      if (pos + 1 >= body.size()) return std::nullopt;
      // An escape admits the next byte as itself, e.g. "\|" admits '|'.
      set.add(static_cast<uint8_t>(body[pos + 1]));
      pos += 2;
    } else if (is_special(b)) {
      return std::nullopt;
    } else {
      set.add(b);
      ++pos;
    }
    positions.push_back(set);
  }
  return positions;
}

CompiledExpression compile_expression(std::string_view text) {
  CompiledExpression out;
  if (auto positions = parse_position_sets(text)) {
    out.fast = true;
    out.positions = std::move(*positions);
    return out;
  }
  // Default matching options; only the engine's own error log is silenced,
  // since a failed compile is simply remembered as "never matches".
  RE2::Options options;
  options.set_log_errors(false);
  auto regex = std::make_unique<RE2>(re2::StringPiece(text.data(), text.size()), options);
  // A failed compile keeps regex null, which expression_matches reports as no match.
  if (regex->ok()) out.regex = std::move(regex);
  return out;
}

bool expression_matches(const CompiledExpression& expression, std::string_view vin_key) {
  if (expression.fast) {
    const size_t n = expression.positions.size();
    // Bytes past the last set are free, standing for the trailing ".*".
    if (vin_key.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (!expression.positions[i].contains(static_cast<uint8_t>(vin_key[i]))) return false;
    }
    return true;
  }
  if (!expression.regex) return false;
  // Unanchored search: only a '^' in the text ties the match to the key's start.
  return RE2::PartialMatch(re2::StringPiece(vin_key.data(), vin_key.size()), *expression.regex);
}

}  // namespace kestrano
