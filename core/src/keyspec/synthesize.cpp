/*
 * Builds one VIN in a fixed 17-byte array, with later steps overwriting earlier ones: defaults and
 * random draws first, then the WMI code, the model-year code, then the key's fixed slots. The key
 * therefore wins over everything before it. After that, any I, O or Q refuses the VIN, and the
 * check digit is computed over the bytes read as UTF-8 text. Random draws happen in a fixed order,
 * the twelve defaults and then the key's draws, so one seed always gives one VIN.
 */
#include "keyspec/synthesize.h"

#include <array>

#include "base/unicode.h"
#include "keyspec/key_part.h"
#include "vin/vin.h"

namespace kestrano {

namespace {

// Overwrites `count` positions from `first` (1-based) with the fixed slots.
void apply_slots(std::array<char, 17>& vin, const std::vector<KeySlot>& slots, size_t first,
                 size_t count) {
  for (size_t i = 0; i < slots.size() && i < count; ++i) {
    if (slots[i].fixed) vin[first - 1 + i] = slots[i].ch;
  }
}

// The bytes as UTF-8 text; invalid sequences become U+FFFD.
std::string as_text(const std::array<char, 17>& vin) {
  const std::string_view bytes(vin.data(), vin.size());
  return is_ascii(bytes) ? std::string(bytes) : utf8_lossy(bytes);
}

}  // namespace

std::optional<std::string> synthesize_vin(std::string_view wmi_code, std::string_view key,
                                          int32_t model_year, SplitMix64* rng) {
  std::array<char, 17> vin;
  vin.fill('A');

  if (rng != nullptr) {
    for (size_t p : {4, 5, 6, 7, 8, 11}) vin[p - 1] = VIN_ALPHABET[rng->below(VIN_ALPHABET.size())];
    for (size_t p = 12; p <= 17; ++p) vin[p - 1] = static_cast<char>('0' + rng->below(10));
  } else {
    for (size_t p = 12; p <= 17; ++p) vin[p - 1] = '1';
  }

  for (size_t i = 0; i < 3 && i < wmi_code.size(); ++i) vin[i] = wmi_code[i];
  if (wmi_code.size() == 6) {
    for (size_t i = 0; i < 3; ++i) vin[11 + i] = wmi_code[3 + i];
  }

  // The outer add-and-modulo keeps the index non-negative for years before the cycle start, where
  // % alone would be negative; 2040 and 2010 land on the same code.
  const int64_t cycle_index =
      ((static_cast<int64_t>(model_year) - MODEL_YEAR_CYCLE_START) % MODEL_YEAR_CYCLE +
       MODEL_YEAR_CYCLE) %
      MODEL_YEAR_CYCLE;
  vin[9] = MODEL_YEAR_CODES[static_cast<size_t>(cycle_index)];

  const size_t bar = key.find('|');
  // With no "|", substr(0, npos) is the whole key; only its first five slots are written.
  apply_slots(vin, parse_key_part(key.substr(0, bar), rng), 4, 5);
  if (bar != std::string_view::npos) {
    std::string_view second = key.substr(bar + 1);
    second = second.substr(0, second.find('|'));  // further parts are ignored
    apply_slots(vin, parse_key_part(second, rng), 10, 8);
  }

  for (char c : vin) {
    if (c == 'I' || c == 'O' || c == 'Q') return std::nullopt;
  }

  // Position 9 is zeroed so the sum ignores whatever was there. A non-ASCII byte lengthens the
  // text past 17 bytes, and a letter where a digit is required is forbidden; both leave '0'.
  vin[8] = '0';
  const std::string text = as_text(vin);
  const uint8_t third = text.size() >= 3 ? static_cast<uint8_t>(text[2]) : 0;
  const int32_t digit = check_digit(text.data(), text.size(), third, CHECK_CLASS_OTHER);
  vin[8] = (digit == CHECK_DIGIT_NONE || digit == CHECK_DIGIT_FORBIDDEN) ? '0'
                                                                         : static_cast<char>(digit);
  return as_text(vin);
}

}  // namespace kestrano
