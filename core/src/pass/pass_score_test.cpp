/*
 * Checks the penalty table and the ranking in score_beats. It sums the listed penalties, confirms
 * 0 for unlisted codes and for numbers that are no code, then checks each tie-breaking level with
 * a pair of scores. In each pair the worse score often leads on every later criterion, which
 * proves the earlier criterion decides alone.
 */
#include "pass/pass_score.h"

#include <gtest/gtest.h>

namespace kestrano {
namespace {

// Builds the score positionally in field order: kind, penalty, weight_sum, pattern_count,
// year_score.
PassScore score(PassKind kind, int32_t penalty, int32_t weight, int32_t patterns,
                std::optional<int32_t> year) {
  return PassScore{kind, penalty, weight, patterns, year};
}

TEST(PassScore, Penalties) {
  int32_t listed = 0;
  for (const auto& [code, penalty] : ERROR_CODE_PENALTIES) listed += penalty;
  EXPECT_EQ(listed, -5 - 100 - 100 - 200 - 300 - 10 - 10000 - 1000 - 20 - 20 - 30 - 40);
  for (ErrorCode code : {ErrorCode::Clean, ErrorCode::Glider, ErrorCode::OffRoad}) {
    EXPECT_EQ(error_code_penalty(code_number(code)), 0) << code_number(code);
  }
  // Numbers that are no code count 0 as well.
  for (uint32_t code : {13u, 399u}) EXPECT_EQ(error_code_penalty(code), 0) << code;
  EXPECT_EQ(error_code_penalty(code_number(ErrorCode::WmiNotRegistered)), -10000);
  EXPECT_EQ(error_code_penalty(code_number(ErrorCode::InvalidCharacters)), -40);
}

TEST(PassScore, Order) {
  using K = PassKind;
  struct Case {
    const char* label;
    PassScore better;
    PassScore worse;
  };
  // The caller's-year case uses 11980, which is 1980 plus the 10000 bonus, to beat 2010. The kind
  // cases expect CallerYear below DecodedYear below AlternateYear as enum values, since the lower
  // kind wins.
  const Case cases[] = {
      {"smaller penalty", score(K::AlternateYear, -5, 0, 0, {}),
       score(K::CallerYear, -20, 999, 9, 2020)},
      {"weights", score(K::AlternateYear, 0, 100, 0, {}), score(K::CallerYear, 0, 99, 9, 2020)},
      {"pattern count", score(K::AlternateYear, 0, 1, 3, {}), score(K::CallerYear, 0, 1, 2, 2020)},
      {"a year beats none", score(K::AlternateYear, 0, 1, 1, 1980),
       score(K::CallerYear, 0, 1, 1, {})},
      {"the later year", score(K::AlternateYear, 0, 1, 1, 2010),
       score(K::CallerYear, 0, 1, 1, 1980)},
      {"the caller's year bonus", score(K::AlternateYear, 0, 1, 1, 11980),
       score(K::DecodedYear, 0, 1, 1, 2010)},
      {"the lower kind", score(K::CallerYear, 0, 1, 1, 2010), score(K::DecodedYear, 0, 1, 1, 2010)},
      {"decoded before alternate", score(K::DecodedYear, 0, 1, 1, {}),
       score(K::AlternateYear, 0, 1, 1, {})},
  };
  for (const Case& c : cases) {
    // Both directions are checked, so a tie or a result that ignores argument order fails.
    EXPECT_TRUE(score_beats(c.better, c.worse)) << c.label;
    EXPECT_FALSE(score_beats(c.worse, c.better)) << c.label;
  }
}

}  // namespace
}  // namespace kestrano
