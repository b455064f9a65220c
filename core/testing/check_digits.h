// Helpers shared by the corpus generators' tests.
#pragma once

#include <string>

#include "vin/vin.h"

namespace kestrano::testing {

// `vin` with a "?" at position 9 replaced by its class-0 check digit (as
// synthesis writes it).
inline std::string with_check_digit(std::string vin) {
  if (vin.size() == 17 && vin[8] == '?') {
    vin[8] = '0';
    vin[8] = static_cast<char>(check_digit(vin, CHECK_CLASS_OTHER));
  }
  return vin;
}

}  // namespace kestrano::testing
