// From which position a VIN must hold digits, and which check-digit class the
// verdict uses, for car-like WMIs, other WMIs, unknown WMIs and VINs whose
// third character is "9".
#include <gtest/gtest.h>

#include <string>

#include "pass/run_decode_pass.h"
#include "record/element_ids.h"
#include "testing/archive_rows.h"
#include "testing/decode_pass.h"
#include "testing/fixture.h"
#include "vin/vin.h"

namespace kestrano {
namespace {

namespace ta = test_archive;

constexpr int64_t NOW = 1700000000000000;

// Car-like: "1CA" (passenger car), "3TT" (truck of truck type 1), "4MP"
// (MPV). Not car-like: "2NM" (truck of truck type 2). "5ZZ" has no row.
std::string wmis_sql() {
  return ta::standard_elements() + ta::wmi(1, "1CA", 5, 2) + ta::wmi(2, "2NM", 5, 3, "2") +
         ta::wmi(3, "3TT", 5, 3, "1") + ta::wmi(4, "4MP", 5, 7);
}

struct Outcome {
  std::string additional;  // the Additional Error Text
  bool check_digit_valid;
};

Outcome verdict_of(const Db& db, std::string vin, uint8_t check_class) {
  vin[8] = '0';
  const int32_t digit = check_digit(vin, check_class);
  if (digit != CHECK_DIGIT_FORBIDDEN) vin[8] = static_cast<char>(digit);
  const PassResult r =
      testing::run_pass_of_vin(db, {.vin = vin, .now_micros = NOW, .year = PassYear{true, 2010}});
  for (const PassElement& e : r.elements) {
    if (e.element_id == ELEMENT_ADDITIONAL_ERROR_TEXT && e.source == source::CORRECTIONS) {
      return {std::string(e.value.view()), r.check_digit_valid};
    }
  }
  ADD_FAILURE() << "no Additional Error Text for " << vin;
  return {};
}

TEST(PositionRules, DigitsFromAndCheckDigitClass) {
  const auto archive = testing::fixture_from_sql(wmis_sql());
  const Db& db = **archive;
  struct Case {
    const char* vin;      // position 9 becomes the check digit of `check_class`, or "0"
    uint8_t check_class;  // the class the verdict must use for a valid digit
    const char* additional;
  };
  const Case cases[] = {
      // Car-like WMIs: digits from position 13 on, class 1.
      {"1CAAAAAA?AAA13456", CHECK_CLASS_CAR_LIKE, ""},
      {"1CAAAAAA?AAAB3456", CHECK_CLASS_OTHER, "Invalid character(s): 13:B."},
      {"3TTAAAAA?AAAB3456", CHECK_CLASS_OTHER, "Invalid character(s): 13:B."},
      {"4MPAAAAA?AAAB3456", CHECK_CLASS_OTHER, "Invalid character(s): 13:B."},
      // Other and unknown WMIs: digits from position 14 on, class 0, so a
      // letter at 13 is valid and the check digit counts it.
      {"2NMAAAAA?AAAB3456", CHECK_CLASS_OTHER, ""},
      {"2NMAAAAA?AAA1B456", CHECK_CLASS_OTHER, "Invalid character(s): 14:B."},
      {"5ZZAAAAA?AAAB3456", CHECK_CLASS_OTHER, ""},
      {"5ZZAAAAA?AAA1B456", CHECK_CLASS_OTHER, "Invalid character(s): 14:B."},
      // Third character "9": digits from 15 on, class 0, whatever the WMI.
      {"1C9AAAAA?AAAAB456", CHECK_CLASS_OTHER, ""},
      {"1C9AAAAA?AAAABC56", CHECK_CLASS_OTHER, "Invalid character(s): 15:C."},
  };
  for (const Case& c : cases) {
    const Outcome got = verdict_of(db, c.vin, c.check_class);
    EXPECT_EQ(got.additional, c.additional) << c.vin;
    // A VIN without invalid characters has a valid check digit exactly when
    // the verdict computed it with the same class.
    if (std::string(c.additional).empty()) {
      EXPECT_TRUE(got.check_digit_valid) << c.vin;
    }
  }
}

}  // namespace
}  // namespace kestrano
