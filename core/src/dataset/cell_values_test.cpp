/*
 * Table tests for parse_int_cell and parse_decimal_cell map each text to an expected optional,
 * with nullopt for rejected input. They pin the signed 64-bit bounds and leading zeros, and they
 * check that spaces, hex and exponents are refused as integers. For decimals they cover overflow
 * to infinity, underflow to zero, the case-blind inf and infinity words, and the rejection of
 * partial words and of nan with a payload.
 */
#include "dataset/cell_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrano {
namespace {

TEST(ParseIntCell, SignAndDigitsOnly) {
  // clang-format off
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"6", 6}, {"+6", 6}, {"-12", -12}, {"007", 7},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
      {"2.0", std::nullopt}, {" 6", std::nullopt}, {"6 ", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"-", std::nullopt}, {"+-6", std::nullopt}, {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  // clang-format on
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_int_cell(text), expected) << text;
}

TEST(ParseDecimalCell, DecimalSyntaxAndTheInfNanWords) {
  const double inf = std::numeric_limits<double>::infinity();
  // clang-format off
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1.5e3", 1500.0}, {"1.5E+3", 1500.0}, {"2.4", 2.4}, {"+2", 2.0}, {"-0.5", -0.5},
      {".5", 0.5}, {"5.", 5.0}, {"1e-2", 0.01}, {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0},
      {"inf", inf}, {"-Infinity", -inf}, {"INF", inf},
      {"abc", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}, {"1e", std::nullopt},
      {"1e+", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1.2.3", std::nullopt},
      {"0x1p3", std::nullopt}, {"nan(1)", std::nullopt}, {"infinit", std::nullopt},
      {"1,5", std::nullopt}, {"--1", std::nullopt},
  };
  // clang-format on
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_decimal_cell(text), expected) << text;
  // NaN is checked apart because it never compares equal to itself, so EXPECT_EQ against a NaN
  // would fail.
  const auto nan = parse_decimal_cell("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
}  // namespace kestrano
