// VIN basics shared by the decoder and the corpus generators: the VIN
// alphabet, model-year codes, check-digit tables, normalisation of a caller's
// VIN text, the WMI, the descriptor, the VIN key, the car-like rule and the
// check digit.
//
// Positions in comments are 1-based VIN positions (9 is the check digit, 10
// the model-year code). After normalisation a VIN is pure ASCII, so byte and
// character positions agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/archive.h"

namespace kestrano {

// The letters without I, O and Q, then the digits.
inline constexpr std::string_view VIN_ALPHABET = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789";

// Position-10 codes; index i stands for 2010 + i, and for 1980 + i in the
// previous 30-year cycle. U, Z and 0 are not codes.
inline constexpr std::string_view MODEL_YEAR_CODES = "ABCDEFGHJKLMNPRSTVWXY123456789";
inline constexpr int32_t MODEL_YEAR_CYCLE_START = 2010;
inline constexpr int32_t MODEL_YEAR_CYCLE = 30;

// Weights of positions 1-17; the check digit itself weighs 0.
inline constexpr std::array<int32_t, 17> CHECK_DIGIT_WEIGHTS = {8, 7, 6, 5, 4, 3, 2, 10, 0,
                                                                9, 8, 7, 6, 5, 4, 3, 2};

// Check-digit value of each letter, indexed from A. I, O and Q have no value
// (VIN_LETTER_MASK decides whether a letter has one at all).
inline constexpr std::array<int32_t, 26> VIN_TRANSLITERATION = {1, 2, 3, 4, 5, 6, 7, 8, 0,
                                                                1, 2, 3, 4, 5, 0, 7, 0, 9,
                                                                2, 3, 4, 5, 6, 7, 8, 9};
inline constexpr uint32_t VIN_LETTER_MASK = 0x3FEBEFF;  // A-H, J-N, P, R-Z

// Vehicle-class bytes of check_digit: odd values (and 2, used when testing
// correction candidates) apply the passenger-car rule at position 13.
inline constexpr uint8_t CHECK_CLASS_OTHER = 0;
inline constexpr uint8_t CHECK_CLASS_CAR_LIKE = 1;
inline constexpr uint8_t CHECK_CLASS_CANDIDATE = 2;

// check_digit's answer when a character is not allowed at its position.
inline constexpr int32_t CHECK_DIGIT_FORBIDDEN = '?';
// check_digit's answer when the text is not 17 bytes long.
inline constexpr int32_t CHECK_DIGIT_NONE = -1;

// True for a character of VIN_ALPHABET (upper case only).
constexpr bool is_vin_char(char c) {
  if (c >= '0' && c <= '9') return true;
  return c >= 'A' && c <= 'Z' && ((VIN_LETTER_MASK >> (c - 'A')) & 1u) != 0;
}

// Index of `c` in MODEL_YEAR_CODES, or -1.
constexpr int model_year_code_index(char c) {
  const size_t i = MODEL_YEAR_CODES.find(c);
  return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

// The year a position-10 code stands for in the 2010-2039 cycle, or none.
constexpr std::optional<int32_t> model_year_of_code(char c) {
  const int i = model_year_code_index(c);
  if (i < 0) return std::nullopt;
  return MODEL_YEAR_CYCLE_START + i;
}

// The caller's VIN text trimmed of ASCII white space with a-z upper-cased;
// each non-ASCII character (or invalid UTF-8 sequence) becomes one "&" before
// trimming. Inner spaces, punctuation and extra length are kept.
std::string normalize_vin(std::string_view input);

// The WMI: the first 3 bytes, followed by positions 12-14 when the third byte
// is "9" and the VIN has at least 14 bytes; a VIN of 3 bytes or less whole.
std::string wmi_of(std::string_view vin);

// The descriptor: positions 1-11 (1-14 when the third byte is "9") of the
// VIN padded with "*" to 17 bytes, with position 9 masked as "*".
std::string descriptor_of(std::string_view vin);

// The VIN key matched against pattern keys: positions 4-8, then "|" and
// positions 10-17 when the VIN reaches position 10. Empty for 3 bytes or less.
std::string vin_key_of(std::string_view vin);

// Passenger car (2), MPV (7), or truck (3) of truck type 1.
bool is_car_like(const WmiRow& row);

// The check digit of a 17-byte VIN: '0'-'9' or 'X'; CHECK_DIGIT_FORBIDDEN when
// a character is not allowed at its position; CHECK_DIGIT_NONE when `len` is
// not 17. `third` (the VIN's third byte, 0 when there is none) decides the
// digit rules of positions 13 and 14. Allocates nothing.
int32_t check_digit(const char* bytes, size_t len, uint8_t third, uint8_t vehicle_class);

inline int32_t check_digit(std::string_view vin, uint8_t vehicle_class) {
  const uint8_t third = vin.size() >= 3 ? static_cast<uint8_t>(vin[2]) : 0;
  return check_digit(vin.data(), vin.size(), third, vehicle_class);
}

}  // namespace kestrano
