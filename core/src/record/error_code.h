// The error codes of a decode: each is the number of a row of the archive's
// "errorcode" lookup table, which holds its text. A pass reports its codes as
// numbers, ascending and without repeats.
#pragma once

#include <cstdint>

namespace kestrano {

enum class ErrorCode : uint32_t {
  Clean = 0,                        // decoded clean, check digit correct
  CheckDigit = 1,                   // the check digit does not calculate
  CorrectedOnePosition = 2,         // corrected, error in one position
  CorrectedAssumingCheckDigit = 3,  // corrected in one position, check digit assumed right
  CorrectedMultipleMatches = 4,     // one position in error, several corrections
  ErrorsInFewPositions = 5,         // errors in a few positions
  IncompleteVin = 6,                // shorter than 17 characters, or a short WMI
  WmiNotRegistered = 7,             // no published WMI row
  NoDetailedData = 8,               // no element from a pattern
  Glider = 9,                       // glider body class (a warning)
  OffRoad = 10,                     // off-road body class (a warning)
  IncorrectModelYear = 11,          // the pass has no model year
  ModelYearMismatch = 12,           // the caller's year differs from the pass's (a warning)
  UnusedPositions = 14,             // characters no pattern gives information for
  InvalidCharacters = 400,          // characters not allowed at their position
};

// The number a code is reported as.
constexpr uint32_t code_number(ErrorCode code) { return static_cast<uint32_t>(code); }

}  // namespace kestrano
