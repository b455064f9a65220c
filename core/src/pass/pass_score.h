// Scoring and choosing among the passes of one decode: the penalty of the
// error codes, the weights of the elements found, the number of pattern
// values and the Model Year value, then the pass kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "db/db.h"
#include "record/error_code.h"
#include "record/pass_result.h"

namespace kestrano {

struct PassScore {
  PassKind kind = PassKind::DecodedYear;
  int32_t penalty = 0;
  int32_t weight_sum = 0;
  int32_t pattern_count = 0;
  std::optional<int32_t> year_score;

  friend bool operator==(const PassScore&, const PassScore&) = default;
};

// The penalty of each error code; every code not listed counts 0.
inline constexpr std::array<std::pair<ErrorCode, int32_t>, 12> ERROR_CODE_PENALTIES = {{
    {ErrorCode::CheckDigit, -5},
    {ErrorCode::CorrectedOnePosition, -100},
    {ErrorCode::CorrectedAssumingCheckDigit, -100},
    {ErrorCode::CorrectedMultipleMatches, -200},
    {ErrorCode::ErrorsInFewPositions, -300},
    {ErrorCode::IncompleteVin, -10},
    {ErrorCode::WmiNotRegistered, -10000},
    {ErrorCode::NoDetailedData, -1000},
    {ErrorCode::IncorrectModelYear, -20},
    {ErrorCode::ModelYearMismatch, -20},
    {ErrorCode::UnusedPositions, -30},
    {ErrorCode::InvalidCharacters, -40},
}};

// The penalty of a reported code number (any number: 0 when not listed).
int32_t error_code_penalty(uint32_t code);

PassScore score_pass(const Db& db, const PassResult& pass, std::optional<int32_t> caller_year);

// True when score a ranks above score b: greater penalty, weight sum, pattern
// count, then a present and greater year score, and last the lower kind.
bool score_beats(const PassScore& a, const PassScore& b);

}  // namespace kestrano
