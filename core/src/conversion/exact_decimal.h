// Exact decimal arithmetic on digit strings for the unit-conversion formulas
// ("#x# / 16.387064 "). No floating point anywhere: results are the same text
// on every machine. Quotients are rounded half up at a scale that keeps at
// least 16 significant digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrano {

using uint128 = unsigned __int128;

// Stands for the source value inside a formula.
inline constexpr std::string_view FORMULA_PLACEHOLDER = "#x#";
inline constexpr int32_t DIVISION_MIN_DIGITS = 16;
inline constexpr int32_t DECIMAL_GROUP_DIGITS = 4;
inline constexpr int32_t DIVISION_MAX_SCALE = 1000;

// digits / 10^scale, negated when `negative`. `digits` holds the integer
// digits then the fraction digits, leading zeros as written, never empty.
// Zero may carry `negative`; no result prints a sign on zero.
struct ExactDecimal {
  std::string digits;
  size_t scale = 0;
  bool negative = false;
};

// Reads an optionally signed decimal ("-5", "+007.50", ".5", "5.") after
// trimming Unicode white space; none when the text is not such a number.
std::optional<ExactDecimal> parse_decimal(std::string_view text);

// The decimal text of a digit string with `scale` fraction digits: leading
// zeros stripped, trailing zeros kept ("20000", 1 -> "2000.0"; "5", 3 -> "0.005").
std::string format_decimal(std::string_view digits, size_t scale);

// The digits of |a| * |b| without leading zeros ("0" for zero); the product's
// scale is a.scale + b.scale.
std::string multiply_digits(const ExactDecimal& a, const ExactDecimal& b);

// The leading group of four digits aligned at the decimal point: its weight
// (group index, 0 for the units group) and its value. (0, 0) for zero.
// 123.45 -> (0, 123); 12345.6789 -> (1, 1); 0.0012 -> (-1, 12).
struct LeadingGroup {
  int32_t weight;
  int64_t group;
};
LeadingGroup leading_group(const ExactDecimal& value);

// Long division of a digit string by a non-zero divisor: the quotient has as
// many digits as the input (leading zeros included).
struct DigitQuotient {
  std::string digits;
  uint128 remainder;
};
DigitQuotient divide_digits(std::string_view digits, uint128 divisor);

// `digits` plus one in the last place when `increment` is set ("0999" ->
// "1000", "999" -> "1000"); unchanged otherwise.
std::string increment_digits(std::string digits, bool increment);

// The product and the rounded quotient as decimal texts. The quotient of a
// zero divisor, and of one beyond 128-bit range, is "0".
std::string multiply_decimal(const ExactDecimal& a, const ExactDecimal& b);
std::string divide_decimal(const ExactDecimal& a, const ExactDecimal& b);

// Evaluates "<anything>#x# <op> <operand>" with `value` in place of "#x#",
// where <op> is "*" or "/". Anything that cannot be evaluated gives "0".
std::string evaluate_formula(std::string_view formula, std::string_view value);

}  // namespace kestrano
