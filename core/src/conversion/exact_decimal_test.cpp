/*
 * Checks the exact decimal routines against fixed expected texts, first end to end through
 * evaluate_formula and then helper by helper. Expected quotients follow from the scale rule and
 * half-up rounding in divide_decimal. Changing DIVISION_MIN_DIGITS, DECIMAL_GROUP_DIGITS or
 * DIVISION_MAX_SCALE therefore changes many strings here. Case tables use EXPECT, so every
 * mismatch is reported with its inputs.
 */
#include "conversion/exact_decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrano {
namespace {

struct FormulaCase {
  std::string value;
  std::string formula;
  std::string result;
};

// Evaluates each case with the value substituted into the formula and compares the resulting text
// exactly, so trailing zeros matter.
void expect_formulas(std::initializer_list<FormulaCase> cases) {
  for (const FormulaCase& c : cases) {
    EXPECT_EQ(evaluate_formula(c.formula, c.value), c.result)
        << "value \"" << c.value << "\" formula \"" << c.formula << "\"";
  }
}

// Scale example for "1" / 1000: both leading groups have weight 0, and 1 <= 1000 adds one group,
// so p = 16 + 4 = 20 fraction digits. For "20" / 3, 20 > 3 adds nothing and p = 16. For the
// 20-digit dividend / 7, the weight is 4, so p = 16 - 16 = 0.
TEST(ExactDecimalTest, StoredConversionFormulas) {
  expect_formulas({
      {"2.0", "#x# / 0.016387064 ", "122.0474881894645679"},
      {"2.0", "#x# * 1000", "2000.0"},
      {"1998", "#x# / 1000.", "1.9980000000000000"},
      {"1998", "#x# / 16.387064 ", "121.9254407012751033"},
      {"1", "#x# / 1000.", "0.00100000000000000000"},
      {"0", "#x# / 1000.", "0.00000000000000000000"},
      {"-5", "#x# / 16.387064 ", "-0.30511872047366141976"},
      {"-0", "#x# * 1000", "0"},
      {"122", "#x# * 16.387064 ", "1999.221808"},
      {"  2.50 ", "#x# * 1000", "2500.00"},
      {"122", "#x# * 0.016387064 ", "1.999221808"},
      {"-2", "#x# * -3", "6"},
      {"2", "#x# / -3", "-0.66666666666666666667"},   // half up on the magnitude
      {"-0.0", "#x# / 7", "0.00000000000000000000"},  // no sign on a zero quotient
      {"+007.50", "#x# * 2", "15.00"},
      {".5", "#x# * 5.", "2.5"},
      {"1", "#x# / 3", "0.33333333333333333333"},
      {"20", "#x# / 3", "6.6666666666666667"},
      {"1", "#x# / 0.0000003", "3333333.333333333333"},
      {"12345678901234567890", "#x# / 7", "1763668414462081127"},  // 19 digits: scale 0
  });
}

// Every unparsable value, missing placeholder, unknown operator, bad operand or zero divisor must
// give the text "0", never an error.
TEST(ExactDecimalTest, FormulasThatCannotBeEvaluatedGiveZero) {
  expect_formulas({
      {"abc", "#x# * 1000", "0"},
      {"", "#x# * 1000", "0"},
      {"1.5.0", "#x# * 1000", "0"},
      {".", "#x# * 1000", "0"},
      {"-", "#x# * 1000", "0"},
      {"+.", "#x# * 1000", "0"},
      {"1 000", "#x# * 1000", "0"},
      {"\xD9\xA3", "#x# * 1000", "0"},  // a non-ASCII digit
      {"2", "x / 1000", "0"},           // no placeholder
      {"2", "#x#", "0"},                // nothing after it
      {"2", "#x#  \t ", "0"},
      {"2", "#x# + 1000", "0"},         // unknown operator
      {"2", "#x# \xC3\x97 1000", "0"},  // multiplication sign is not "*"
      {"2", "#x# / abc", "0"},
      {"2", "#x# /", "0"},
      {"2", "#x# / 0.000", "0"},  // division by zero
      {"2", "#x# / -0", "0"},
  });
  // Text before the placeholder is ignored; only the first "#x#" counts.
  expect_formulas({{"3", "ignored #x# * 2 #x#", "0"}, {"3", "ignored #x# * 2", "6"}});
  // White space after the placeholder includes the Unicode blanks.
  expect_formulas({{"3",
                    "#x#\xE3\x80\x80*\xC2\xA0"
                    "2\xE2\x80\x83",
                    "6"}});
}

// 576460752303423489 is 2^59 + 1, just past the 64-bit path of divide_digits. The 38-digit divisor
// ending in 609 is 2^123 + 1, which takes the repeated-addition path, as do the 38 nines and 2^128
// - 1. The 2^128 divisor fails to_uint128.
TEST(ExactDecimalTest, DivisorsNearThe128BitLimit) {
  expect_formulas({
      {"1", "#x# / 576460752303423489", "0.000000000000000001734723475976807091"},
      {"1", "#x# / 99999999999999999999999999999999999999",
       "0.00000000000000000000000000000000000001000000000000000000"},
      {"1", "#x# / 340282366920938463463374607431768211455",  // 2^128 - 1
       "0.00000000000000000000000000000000000000293873587705571877"},
      {"-7.5", "#x# / 10633823966279326983230456482242756609",
       "-0.00000000000000000000000000000000000070529661049337250478"},
      {"340282366920938463463374607431768211454", "#x# / 340282366920938463463374607431768211455",
       "1.00000000000000000000"},
      // A divisor past 128 bits is answered as an unevaluable formula.
      {"1", "#x# / 340282366920938463463374607431768211456", "0"},
  });
}

// The long fraction has scale 1101, so p clamps to 1000. Its last 101 digits are dropped: the
// first dropped digit is '0', the quotient is 0 with remainder 0, and no rounding happens.
TEST(ExactDecimalTest, ManyFractionDigitsKeepTheirScale) {
  // p never drops below the operands' scales and stops at DIVISION_MAX_SCALE.
  const std::string long_fraction = "0." + std::string(1100, '0') + "5";
  EXPECT_EQ(evaluate_formula("#x# / 1", "1.25"), "1.25000000000000000000");
  const std::string q = evaluate_formula("#x# / 2", long_fraction);
  EXPECT_EQ(q, "0." + std::string(1000, '0'));
  // Past the maximum scale the dividend's extra digits only round: 4.5e-1000
  // / 3 is 1.5e-1000, rounded half up to 2e-1000; 4.4e-1000 / 3 rounds down.
  const std::string tiny = "0." + std::string(999, '0');
  // The digit 4 stays and 5 is dropped: 4 / 3 gives 1 with r = 1, so d - r == r + 1 == 2 and
  // first_dropped is '5', which rounds up to 2.
  EXPECT_EQ(evaluate_formula("#x# / 3", tiny + "45"), tiny + "2");
  EXPECT_EQ(evaluate_formula("#x# / 3", tiny + "44"), tiny + "1");
  // Here the quotient digit is 0 with r = 1, and the dropped '5' lifts it to 1.
  EXPECT_EQ(evaluate_formula("#x# / 3", tiny + "15"), tiny + "1");
  // A product keeps scale 1101 + 0 with no clamp: the digits "10" at that scale.
  const std::string p = evaluate_formula("#x# * 2", long_fraction);
  EXPECT_EQ(p, "0." + std::string(1099, '0') + "10");
}

TEST(ExactDecimalTest, ParseDecimal) {
  struct Case {
    std::string text;
    std::string digits;
    size_t scale;
    bool negative;
  };
  // Leading zeros are kept in digits, a trailing point adds no scale, and "-0" keeps its sign
  // flag.
  const Case numbers[] = {
      {"007.50", "00750", 2, false},
      {"+007.50", "00750", 2, false},
      {".5", "5", 1, false},
      {"5.", "5", 0, false},
      {"-0", "0", 0, true},
      {" \t-12.345\n", "12345", 3, true},
      {"\xC2\xA0"
       "1\xE3\x80\x80",
       "1", 0, false},
  };
  for (const Case& c : numbers) {
    const auto d = parse_decimal(c.text);
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(d->digits, c.digits) << c.text;
    EXPECT_EQ(d->scale, c.scale) << c.text;
    EXPECT_EQ(d->negative, c.negative) << c.text;
  }
  // Rejected inputs: a bare sign or point, a second point, a doubled sign, an exponent, hex, a
  // comma, and non-ASCII digit bytes.
  for (const char* text : {"", "   ", "+", "-", ".", "-.", "1.2.3", "1e5", "--1", "+-1", "0x10",
                           "1,5", "\xEF\xBC\x91"}) {
    EXPECT_FALSE(parse_decimal(text).has_value()) << text;
  }
}

// Leading zeros are stripped before padding ("00750", 2 -> "750" -> "7.50"); an empty string reads
// as zero.
TEST(ExactDecimalTest, FormatDecimal) {
  const std::tuple<std::string, size_t, std::string> cases[] = {
      {"20000", 1, "2000.0"}, {"0", 2, "0.00"},    {"5", 3, "0.005"},   {"000", 0, "0"},
      {"00750", 2, "7.50"},   {"123", 3, "0.123"}, {"1230", 0, "1230"}, {"", 2, "0.00"},
  };
  for (const auto& [digits, scale, text] : cases) EXPECT_EQ(format_decimal(digits, scale), text);
}

// The 20-digit square checks carry propagation across a 40-digit result.
TEST(ExactDecimalTest, MultiplyDigits) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"000", "123", "0"},
      {"20", "1000", "20000"},
      {"0122", "16387064", "1999221808"},
      {"99999999999999999999", "99999999999999999999", "9999999999999999999800000000000000000001"},
  };
  for (const auto& [a, b, product] : cases) {
    EXPECT_EQ(multiply_digits({a, 0, false}, {b, 0, false}), product) << a << " * " << b;
  }
}

// Trace for 0.001 (digits "0001", scale 3): e = 1 - 3 - 1 = -3, e & 3 = 1 takes two digits padded
// with a zero giving 10, and the arithmetic shift -3 >> 2 gives weight -1.
TEST(ExactDecimalTest, LeadingGroup) {
  const std::tuple<std::string, size_t, int32_t, int64_t> cases[] = {
      {"12345", 2, 0, 123},        // 123.45
      {"123456789", 4, 1, 1},      // 12345.6789
      {"00012", 4, -1, 12},        // 0.0012
      {"0001", 3, -1, 10},         // 0.001
      {"1000", 0, 0, 1000},        // 1000
      {"000", 1, 0, 0},            // zero
      {"0016387064", 9, -1, 163},  // 0.016387064
      {"16387064", 6, 0, 16},      // 16.387064
      {"1", 8, -2, 1},             // 0.00000001
      {"1", 7, -2, 10},            // 0.0000001
  };
  for (const auto& [digits, scale, weight, group] : cases) {
    const LeadingGroup g = leading_group({digits, scale, false});
    EXPECT_EQ(g.weight, weight) << digits << " scale " << scale;
    EXPECT_EQ(g.group, group) << digits << " scale " << scale;
  }
}

TEST(ExactDecimalTest, DivideAndIncrementDigits) {
  // The quotient keeps all seven input digits, including leading zeros: 20000 / 16387 = 1
  // remainder 3613.
  const DigitQuotient q = divide_digits("0020000", 16387);
  EXPECT_EQ(q.digits, "0000001");
  EXPECT_EQ(q.remainder, 20000u - 16387u);
  // The largest divisor takes the repeated-addition path; a single digit stays as the remainder.
  const DigitQuotient big = divide_digits("9", ~uint128{0});
  EXPECT_EQ(big.digits, "0");
  EXPECT_TRUE(big.remainder == 9);

  // An empty string plus one becomes "1", because the loop does nothing and a leading '1' is
  // inserted.
  const std::tuple<std::string, bool, std::string> cases[] = {
      {"0999", true, "1000"}, {"999", true, "1000"}, {"129", true, "130"},
      {"129", false, "129"},  {"", true, "1"},
  };
  for (const auto& [digits, flag, out] : cases) EXPECT_EQ(increment_digits(digits, flag), out);
}

}  // namespace
}  // namespace kestrano
