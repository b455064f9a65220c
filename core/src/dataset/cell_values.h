// Parsing element value texts into the cells of Int and Decimal output
// columns. A text that does not parse gives no value (a null cell).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrano {

// An optional sign and one or more ASCII digits, nothing else, inside the
// signed 64-bit range.
std::optional<int64_t> parse_int_cell(std::string_view text);

// Decimal float syntax: an optional sign, then digits with at most one
// decimal point (at least one digit) and an optional exponent (e or E, an
// optional sign, digits); or after the sign one of inf, infinity, nan in any
// case. No spaces. The nearest double (overflow gives an infinity, underflow
// zero).
std::optional<double> parse_decimal_cell(std::string_view text);

}  // namespace kestrano
