#include "generate/generate.h"

#include <gtest/gtest.h>

#include "base/split_mix64.h"
#include "keyspec/synthesize.h"
#include "testing/fixture.h"
#include "vin/vin.h"

namespace kestrano {
namespace {

// 2025-06-01 00:00:00 UTC.
constexpr Clock CLOCK{1748736000LL * 1'000'000, 2025};

std::vector<std::string> codes_of(const Db& db, const std::vector<const WmiRow*>& rows) {
  std::vector<std::string> out;
  for (const WmiRow* r : rows) out.emplace_back(db.text(r->code));
  return out;
}

TEST(Generate, Candidates) {
  const auto a = testing::fixture("basic");
  const Db& db = **a;
  using Codes = std::vector<std::string>;
  GenerateFilter none;
  // ABT is never published; 5YJ only from 2026-03-12.
  EXPECT_EQ(codes_of(db, wmi_candidates(db, none, nullptr, CLOCK.now_micros)),
            (Codes{"1B9123", "1G1", "JHM"}));
  EXPECT_EQ(codes_of(db, wmi_candidates(db, none, nullptr, INT64_MAX)),
            (Codes{"1B9123", "1G1", "5YJ", "JHM"}));
  GenerateFilter by_code;
  by_code.wmi = "1g1";
  EXPECT_EQ(codes_of(db, wmi_candidates(db, by_code, nullptr, CLOCK.now_micros)), Codes{"1G1"});
  GenerateFilter by_type;
  by_type.vehicle_type = 3;
  EXPECT_EQ(codes_of(db, wmi_candidates(db, by_type, nullptr, CLOCK.now_micros)), Codes{"1B9123"});
  // Makes through Wmi_Make links (not the WMI's own make column).
  const auto gmc = lookup_ids_by_name(db, *lookup_table_number("make"), "gMc");
  EXPECT_EQ(gmc, std::vector<int32_t>{466});
  EXPECT_EQ(codes_of(db, wmi_candidates(db, none, &gmc, CLOCK.now_micros)), Codes{"1G1"});
  const std::vector<int32_t> no_make;
  EXPECT_TRUE(wmi_candidates(db, none, &no_make, CLOCK.now_micros).empty());
  EXPECT_TRUE(lookup_ids_by_name(db, *lookup_table_number("make"), "GM").empty());
}

TEST(Generate, DrawOrderWithOneChoice) {
  // One published WMI with one schema and no patterns, and a fixed year:
  // the attempt draws the WMI and the link, then synthesis makes its draws.
  const auto a = testing::fixture_from_sql(R"sql(
    INSERT INTO Wmi (Id, Wmi, ManufacturerId, VehicleTypeId, PublicAvailabilityDate) VALUES
      (7, '1G1', 1, 2, '2015-01-01 00:00:00');
    INSERT INTO Wmi_VinSchema (Id, WmiId, VinSchemaId, YearFrom, YearTo) VALUES
      (1, 7, 50, 2010, NULL);
  )sql");
  GenerateFilter filter;
  filter.year = 2018;  // verified by decoding: position 10 reads 2018
  const auto vins = generate_corpus(**a, 3, 99, filter, CLOCK);
  SplitMix64 rng{99};
  std::vector<std::string> want;
  for (int i = 0; i < 3; ++i) {
    rng.next();  // WMI
    rng.next();  // link
    std::string vin = *synthesize_vin("1G1", FREE_DESCRIPTOR_KEY, 2018, &rng);
    // A letter at position 13 fails the car-like check digit: that attempt
    // is skipped and the stream goes on.
    if (check_digit(vin, CHECK_CLASS_CAR_LIKE) != vin[8]) {
      --i;
      continue;
    }
    want.push_back(vin);
  }
  EXPECT_EQ(vins, want);
  for (const auto& v : vins) EXPECT_EQ(v[9], 'J');
}

TEST(Generate, EveryVinPassesTheCarLikeCheckDigit) {
  const auto a = testing::fixture("corpus");
  const auto vins = generate_corpus(**a, 500, 1, GenerateFilter{}, CLOCK);
  ASSERT_EQ(vins.size(), 500u);
  for (const auto& v : vins) {
    const WmiRow* row = (*a)->wmi_by_code(wmi_of(v));
    ASSERT_NE(row, nullptr) << v;
    EXPECT_EQ(v[8], check_digit(v, is_car_like(*row) ? 1 : 0)) << v;
    // 5YJ has no schema and ABT is unpublished: neither is drawn.
    EXPECT_NE(v.substr(0, 3), "5YJ");
    EXPECT_NE(v.substr(0, 3), "ABT");
  }
  // Same seed, same VINs; the list is a prefix of a longer run.
  const auto again = generate_corpus(**a, 200, 1, GenerateFilter{}, CLOCK);
  EXPECT_EQ(again, std::vector<std::string>(vins.begin(), vins.begin() + 200));
}

TEST(Generate, YearBounds) {
  const auto a = testing::fixture("corpus");
  GenerateFilter range;
  range.min_year = 2016;
  range.max_year = 2021;
  const auto vins = generate_corpus(**a, 300, 5, range, CLOCK);
  ASSERT_EQ(vins.size(), 300u);
  for (const auto& v : vins) {
    const int32_t year = 2010 + model_year_code_index(v[9]);
    EXPECT_GE(year, 2016) << v;
    EXPECT_LE(year, 2021) << v;
  }
  // Past the cap no year is drawn: the link's first year is synthesised
  // (2030, "Y"), which the decoder reads as 2000 in 2025, so nothing passes.
  GenerateFilter late;
  late.min_year = 2030;
  EXPECT_TRUE(generate_corpus(**a, 20, 5, late, CLOCK).empty());
  EXPECT_FALSE(generate_corpus(**a, 20, 5, late, Clock{CLOCK.now_micros, 2029}).empty());
}

TEST(Generate, EmptyResults) {
  const auto a = testing::fixture("corpus");
  const Db& db = **a;
  EXPECT_TRUE(generate_corpus(db, 0, 1, GenerateFilter{}, CLOCK).empty());
  GenerateFilter contradiction;
  contradiction.year = 2020;
  contradiction.max_year = 2019;
  EXPECT_TRUE(generate_corpus(db, 10, 1, contradiction, CLOCK).empty());
  GenerateFilter unknown;
  unknown.wmi = "ZZZ";
  EXPECT_TRUE(generate_corpus(db, 10, 1, unknown, CLOCK).empty());
  // Before the epoch nothing is published.
  EXPECT_TRUE(generate_corpus(db, 10, 1, GenerateFilter{}, Clock{-1'000'000, 1969}).empty());
  // A year no schema covers: every attempt fails, and the miss limit ends it.
  GenerateFilter ancient;
  ancient.year = 1950;
  EXPECT_TRUE(generate_corpus(db, 10, 1, ancient, CLOCK).empty());
}

}  // namespace
}  // namespace kestrano
