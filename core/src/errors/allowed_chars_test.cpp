#include "errors/allowed_chars.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/fixture.h"

namespace kestrano {
namespace {

using testing::fixture_from_sql;

// Two rows with the code "2CD" (the second never published) and a neighbour
// "2CE"; schema 21 is excluded. Keys by schema:
//   20 (row 1, 2010-2014): "A" twice     21 (row 1, 2012-open): "B[0-2]"
//   22 (row 2, 2013 only): "C"           23 ("2CE", 2000-open): "D"
constexpr std::string_view TWO_ROWS_SQL = R"sql(
INSERT INTO Wmi (Id, Wmi, ManufacturerId, MakeId, VehicleTypeId, TruckTypeId, PublicAvailabilityDate, CreatedOn) VALUES
  (1, '2CD', 1, 1, 2, NULL, '2015-01-01 00:00:00', NULL),
  (2, '2CD', 1, 1, 2, NULL, NULL, NULL),
  (3, '2CE', 1, 1, 2, NULL, '2015-01-01 00:00:00', NULL);
INSERT INTO Wmi_VinSchema (Id, WmiId, VinSchemaId, YearFrom, YearTo) VALUES
  (1, 1, 20, 2010, 2014), (2, 1, 21, 2012, NULL), (3, 2, 22, 2013, 2013), (4, 3, 23, 2000, NULL);
INSERT INTO VinSchema (Id, Name, TobeQCed) VALUES
  (20, 'a', 0), (21, 'b', 1), (22, 'c', 0), (23, 'd', 0);
INSERT INTO Pattern (Id, VinSchemaId, Keys, ElementId, AttributeId, CreatedOn) VALUES
  (1, 20, 'A', 28, 'x', NULL), (2, 20, 'A', 5, 'y', NULL), (3, 21, 'B[0-2]', 28, 'x', NULL),
  (4, 22, 'C', 28, 'x', NULL), (5, 23, 'D', 28, 'x', NULL);
)sql";

std::map<uint32_t, std::string> texts_of(AllowedCharsByPosition map) {
  std::map<uint32_t, std::string> out;
  for (const uint32_t position : map.positions()) out[position] = map.find(position)->text();
  return out;
}

TEST(AllowedChars, EveryRowOfTheCodeAndEverySchemaCoveringTheYear) {
  const auto archive = fixture_from_sql(TWO_ROWS_SQL);
  struct Case {
    std::string wmi;
    int32_t year;
    std::map<uint32_t, std::string> expected;
  };
  const Case cases[] = {
      {"2CD", 2009, {}},
      {"2CD", 2011, {{4, "A"}}},
      {"2CD", 2012, {{4, "AB"}, {5, "012"}}},        // the excluded schema counts
      {"2CD", 2013, {{4, "ABC"}, {5, "012"}}},       // so does the unpublished row
      {"2CD", 2999, {{4, "B"}, {5, "012"}}},         // open year_to reaches 2999
      {"2CD", 3000, {}},
      {"2CE", 2013, {{4, "D"}}},
      {"2C", 2013, {}},
      {"2cd", 2013, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts_of(build_allowed_chars(**archive, c.wmi, c.year)), c.expected)
        << c.wmi << " " << c.year;
  }
}

// The sealed masks answer as the entries do, and building more unseals.
TEST(AllowedChars, SealedMasksAnswerAsTheEntries) {
  AllowedCharsByPosition map;
  for (uint32_t c : {uint32_t{'A'}, uint32_t{'_'}, uint32_t{0xE9}}) map.at(4).add(c);
  map.at(70).add('Z');  // beyond the packed positions
  map.at(5).add('0');
  auto expect_consistent = [&] {
    for (uint32_t p = 0; p < 80; ++p) {
      ASSERT_EQ(map.has(p), map.find(p) != nullptr) << p;
      if (!map.has(p)) continue;
      for (uint32_t c = 0; c < 300; ++c) {
        ASSERT_EQ(map.allows(p, c), map.find(p)->contains(c)) << p << " " << c;
      }
    }
  };
  expect_consistent();
  map.seal();
  expect_consistent();
  map.at(6).add('9');
  expect_consistent();
  EXPECT_TRUE(map.has(6));
}

TEST(AllowedChars, MembershipAndDisplayOrder) {
  AllowedChars chars;
  for (uint32_t c : {uint32_t{'Z'}, uint32_t{0xE9}, uint32_t{'0'}, uint32_t{'_'}, uint32_t{'Z'},
                     uint32_t{0x4E2D}}) {
    chars.add(c);
  }
  EXPECT_TRUE(chars.contains('Z'));
  EXPECT_TRUE(chars.contains(0xE9));
  EXPECT_FALSE(chars.contains('z'));
  EXPECT_FALSE(chars.contains(0xE8));
  EXPECT_EQ(chars.text(), "_\u00e9\u4e2d0Z");
}

TEST(AllowedChars, CacheKeepsOnlyNonEmptyMaps) {
  const auto archive = fixture_from_sql(TWO_ROWS_SQL);
  const auto first = cached_allowed_chars(**archive, "2CD", 2013);
  EXPECT_TRUE(allowed_chars_cached("2CD", 2013));
  EXPECT_EQ(cached_allowed_chars(**archive, "2CD", 2013), first);  // the same shared map

  EXPECT_TRUE(cached_allowed_chars(**archive, "2CD", 2009)->empty());
  EXPECT_FALSE(allowed_chars_cached("2CD", 2009));
  EXPECT_NE(cached_allowed_chars(**archive, "2CD", 2009),
            cached_allowed_chars(**archive, "2CD", 2009));  // built anew each time

  // Another archive on this thread empties the cache; the map handed out
  // before stays valid for its holder.
  const auto other = fixture_from_sql(std::string(TWO_ROWS_SQL) + "-- another archive\n");
  cached_allowed_chars(**other, "2CE", 2013);
  EXPECT_FALSE(allowed_chars_cached("2CD", 2013));
  EXPECT_EQ(first->find(4)->text(), "ABC");
}

}  // namespace
}  // namespace kestrano
