#include "generate/pairwise.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "base/split_mix64.h"
#include "keyspec/key_admits.h"
#include "testing/check_digits.h"
#include "testing/fixture.h"
#include "vin/vin.h"

namespace kestrano {
namespace {

using testing::with_check_digit;

TEST(DescriptorClasses, GroupByAdmittingKeys) {
  const auto a = testing::fixture("corpus");
  // Schema 100: 'PK***', '**C[AB]', 'I****' under a car-like WMI.
  const DescriptorClasses want100 = {"AP", "AK", "AC", "AC", "A", "A",
                                     "A",  "0",  "0",  "0",  "0", "0"};
  EXPECT_EQ(descriptor_classes(**a, 100, '1', true), want100);
  // Schema 101: classes at positions 4, 5, 7 and 11 (three classes there).
  const DescriptorClasses want101 = {"AB", "A1", "A", "A8", "A", "AB1",
                                     "A",  "0",  "0", "0",  "0", "0"};
  EXPECT_EQ(descriptor_classes(**a, 101, '1', true), want101);
  // Not car-like: position 13 takes any character; a third character "9"
  // also frees position 14.
  EXPECT_EQ(descriptor_classes(**a, 101, '1', false)[7], "A");
  EXPECT_EQ(descriptor_classes(**a, 101, '1', false)[8], "0");
  EXPECT_EQ(descriptor_classes(**a, 101, '9', false)[8], "A");
  // No patterns: the first legal character everywhere.
  const DescriptorClasses none = {"A", "A", "A", "A", "A", "A", "A", "0", "0", "0", "0", "0"};
  EXPECT_EQ(descriptor_classes(**a, 4242, '1', true), none);
}

// The class level of each descriptor character of a VIN (the VINs carry the
// classes' representative characters).
std::array<size_t, FACTOR_COUNT> levels_of(const std::string& vin,
                                           const DescriptorClasses& classes) {
  std::array<size_t, FACTOR_COUNT> levels;
  for (size_t f = 0; f < FACTOR_COUNT; ++f) {
    const char c = vin[DESCRIPTOR_POSITIONS[f].vin_position - 1];
    levels[f] = classes[f].find(c);
    EXPECT_NE(levels[f], std::string::npos) << vin << " factor " << f;
  }
  return levels;
}

// Every level pair of every factor pair appears in some row.
void expect_all_pairs_covered(const std::vector<std::string>& vins,
                              const DescriptorClasses& classes) {
  std::set<ClassPair> covered;
  for (const auto& vin : vins) {
    const auto lv = levels_of(vin, classes);
    for (size_t x = 0; x < FACTOR_COUNT; ++x)
      for (size_t y = x + 1; y < FACTOR_COUNT; ++y) covered.insert({x, lv[x], y, lv[y]});
  }
  for (size_t x = 0; x < FACTOR_COUNT; ++x)
    for (size_t y = x + 1; y < FACTOR_COUNT; ++y)
      for (size_t i = 0; i < classes[x].size(); ++i)
        for (size_t j = 0; j < classes[y].size(); ++j)
          EXPECT_TRUE(covered.count({x, i, y, j})) << x << ":" << i << " " << y << ":" << j;
}

std::vector<std::string> starting_with(const std::vector<std::string>& vins,
                                       const std::string& prefix, char year_code) {
  std::vector<std::string> out;
  for (const auto& v : vins) {
    if (v.rfind(prefix, 0) == 0 && v[9] == year_code) out.push_back(v);
  }
  return out;
}

TEST(Pairwise, CoversEveryPairOfEachSchema) {
  const auto a = testing::fixture("corpus");
  const Db& db = **a;
  const auto vins = pairwise_corpus(db, 0, 2026);
  for (const auto& v : vins) {
    ASSERT_EQ(v.size(), 17u);
    EXPECT_EQ(v[8], check_digit(v, is_car_like(*db.wmi_by_code(wmi_of(v))) ? 1 : 0)) << v;
  }
  // Schemas 100 (1G1, 2019) and 101 (1G1, 2028).
  const auto s100 = starting_with(vins, "1G1", 'K');
  const auto s101 = starting_with(vins, "1G1", 'W');
  expect_all_pairs_covered(s100, descriptor_classes(db, 100, '1', true));
  expect_all_pairs_covered(s101, descriptor_classes(db, 101, '1', true));
  // Four binary factors need at least five rows; the greedy finds six.
  EXPECT_GE(s100.size(), 5u);
  EXPECT_LE(s100.size(), 6u);
  // The six-character WMI keeps its characters at positions 12-14, so the
  // VIN decodes to WMI 1B9123; its single-class schema needs one row.
  EXPECT_EQ(starting_with(vins, "1B9", 'W'),
            std::vector<std::string>{with_check_digit("1B9AAAAA?WA123000")});
  // The motorcycle schema: position 4 is A or X, position 13 any character.
  EXPECT_EQ(starting_with(vins, "3AB", '5'),
            (std::vector<std::string>{with_check_digit("3ABAAAAA?5AAA0000"),
                                      with_check_digit("3ABXAAAA?5AAA0000")}));
  EXPECT_EQ(vins.size(), s100.size() + s101.size() + 3);
}

TEST(Pairwise, LimitIsTestedBetweenSchemasThenCut) {
  const auto a = testing::fixture("corpus");
  const auto all = pairwise_corpus(**a, 0, 2026);
  const auto one = pairwise_corpus(**a, 1, 2026);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], all[0]);
  EXPECT_EQ(pairwise_corpus(**a, all.size() + 5, 2026), all);
}

TEST(Seeded, RuleRowsThenPairsWithoutRepeats) {
  const auto a = testing::fixture("corpus");
  const Db& db = **a;
  const auto vins = seeded_corpus(db, 0, 2026);
  std::unordered_set<std::string> distinct(vins.begin(), vins.end());
  EXPECT_EQ(distinct.size(), vins.size());

  // Each key a VIN can carry is matched at every descriptor position by some
  // VIN of its schema.
  struct Rule {
    int32_t schema;
    const char* key;
    const char* prefix;
    char year;
  };
  const Rule rules[] = {{100, "PK***", "1G1", 'K'},        {100, "**C[AB]", "1G1", 'K'},
                        {101, "A[1-3]***|*B", "1G1", 'W'}, {101, "*****|*[1-3]", "1G1", 'W'},
                        {101, "***8*", "1G1", 'W'},        {105, "X****", "3AB", '5'}};
  for (const auto& r : rules) {
    bool matched = false;
    for (const auto& v : starting_with(vins, r.prefix, r.year)) {
      bool all = true;
      for (const auto& [position, slot] : DESCRIPTOR_POSITIONS) {
        all &= key_admits(r.key, slot, v[position - 1]);
      }
      matched |= all;
    }
    EXPECT_TRUE(matched) << r.key;
  }
  // The first VIN is the rule row of 'PK***'.
  EXPECT_EQ(vins[0].substr(0, 5), "1G1PK");
  expect_all_pairs_covered(starting_with(vins, "1G1", 'K'), descriptor_classes(db, 100, '1', true));
  expect_all_pairs_covered(starting_with(vins, "1G1", 'W'), descriptor_classes(db, 101, '1', true));
  EXPECT_EQ(seeded_corpus(db, 2, 2026), std::vector<std::string>(vins.begin(), vins.begin() + 2));
}

TEST(Seeded, SharedVinsAcrossSchemasAppearOnce) {
  // Two schemas without patterns under one WMI and one year give the same
  // single VIN: pairwise repeats it, seeded does not.
  const auto a = testing::fixture_from_sql(R"sql(
    INSERT INTO Wmi (Id, Wmi, ManufacturerId, VehicleTypeId, PublicAvailabilityDate) VALUES
      (7, '1G1', 1, 2, '2015-01-01 00:00:00');
    INSERT INTO Wmi_VinSchema (Id, WmiId, VinSchemaId, YearFrom, YearTo) VALUES
      (1, 7, 50, 2010, 2015), (2, 7, 51, 2010, 2015);
  )sql");
  const std::string vin = with_check_digit("1G1AAAAA?FAA00000");
  EXPECT_EQ(pairwise_corpus(**a, 0, 2026), (std::vector<std::string>{vin, vin}));
  EXPECT_EQ(seeded_corpus(**a, 0, 2026), std::vector<std::string>{vin});
}

TEST(CoveringRowToVin, FixesEveryDescriptorPosition) {
  const DescriptorClasses classes = {"AP", "AK", "AC", "AC", "A", "AB1",
                                     "A",  "0",  "0",  "0",  "0", "0"};
  const CompletedRow row = {1, 1, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(covering_row_to_vin("1G1", classes, row, 2015), with_check_digit("1G1PKACA?F1A00000"));
  // A six-character code keeps its own characters at positions 12-14.
  EXPECT_EQ(covering_row_to_vin("1B9123", classes, row, 2015),
            with_check_digit("1B9PKACA?F1123000"));
}

}  // namespace
}  // namespace kestrano

namespace kestrano {
namespace {

TEST(SeenVinsTest, InsertReportsRepeatsThroughGrowth) {
  SeenVins seen;
  std::unordered_set<std::string> reference;
  SplitMix64 rng{3};
  for (int i = 0; i < 20000; ++i) {
    // Few distinct texts at first, so repeats are common; then longer ones.
    std::string vin = std::to_string(rng.below(i < 5000 ? 3000 : 1u << 30));
    EXPECT_EQ(seen.insert(vin), !reference.insert(vin).second) << vin;
  }
  EXPECT_EQ(seen.size(), reference.size());
  EXPECT_FALSE(seen.insert(""));
  EXPECT_TRUE(seen.insert(""));
}

}  // namespace
}  // namespace kestrano
