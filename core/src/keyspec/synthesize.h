// Building one 17-character VIN from a WMI code, a pattern key and a model
// year, with or without a random source, and its check digit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/split_mix64.h"

namespace kestrano {

// Five free slots and no "|": a key that pins nothing.
inline constexpr std::string_view FREE_DESCRIPTOR_KEY = "*****";

// The VIN of a WMI code, a key and a model year:
//  - every position starts as "A"; with a random source positions 4-8 and 11
//    are drawn from VIN_ALPHABET and 12-17 are drawn digits (twelve draws, in
//    that order), without one 12-17 are "1";
//  - the code's first three bytes go to positions 1-3, and a six-byte code's
//    last three to positions 12-14;
//  - position 10 is the model year's code (the year taken modulo the 30-year
//    cycle);
//  - the key's first part overwrites positions 4-8 and its second part
//    positions 10-17 wherever a slot is fixed;
//  - the check digit (class 0) goes to position 9, "0" when none can be
//    computed.
// Returns none when an I, O or Q is left in the VIN.
std::optional<std::string> synthesize_vin(std::string_view wmi_code, std::string_view key,
                                          int32_t model_year, SplitMix64* rng);

}  // namespace kestrano
