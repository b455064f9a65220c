// VIN normalisation, WMI, descriptor, key and check digit (see vin.h).
#include "vin/vin.h"

#include <algorithm>

#include "base/unicode.h"

namespace kestrano {
namespace {

// Per-byte facts for the check digit: the value of a VIN character (-1 for
// any other byte) and whether the byte is a digit or a model-year code.
struct CharTable {
  // Holds -1 for any byte outside VIN_ALPHABET.
  int8_t value[256];
  bool digit[256];
  bool year_code[256];
};

constexpr CharTable make_char_table() {
  CharTable t{};
  for (int b = 0; b < 256; ++b) {
    t.value[b] = -1;
    t.digit[b] = false;
    t.year_code[b] = false;
  }
  for (char c : VIN_ALPHABET) {
    const auto b = static_cast<uint8_t>(c);
    // Digits weigh their own value; letters take VIN_TRANSLITERATION from 'A', so 'J' (index 9)
    // weighs 1.
    t.value[b] = static_cast<int8_t>(c <= '9' ? c - '0' : VIN_TRANSLITERATION[c - 'A']);
    t.digit[b] = c <= '9';
  }
  for (char c : MODEL_YEAR_CODES) t.year_code[static_cast<uint8_t>(c)] = true;
  return t;
}

// Built at compile time, so check_digit only reads the tables.
constexpr CharTable CHARS = make_char_table();

// `s` without leading and trailing ASCII white space.
std::string_view trim_ascii_white_space(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && is_ascii_white_space(s[begin])) ++begin;
  while (end > begin && is_ascii_white_space(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// Bytes cut out of a VIN, read back as UTF-8.
std::string as_text(std::string bytes) { return is_ascii(bytes) ? bytes : utf8_lossy(bytes); }

}  // namespace

std::string normalize_vin(std::string_view input) {
  // Pure ASCII input skips the mapping pass and is only trimmed and upper-cased.
  if (is_ascii(input)) {
    std::string out(trim_ascii_white_space(input));
    ascii_upper_in_place(out);
    return out;
  }
  std::string mapped;
  mapped.reserve(input.size());
  for (size_t pos = 0; pos < input.size();) {
    const auto b = static_cast<uint8_t>(input[pos]);
    if (b < 0x80) {
      mapped.push_back(static_cast<char>(b));
      ++pos;
    } else {
      mapped.push_back('&');
      // The whole sequence is skipped at once, so each non-ASCII character yields a single "&".
      pos += decode_utf8_at(input, pos).length;
    }
  }
  const std::string_view kept = trim_ascii_white_space(mapped);
  const size_t begin = static_cast<size_t>(kept.data() - mapped.data());
  // The tail is cut before the head so that `begin` stays valid, as in the trim of format_stage.
  mapped.erase(begin + kept.size());
  mapped.erase(0, begin);
  ascii_upper_in_place(mapped);
  return mapped;
}

std::string wmi_of(std::string_view vin) {
  if (vin.size() <= 3) return as_text(std::string(vin));
  std::string bytes(vin.substr(0, 3));
  // A third byte "9" with at least 14 bytes adds positions 12-14, giving a six-byte WMI.
  if (vin.size() >= 14 && vin[2] == '9') bytes.append(vin.substr(11, 3));
  return as_text(std::move(bytes));
}

std::string descriptor_of(std::string_view vin) {
  const size_t kept = vin.size() >= 3 && vin[2] == '9' ? 14 : 11;
  std::string bytes(vin.substr(0, std::min<size_t>(vin.size(), kept)));
  // Pads only to 11 or 14 bytes. For example, "ABCDE" becomes "ABCDE******"; `bytes[8]` always
  // exists after this.
  bytes.resize(kept, '*');
  bytes[8] = '*';
  std::string text = as_text(std::move(bytes));
  ascii_upper_in_place(text);
  return text;
}

std::string vin_key_of(std::string_view vin) {
  const size_t n = vin.size();
  if (n <= 3) return {};
  // A VIN of 4-9 bytes gives positions 4 up to at most 8 with no "|". For example, 6 bytes give
  // positions 4-6.
  if (n <= 9) return std::string(vin.substr(3, std::min<size_t>(n, 8) - 3));
  std::string key;
  key.reserve(14);
  key.append(vin.substr(3, 5));
  key.push_back('|');
  // Bytes past position 17 are left out, so a full key is 5 + 1 + 8 = 14 bytes, as reserved.
  key.append(vin.substr(9, std::min<size_t>(n, 17) - 9));
  return key;
}

bool is_car_like(const WmiRow& row) {
  return row.vehicle_type_id == 2 || row.vehicle_type_id == 7 ||
         (row.vehicle_type_id == 3 && row.truck_type_id == 1);
}

int32_t check_digit(const char* bytes, size_t len, uint8_t third, uint8_t vehicle_class) {
  if (len != 17) return CHECK_DIGIT_NONE;
  // An odd class or CHECK_CLASS_CANDIDATE applies the car rule at position 13.
  const bool car_like = (vehicle_class & 1u) != 0 || vehicle_class == CHECK_CLASS_CANDIDATE;
  const bool six_char_wmi = third == '9';
  int32_t sum = 0;
  for (size_t i = 0; i < 17; ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    const int32_t value = CHARS.value[b];
    bool allowed;
    switch (i + 1) {
      case 10: allowed = CHARS.year_code[b]; break;
      case 13: allowed = car_like && !six_char_wmi ? CHARS.digit[b] : value >= 0; break;
      case 14: allowed = !six_char_wmi ? CHARS.digit[b] : value >= 0; break;
      case 15:
      case 16:
      case 17: allowed = CHARS.digit[b]; break;
      default: allowed = value >= 0; break;
    }
    // The first forbidden character ends the sum, so later positions are never checked.
    if (!allowed) return CHECK_DIGIT_FORBIDDEN;
    sum += value * CHECK_DIGIT_WEIGHTS[i];
  }
  const int32_t r = sum % 11;
  // A remainder of 10 is written as 'X'. For example, a sum of 142 gives 142 % 11 = 10, so 'X',
  // and a sum of 100 gives '1'.
  return r == 10 ? 'X' : '0' + r;
}

}  // namespace kestrano
