// What one decode pass returns (PassResult) and which model-year hypothesis
// it ran under (PassKind).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/pass_element.h"

namespace kestrano {

enum class PassKind : int32_t { CallerYear = 2, DecodedYear = 3, AlternateYear = 4 };

struct PassResult {
  std::vector<PassElement> elements;
  std::vector<uint32_t> error_codes;  // ascending, no repeats
  std::string suggested_vin;
  std::optional<int32_t> model_year;
  PassKind kind = PassKind::DecodedYear;
  bool check_digit_valid = false;
};

}  // namespace kestrano
