// Exact decimal arithmetic on digit strings (see exact_decimal.h).
#include "conversion/exact_decimal.h"

#include <algorithm>
#include <vector>

#include "base/unicode.h"

namespace kestrano {
namespace {

constexpr uint128 U128_MAX = ~uint128{0};

std::string_view strip_leading_zeros(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

bool has_nonzero_digit(std::string_view text) {
  return text.find_first_of("123456789") != std::string_view::npos;
}

// "-" before a non-zero result when exactly one operand is negative.
std::string with_sign(std::string text, const ExactDecimal& a, const ExactDecimal& b) {
  if (a.negative != b.negative && has_nonzero_digit(text)) text.insert(text.begin(), '-');
  return text;
}

// The digit string as an unsigned 128-bit integer; none when it does not fit.
std::optional<uint128> to_uint128(std::string_view digits) {
  uint128 v = 0;
  for (char c : digits) {
    const auto digit = static_cast<unsigned>(c - '0');
    if (v > (U128_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

}  // namespace

std::optional<ExactDecimal> parse_decimal(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  ExactDecimal out;
  size_t i = 0;
  if (text[0] == '+') {
    i = 1;
  } else if (text[0] == '-') {
    i = 1;
    out.negative = true;
  }
  out.digits.reserve(text.size() - i);
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (is_ascii_digit(c)) {
      out.digits.push_back(c);
      if (seen_point) ++out.scale;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      return std::nullopt;
    }
  }
  if (out.digits.empty()) return std::nullopt;
  return out;
}

std::string format_decimal(std::string_view digits, size_t scale) {
  std::string_view stripped = strip_leading_zeros(digits);
  if (stripped.empty()) stripped = "0";
  if (scale == 0) return std::string(stripped);
  std::string padded;
  if (stripped.size() <= scale) padded.assign(scale + 1 - stripped.size(), '0');
  padded.append(stripped);
  const size_t int_len = padded.size() - scale;
  std::string out;
  out.reserve(padded.size() + 1);
  out.append(padded, 0, int_len);
  out.push_back('.');
  out.append(padded, int_len, scale);
  return out;
}

std::string multiply_digits(const ExactDecimal& a, const ExactDecimal& b) {
  const std::string_view x = strip_leading_zeros(a.digits);
  const std::string_view y = strip_leading_zeros(b.digits);
  if (x.empty() || y.empty()) return "0";
  // Little-endian digit arrays; each slot sums at most min(|x|, |y|) products
  // of two digits, far from the 64-bit limit.
  std::vector<uint64_t> acc(x.size() + y.size(), 0);
  for (size_t i = 0; i < x.size(); ++i) {
    const uint64_t dx = static_cast<uint64_t>(x[x.size() - 1 - i] - '0');
    if (dx == 0) continue;
    for (size_t j = 0; j < y.size(); ++j) {
      acc[i + j] += dx * static_cast<uint64_t>(y[y.size() - 1 - j] - '0');
    }
  }
  uint64_t carry = 0;
  for (uint64_t& slot : acc) {
    const uint64_t v = slot + carry;
    slot = v % 10;
    carry = v / 10;
  }
  std::string out;
  out.reserve(acc.size());
  size_t top = acc.size();
  while (top > 1 && acc[top - 1] == 0) --top;
  for (size_t i = top; i > 0; --i) out.push_back(static_cast<char>('0' + acc[i - 1]));
  return out;
}

LeadingGroup leading_group(const ExactDecimal& value) {
  const size_t first = value.digits.find_first_not_of('0');
  if (first == std::string::npos) return {0, 0};
  const std::string_view significant = std::string_view(value.digits).substr(first);
  const int64_t e = static_cast<int64_t>(significant.size()) - static_cast<int64_t>(value.scale) -
                    1;
  const size_t take = static_cast<size_t>(e & 3) + 1;
  int64_t group = 0;
  for (size_t i = 0; i < take; ++i) {
    group = group * 10 + (i < significant.size() ? significant[i] - '0' : 0);
  }
  return {static_cast<int32_t>(e >> 2), group};
}

DigitQuotient divide_digits(std::string_view digits, uint128 divisor) {
  DigitQuotient out{std::string(digits.size(), '0'), 0};
  if (divisor == 0) return out;  // callers answer a zero divisor before this
  if (divisor <= (uint64_t{1} << 59)) {
    // rem < divisor, so rem * 10 + 9 stays below 2^64.
    const auto d = static_cast<uint64_t>(divisor);
    uint64_t rem = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
      rem = rem * 10 + static_cast<uint64_t>(digits[i] - '0');
      const uint64_t q = rem / d;
      out.digits[i] = static_cast<char>('0' + q);
      rem -= q * d;
    }
    out.remainder = rem;
  } else if (divisor <= (uint128{1} << 123)) {
    uint128 rem = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
      rem = rem * 10 + static_cast<unsigned>(digits[i] - '0');
      const uint128 q = rem / divisor;
      out.digits[i] = static_cast<char>('0' + static_cast<unsigned>(q));
      rem -= q * divisor;
    }
    out.remainder = rem;
  } else {
    // rem * 10 + digit may pass 2^128 here: build it by repeated addition,
    // taking the divisor off whenever the running value reaches it.
    uint128 rem = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
      unsigned q = 0;
      uint128 acc = static_cast<unsigned>(digits[i] - '0');  // below the divisor
      for (int k = 0; k < 10; ++k) {
        if (acc >= divisor - rem) {
          acc -= divisor - rem;
          ++q;
        } else {
          acc += rem;
        }
      }
      out.digits[i] = static_cast<char>('0' + q);
      rem = acc;
    }
    out.remainder = rem;
  }
  return out;
}

std::string increment_digits(std::string digits, bool increment) {
  if (!increment) return digits;
  for (size_t i = digits.size(); i > 0; --i) {
    char& c = digits[i - 1];
    if (c != '9') {
      ++c;
      return digits;
    }
    c = '0';
  }
  digits.insert(digits.begin(), '1');
  return digits;
}

std::string multiply_decimal(const ExactDecimal& a, const ExactDecimal& b) {
  return with_sign(format_decimal(multiply_digits(a, b), a.scale + b.scale), a, b);
}

std::string divide_decimal(const ExactDecimal& a, const ExactDecimal& b) {
  const std::string_view divisor_digits = strip_leading_zeros(b.digits);
  if (divisor_digits.empty()) return "0";

  // Result scale: enough fraction digits for DIVISION_MIN_DIGITS significant
  // digits, never fewer than either operand has, at most DIVISION_MAX_SCALE.
  const LeadingGroup ga = leading_group(a);
  const LeadingGroup gb = leading_group(b);
  const int64_t scale_a = static_cast<int64_t>(a.scale);
  const int64_t scale_b = static_cast<int64_t>(b.scale);
  int64_t p = DIVISION_MIN_DIGITS +
              int64_t{DECIMAL_GROUP_DIGITS} *
                  (int64_t{gb.weight} - ga.weight + (ga.group <= gb.group ? 1 : 0));
  p = std::max({p, scale_a, scale_b});
  p = std::clamp<int64_t>(p, 0, DIVISION_MAX_SCALE);

  // A divisor beyond 128 bits cannot come from a stored formula; such a
  // quotient is answered like any formula that cannot be evaluated.
  const std::optional<uint128> d = to_uint128(divisor_digits);
  if (!d) return "0";

  // Shift so that the integer quotient carries p fraction digits: append k
  // zeros to the dividend, or, when k < 0, divide by d * 10^-k. The latter is
  // done without forming d * 10^-k (it may pass 128 bits): the quotient is
  // that of the dividend without its last m = -k digits, and the dropped
  // digits only matter for rounding when 2r + 1 == d.
  const int64_t k = p - scale_a + scale_b;
  std::string dividend = a.digits;
  char first_dropped = '0';
  if (k >= 0) {
    dividend.append(static_cast<size_t>(k), '0');
  } else {
    const auto m = static_cast<size_t>(-k);
    if (m < dividend.size()) {
      first_dropped = dividend[dividend.size() - m];
      dividend.resize(dividend.size() - m);
    } else {
      if (m == dividend.size()) first_dropped = dividend[0];
      dividend.assign(1, '0');
    }
  }

  DigitQuotient q = divide_digits(dividend, *d);
  // Round half up on the magnitude: 2r >= d (written without overflow), or
  // 2r + 1 == d with dropped digits of at least one half.
  const uint128 r = q.remainder;
  const bool round_up = r >= *d - r || (*d - r == r + 1 && first_dropped >= '5');
  std::string rounded = increment_digits(std::move(q.digits), round_up);
  return with_sign(format_decimal(rounded, static_cast<size_t>(p)), a, b);
}

std::string evaluate_formula(std::string_view formula, std::string_view value) {
  const size_t at = formula.find(FORMULA_PLACEHOLDER);
  if (at == std::string_view::npos) return "0";
  const std::string_view rest =
      trim_start_white_space(formula.substr(at + FORMULA_PLACEHOLDER.size()));
  if (rest.empty()) return "0";
  const Utf8Step op = decode_utf8_at(rest, 0);
  const std::string_view operand = trim_white_space(rest.substr(op.length));

  const std::optional<ExactDecimal> a = parse_decimal(value);
  const std::optional<ExactDecimal> b = parse_decimal(operand);
  if (!a || !b) return "0";
  if (op.code_point == '*') return multiply_decimal(*a, *b);
  if (op.code_point == '/') return divide_decimal(*a, *b);
  return "0";
}

}  // namespace kestrano
