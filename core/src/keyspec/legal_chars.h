// The characters legal at a VIN position: the position rules of the check
// digit, so that a VIN built only from legal characters gets a real one.
#pragma once

#include <string>

namespace kestrano {

// True when `c` (a VIN_ALPHABET character) is legal at position `position`
// (1-17) for a WMI with that third character and car-like flag.
bool is_legal_at(int position, char c, char wmi_third, bool car_like);

// The VIN_ALPHABET characters legal at `position`, in alphabet order.
std::string legal_chars_at(int position, char wmi_third, bool car_like);

}  // namespace kestrano
