#include "corrections/allowed_chars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "matcher/charset.h"
#include "testing/fixture.h"
#include "testing/random_archive.h"
#include "testing/run_together.h"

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

std::map<uint32_t, std::string> texts_of(const PositionChars& map) {
  std::map<uint32_t, std::string> out;
  for (const uint32_t position : map.positions()) out[position] = map.text(position);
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
      {"2CD", 2012, {{4, "AB"}, {5, "012"}}},   // the excluded schema counts
      {"2CD", 2013, {{4, "ABC"}, {5, "012"}}},  // so does the unpublished row
      {"2CD", 2014, {{4, "AB"}, {5, "012"}}},
      {"2CD", 2015, {{4, "B"}, {5, "012"}}},
      {"2CD", 2999, {{4, "B"}, {5, "012"}}},  // open year_to reaches 2999
      {"2CD", 3000, {}},
      {"2CD", INT32_MIN, {}},
      {"2CD", INT32_MAX, {}},
      {"2CE", 2013, {{4, "D"}}},
      {"2C", 2013, {}},
      {"2cd", 2013, {}},
  };
  // Asked twice over, in an order that starts the store in the middle of the
  // years: the stored maps answer as the plain build does.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[(i + 3) % std::size(cases)];
      EXPECT_EQ(texts_of(build_allowed_chars(**archive, c.wmi, c.year)), c.expected)
          << c.wmi << " " << c.year;
      EXPECT_EQ(texts_of(allowed_chars_for(**archive, c.wmi, c.year)), c.expected)
          << c.wmi << " " << c.year;
    }
  }
}

// Masks and side list answer alike; positions outside 1-17 are not kept.
TEST(AllowedChars, PositionCharsMembership) {
  PositionChars map;
  for (uint32_t c : {uint32_t{'A'}, uint32_t{'_'}, uint32_t{0xE9}, uint32_t{127}}) map.add(4, c);
  map.add(5, '0');
  map.add(17, 0x4E2D);
  map.add(18, 'Z');
  map.add(70, 'Z');
  map.add(0, 'Z');
  EXPECT_EQ(map.positions(), (std::vector<uint32_t>{4, 5, 17}));
  const std::map<uint32_t, std::vector<uint32_t>> expected = {{4, {'A', '_', 127, 0xE9}},
                                                              {5, {'0'}},
                                                              {17, {0x4E2D}}};
  for (uint32_t p = 0; p < 80; ++p) {
    const auto it = expected.find(p);
    ASSERT_EQ(map.has(p), it != expected.end()) << p;
    for (uint32_t c = 0; c < 300; ++c) {
      const bool allowed = it != expected.end() &&
                           std::find(it->second.begin(), it->second.end(), c) != it->second.end();
      ASSERT_EQ(map.allows(p, c), allowed) << p << " " << c;
    }
    ASSERT_FALSE(map.allows(p, 0x4E2E)) << p;
  }
  EXPECT_FALSE(map.empty());
  EXPECT_TRUE(PositionChars().empty());

  // Merging gives the union, position by position.
  PositionChars other;
  other.add(4, 'B');
  other.add(6, 0xE9);
  other.merge(map);
  EXPECT_EQ(other.positions(), (std::vector<uint32_t>{4, 5, 6, 17}));
  EXPECT_EQ(other.chars(4), (std::vector<uint32_t>{'A', 'B', '_', 127, 0xE9}));
  EXPECT_EQ(other.chars(6), (std::vector<uint32_t>{0xE9}));
}

TEST(AllowedChars, MembershipAndDisplayOrder) {
  PositionChars chars;
  for (uint32_t c : {uint32_t{'Z'}, uint32_t{0xE9}, uint32_t{'0'}, uint32_t{'_'}, uint32_t{'Z'},
                     uint32_t{0x4E2D}}) {
    chars.add(7, c);
  }
  EXPECT_TRUE(chars.allows(7, 'Z'));
  EXPECT_TRUE(chars.allows(7, 0xE9));
  EXPECT_FALSE(chars.allows(7, 'z'));
  EXPECT_FALSE(chars.allows(7, 0xE8));
  EXPECT_EQ(chars.text(7), "_\u00e9\u4e2d0Z");
  EXPECT_EQ(chars.text(8), "");

  // The text built from the masks is char_set_to_string of the characters,
  // for random sets drawn from every group.
  std::mt19937 rng(5);
  const uint32_t pool[] = {0,   ' ', '#', '*', '0', '9', ':', '@',  'A',    'Z',    '[',
                           '_', '`', 'a', 'z', '{', 127, 128, 0xE9, 0x4E2D, 0x1F600};
  for (int n = 0; n < 500; ++n) {
    PositionChars map;
    const uint32_t position = 1 + rng() % 17;
    for (int k = rng() % 8; k > 0; --k) map.add(position, pool[rng() % std::size(pool)]);
    EXPECT_EQ(map.text(position), char_set_to_string(map.chars(position)));
  }
}

TEST(AllowedChars, StoreKeepsOnlyNonEmptyMaps) {
  const auto archive = fixture_from_sql(TWO_ROWS_SQL);
  const PositionChars& first = allowed_chars_for(**archive, "2CD", 2013);
  EXPECT_TRUE(allowed_chars_cached(**archive, "2CD", 2013));
  EXPECT_EQ(&allowed_chars_for(**archive, "2CD", 2013), &first);  // the same shared map

  EXPECT_TRUE(allowed_chars_for(**archive, "2CD", 2009).empty());
  EXPECT_FALSE(allowed_chars_cached(**archive, "2CD", 2009));
  EXPECT_FALSE(allowed_chars_cached(**archive, "2C", 2013));

  // Another archive has a store of its own; the map handed out before stays
  // valid.
  const auto other = fixture_from_sql(std::string(TWO_ROWS_SQL) + "-- another archive\n");
  EXPECT_EQ(texts_of(allowed_chars_for(**other, "2CE", 2013)),
            (std::map<uint32_t, std::string>{{4, "D"}}));
  EXPECT_FALSE(allowed_chars_cached(**other, "2CD", 2013));
  EXPECT_TRUE(allowed_chars_cached(**archive, "2CD", 2013));
  EXPECT_EQ(first.text(4), "ABC");
}

// Runs of years of one WMI, or of two WMIs, whose maps are equal share one
// copy.
TEST(AllowedChars, EqualMapsShareOneCopy) {
  const auto archive = fixture_from_sql(R"sql(
INSERT INTO Wmi (Id, Wmi, ManufacturerId, MakeId, VehicleTypeId, TruckTypeId, PublicAvailabilityDate, CreatedOn) VALUES
  (1, '3AA', 1, 1, 2, NULL, '2015-01-01 00:00:00', NULL),
  (2, '3AB', 1, 1, 2, NULL, '2015-01-01 00:00:00', NULL);
INSERT INTO Wmi_VinSchema (Id, WmiId, VinSchemaId, YearFrom, YearTo) VALUES
  (1, 1, 30, 2000, 2009), (2, 1, 31, 2005, 2006), (3, 2, 30, 1990, 2020);
INSERT INTO VinSchema (Id, Name, TobeQCed) VALUES (30, 'a', 0), (31, 'b', 0);
INSERT INTO Pattern (Id, VinSchemaId, Keys, ElementId, AttributeId, CreatedOn) VALUES
  (1, 30, 'A', 28, 'x', NULL), (2, 31, '*B', 28, 'x', NULL);
)sql");
  const Db& db = **archive;
  EXPECT_EQ(&allowed_chars_for(db, "3AA", 2001), &allowed_chars_for(db, "3AA", 2008));
  EXPECT_EQ(&allowed_chars_for(db, "3AA", 2001), &allowed_chars_for(db, "3AB", 2019));
  EXPECT_NE(&allowed_chars_for(db, "3AA", 2005), &allowed_chars_for(db, "3AA", 2004));
  EXPECT_EQ(texts_of(allowed_chars_for(db, "3AA", 2006)),
            (std::map<uint32_t, std::string>{{4, "A"}, {5, "B"}}));
  EXPECT_EQ(texts_of(allowed_chars_for(db, "3AA", 2007)),
            (std::map<uint32_t, std::string>{{4, "A"}}));
  EXPECT_TRUE(allowed_chars_for(db, "3AA", 2010).empty());
}

// Threads that race for the first maps of a fresh archive all get, for each
// (WMI, year), one and the same map, equal to the plain build.
TEST(AllowedChars, ConcurrentFirstUseGivesOneMapEach) {
  const auto archive =
      fixture_from_sql(testing::random_archive_sql(17, 12, 10, 12) + "-- concurrent use\n");
  const Db& db = **archive;
  std::vector<std::pair<std::string, int32_t>> asks;
  for (const WmiRow& row : db.wmis()) {
    for (int32_t year = 1993; year <= 2034; ++year)
      asks.emplace_back(std::string(db.text(row.code)), year);
  }
  constexpr int THREADS = 8;
  std::vector<std::vector<const PositionChars*>> seen(THREADS, std::vector<const PositionChars*>(
                                                                   asks.size()));
  testing::run_together(THREADS, [&](int t) {
    for (size_t k = 0; k < asks.size(); ++k) {
      const size_t i = (k + static_cast<size_t>(t) * 131) % asks.size();
      seen[t][i] = &allowed_chars_for(db, asks[i].first, asks[i].second);
    }
  });
  size_t non_empty = 0;
  for (size_t i = 0; i < asks.size(); ++i) {
    const PositionChars expected = build_allowed_chars(db, asks[i].first, asks[i].second);
    ASSERT_EQ(*seen[0][i], expected) << asks[i].first << " " << asks[i].second;
    for (int t = 1; t < THREADS; ++t) ASSERT_EQ(seen[t][i], seen[0][i]);
    EXPECT_EQ(allowed_chars_cached(db, asks[i].first, asks[i].second), !expected.empty());
    non_empty += !expected.empty();
  }
  EXPECT_GT(non_empty, asks.size() / 4);  // the archive exercises the maps
}

}  // namespace
}  // namespace kestrano
