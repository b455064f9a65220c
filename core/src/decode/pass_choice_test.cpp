// Which passes decode_vin runs when the caller's year meets the alternate
// year, or when position 10 reads no year at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decode/decode_vin.h"
#include "record/error_code.h"
#include "testing/archive_rows.h"
#include "testing/fixture.h"
#include "vin/vin.h"

namespace kestrano {
namespace {

namespace ta = test_archive;

constexpr int64_t NOW = 1700000000000000;
constexpr int32_t YEAR = 2026;

// "TWN" is a truck of truck type 2 (not car-like): position 10 "A" reads
// 2010 with the alternate 1980. Its schemas give the same Body Class for
// 2010-2019 and for 1980-1989.
std::shared_ptr<testing::Archive> twin_archive() {
  return testing::fixture_from_sql(
      ta::standard_elements() + ta::wmi(1, "TWN", 5, 3, "2") + ta::link(1, 1, 30, 2010, 2019) +
      ta::link(2, 1, 31, 1980, 1989) + ta::schema(30) + ta::schema(31) +
      ta::pattern(1, 30, "ABCD", 5, "13") + ta::pattern(2, 31, "ABCD", 5, "13") +
      ta::lookup("BodyStyle", 13, "Sedan/Saloon") + ta::lookup("Manufacturer", 5, "MAKER"));
}

std::string with_check_digit(std::string vin) {
  vin[8] = '0';
  vin[8] = static_cast<char>(check_digit(vin, CHECK_CLASS_OTHER));
  return vin;
}

TEST(PassChoice, PassesForTheCallerYear) {
  const auto archive = twin_archive();
  struct Case {
    const char* label;
    std::string vin;
    std::optional<int32_t> caller;
    std::optional<int32_t> model_year;
    bool has_8;
    bool has_12;
  };
  const Case cases[] = {
      // Equal to the alternate year: no caller pass; the decoded-year pass
      // carries code 12, the alternate-year pass does not, and wins.
      {"caller year = alternate year", with_check_digit("TWNABCDE?A1234567"), 1980, 1980, false,
       false},
      // No year at position 10: the caller pass finds nothing (code 8) and
      // is still the only pass.
      {"no decoded year", "TWNABCDE1U1234567", 1995, 1995, true, true},
  };
  for (const Case& c : cases) {
    const DecodeResult r = decode_vin(**archive, c.vin, NOW, YEAR, c.caller);
    auto has = [&](ErrorCode code) {
      return std::count(r.error_codes.begin(), r.error_codes.end(), code_number(code)) == 1;
    };
    EXPECT_EQ(r.model_year, c.model_year) << c.label;
    EXPECT_EQ(has(ErrorCode::NoDetailedData), c.has_8) << c.label;
    EXPECT_EQ(has(ErrorCode::ModelYearMismatch), c.has_12) << c.label;
  }
}

}  // namespace
}  // namespace kestrano
