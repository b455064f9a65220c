/*
 * Decides which VIN_ALPHABET characters each VIN position accepts: is_legal_at holds the
 * per-position rules and legal_chars_at filters the alphabet through them, in alphabet order.
 */
#include "keyspec/legal_chars.h"

#include "base/unicode.h"
#include "vin/vin.h"

namespace kestrano {

bool is_legal_at(int position, char c, char wmi_third, bool car_like) {
  const bool six_char_wmi = wmi_third == '9';
  switch (position) {
    case 10: return model_year_code_index(c) >= 0;
    // A digit is required here only for a car-like WMI whose third character is not '9'.
    case 13: return six_char_wmi || !car_like || is_ascii_digit(c);
    case 14: return six_char_wmi || is_ascii_digit(c);
    case 15:
    case 16:
    case 17: return is_ascii_digit(c);
    default: return true;
  }
}

std::string legal_chars_at(int position, char wmi_third, bool car_like) {
  std::string out;
  for (char c : VIN_ALPHABET) {
    if (is_legal_at(position, c, wmi_third, car_like)) out.push_back(c);
  }
  return out;
}

}  // namespace kestrano
