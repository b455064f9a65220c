/*
 * Tests build_wmi_schema_index on the "corpus" fixture and on a small SQL fixture. Each VIN schema
 * gets one representative link: the WMI with the smallest id wins, and among that WMI's rows the
 * one with the smallest YearFrom wins, with ties going to the smaller YearTo. The tests also check
 * that wmi_codes lists WMI ids with their code texts in id order. They check the lookups
 * find_schema_link, find_wmi_code and first_link_of_wmi for ids that are present and ids that are
 * absent.
 */
#include "generate/wmi_schema_index.h"

#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace kestrano {
namespace {

TEST(WmiSchemaIndex, OneRepresentativeLinkPerSchema) {
  const auto a = testing::fixture("corpus");
  const WmiSchemaIndex index = build_wmi_schema_index(**a);
  // Schema 100 is linked by WMIs 10 and 12: the smaller WMI id represents it.
  const std::vector<SchemaLink> links = {{100, 10, 2010, 2019},
                                         {101, 10, 2020, OPEN_YEAR_TO},
                                         {102, 11, 2019, OPEN_YEAR_TO},
                                         {105, 15, 1995, 2005}};
  EXPECT_EQ(index.schema_links, links);

  std::vector<std::pair<int32_t, std::string>> codes;
  // The codes are copied into std::string so that EXPECT_EQ compares their texts, not views.
  for (const WmiCode& c : index.wmi_codes) codes.emplace_back(c.wmi_id, std::string(c.code));
  const std::vector<std::pair<int32_t, std::string>> want = {
      {10, "1G1"}, {11, "1B9123"}, {12, "ABT"}, {14, "5YJ"}, {15, "3AB"}};
  EXPECT_EQ(codes, want);

  ASSERT_NE(find_schema_link(index, 101), nullptr);
  EXPECT_EQ(find_schema_link(index, 101)->wmi_id, 10);
  EXPECT_EQ(find_schema_link(index, 103), nullptr);  // patterns but no WMI
  EXPECT_EQ(find_wmi_code(index, 11), "1B9123");
  EXPECT_EQ(find_wmi_code(index, 13), std::nullopt);
  EXPECT_EQ(first_link_of_wmi(**a, 10)->vin_schema_id, 100);  // smallest WmiSchemaRow id
  // WMI 14 has a code in wmi_codes but no WmiSchemaRow, so a code alone gives no link.
  EXPECT_EQ(first_link_of_wmi(**a, 14), std::nullopt);
}

TEST(WmiSchemaIndex, RepresentativeOfTheSameWmiIsItsEarliestRange) {
  const auto a = testing::fixture_from_sql(R"sql(
    INSERT INTO Wmi (Id, Wmi, ManufacturerId, VehicleTypeId, PublicAvailabilityDate) VALUES
      (7, 'ZZZ', 1, 2, '2015-01-01 00:00:00'), (3, 'YYY', 1, 2, '2015-01-01 00:00:00');
    INSERT INTO Wmi_VinSchema (Id, WmiId, VinSchemaId, YearFrom, YearTo) VALUES
      (1, 7, 50, 2000, NULL), (2, 7, 50, 1990, 2020), (3, 7, 50, 1990, 1995),
      (4, 3, 60, 2001, 2002);
  )sql");
  const WmiSchemaIndex index = build_wmi_schema_index(**a);
  // WMI 7 links schema 50 three times. Rows 2 and 3 share YearFrom 1990 and the one ending in 1995
  // wins, even though row 1 comes first by id.
  const std::vector<SchemaLink> links = {{50, 7, 1990, 1995}, {60, 3, 2001, 2002}};
  EXPECT_EQ(index.schema_links, links);
}

}  // namespace
}  // namespace kestrano
