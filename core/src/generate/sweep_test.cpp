#include "generate/sweep.h"

#include <gtest/gtest.h>

#include "testing/check_digits.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

using testing::with_check_digit;

std::vector<std::string> with_check_digits(std::vector<std::string> vins) {
  for (auto& v : vins) v = with_check_digit(v);
  return vins;
}

std::vector<std::string> sweep_of(const Db& db, std::vector<SweepDimension> dims) {
  return sweep_corpus(db, dims, 2026);
}

TEST(Sweep, EachDimension) {
  const auto a = testing::fixture("corpus");
  const Db& db = **a;
  struct Case {
    SweepDimension dimension;
    std::vector<std::string> vins;
  };
  const Case cases[] = {
      // Every WMI in table order, published or not; 5YJ has no schema and
      // takes the current year.
      {SweepDimension::Wmi,
       {"1B9AAAAA?WA123111", "1G1AAAAA?KA111111", "3ABAAAAA?5A111111", "5YJAAAAA?TA111111",
        "ABTAAAAA?FA111111"}},
      // One VIN per (schema, distinct key); 'I****' and '[OQ]****' are
      // refused, schema 103 has no WMI.
      {SweepDimension::Pattern,
       {"1G1PKAAA?KA111111", "1G1AACAA?KA111111", "1G1A1AAA?WB111111", "1G1AAAAA?W1111111",
        "1G1AAAAA?WA111111", "1G1AAA8A?WA111111", "1B9AAAAA?WA123111", "3ABXAAAA?5A111111"}},
      // 'LS3 ' matches the pattern value ' Ls3 '.
      {SweepDimension::Engine, {"1G1AAA8A?WA111111"}},
      // Spec schema 1: the first of its years inside the link (2012); spec
      // schema 3: no year inside, the link's corpus year.
      {SweepDimension::Vspec, {"1G1PKAAA?CA111111", "1G1PKAAA?KA111111"}},
      {SweepDimension::Exception, {"1G1ZT51806F100000", "1G1ZT51806F100000", "5YJ3E1EA7KF317000"}},
      // Vehicle types 1 and 2; type 9 has no WMI.
      {SweepDimension::Default, {"3ABAAAAA?5A111111", "1G1AAAAA?KA111111"}},
  };
  std::vector<std::string> all;
  for (const auto& c : cases) {
    EXPECT_EQ(sweep_of(db, {c.dimension}), with_check_digits(c.vins))
        << static_cast<int>(c.dimension);
    for (const auto& v : c.vins) all.push_back(with_check_digit(v));
  }
  // All six in the default order, and a repeated dimension sweeps again.
  EXPECT_EQ(sweep_corpus(db, ALL_SWEEP_DIMENSIONS, 2026), all);
  auto twice = sweep_of(db, {SweepDimension::Engine, SweepDimension::Engine});
  EXPECT_EQ(twice.size(), 2u);
  EXPECT_TRUE(sweep_of(db, {}).empty());
}

TEST(Sweep, ParseDimension) {
  EXPECT_EQ(parse_dimension("wmi"), SweepDimension::Wmi);
  EXPECT_EQ(parse_dimension("pattern"), SweepDimension::Pattern);
  EXPECT_EQ(parse_dimension("engine"), SweepDimension::Engine);
  EXPECT_EQ(parse_dimension("vspec"), SweepDimension::Vspec);
  EXPECT_EQ(parse_dimension("exception"), SweepDimension::Exception);
  EXPECT_EQ(parse_dimension("default"), SweepDimension::Default);
  for (const char* bad : {"WMI", "wmi ", "", "patterns"}) {
    EXPECT_EQ(parse_dimension(bad), std::nullopt) << bad;
  }
}

TEST(Sweep, DistinctElementValues) {
  const auto a = testing::fixture("corpus");
  auto pairs = [](const std::vector<ElementValue>& v) {
    std::vector<std::pair<std::string, size_t>> out;
    for (const auto& e : v) out.emplace_back(e.value, e.pattern_index);
    return out;
  };
  using Pairs = std::vector<std::pair<std::string, size_t>>;
  // Trimmed, folded to lower case on request, sorted bytewise, first row kept.
  EXPECT_EQ(pairs(distinct_element_values(**a, 18, true)), (Pairs{{"ls3", 8}}));
  EXPECT_EQ(pairs(distinct_element_values(**a, 18, false)), (Pairs{{"Ls3", 8}}));
  EXPECT_EQ(pairs(distinct_element_values(**a, 5, false)), (Pairs{{"13", 2}, {"3", 1}}));
  EXPECT_TRUE(distinct_element_values(**a, 999, false).empty());
}

}  // namespace
}  // namespace kestrano
