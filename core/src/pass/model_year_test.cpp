#include "pass/model_year.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/archive_rows.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

namespace ta = test_archive;

// Car-like WMIs whose schemas cover 2010-2019 (CAR), 1980-1990 (OLD) or both
// (BTH); a truck of truck type 2 (TRK, not car-like).
std::shared_ptr<testing::Archive> years_archive() {
  return testing::fixture_from_sql(ta::wmi(1, "CAR", 1, 2) + ta::wmi(2, "OLD", 1, 2) +
                                   ta::wmi(3, "TRK", 1, 3, "2") + ta::wmi(4, "BTH", 1, 7) +
                                   ta::link(1, 1, 10, 2010, 2019) + ta::link(2, 2, 10, 1980, 1990) +
                                   ta::link(3, 3, 10, 2010, 2019) + ta::link(4, 4, 10, 1980, 1985) +
                                   ta::link(5, 4, 11, 2008) + ta::schema(10) + ta::schema(11));
}

// A VIN of `wmi` with position 7 and position 10 as given.
std::string vin_of(std::string_view wmi, char p7, char p10) {
  std::string vin = std::string(wmi) + "ABC" + p7 + "D1" + p10 + "1234567";
  return vin;
}

TEST(ModelYear, Readings) {
  const auto archive = years_archive();
  const int32_t now = 2026;  // limit 2028
  const std::optional<int32_t> none;
  struct Case {
    std::string vin;
    ModelYearReading want;
  };
  const Case cases[] = {
      {"CARABCDE1", {none, none, true}},              // shorter than 10
      {vin_of("CAR", 'E', 'U'), {none, none, true}},  // U, Z, 0 are no codes
      {vin_of("CAR", 'E', '0'), {none, none, true}},
      {vin_of("CAR", 'E', 'A'), {2010, none, true}},  // letter at 7: 2010 cycle
      {vin_of("OLD", 'E', 'A'), {1980, none, true}},  // schemas cover 1980 only
      {vin_of("CAR", '5', 'A'), {2010, none, true}},  // digit: 1980, but only 2010 covered
      {vin_of("OLD", '5', 'A'), {1980, none, true}},
      {vin_of("BTH", 'E', 'A'), {2010, none, true}},  // both covered: the first choice
      {vin_of("BTH", '5', 'A'), {1980, none, true}},
      {vin_of("CAR", 'E', 'Y'), {2000, none, true}},   // 2030 > 2028: no candidate
      {vin_of("TRK", 'E', 'A'), {2010, 1980, false}},  // not car-like: both cycles open
      {vin_of("TRK", 'E', '9'), {2009, none, true}},   // 2039 > 2028
      {vin_of("ZZZ", 'E', 'A'), {2010, 1980, false}},  // no WMI row
      {vin_of("CAR", '*', 'A'), {2010, 1980, false}},  // position 7 neither letter nor digit
  };
  for (const Case& c : cases) {
    const std::string wmi = c.vin.substr(0, 3);
    EXPECT_EQ(read_model_year(**archive, c.vin, wmi, now), c.want) << c.vin;
  }
}

TEST(ModelYear, LimitFollowsTheCurrentYear) {
  const auto archive = years_archive();
  // "T" stands for 2026: above the limit of 2023 it falls back a cycle.
  const std::string vin = vin_of("TRK", 'E', 'T');
  EXPECT_EQ(read_model_year(**archive, vin, "TRK", 2021),
            (ModelYearReading{1996, std::nullopt, true}));
  EXPECT_EQ(read_model_year(**archive, vin, "TRK", 2024), (ModelYearReading{2026, 1996, false}));
}

}  // namespace
}  // namespace kestrano
