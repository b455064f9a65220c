#include "pass/pass_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/element_ids.h"
#include "testing/archive_rows.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

namespace ta = test_archive;

// WMI "AAA" twice (the unpublished row first), manufacturer 5, passenger car.
// Schemas of the published row: 10 (2010-2019), 11 (2015 on), 12 (excluded),
// 13 (2020-2025). Model 200 comes from schema 11 (priority 2015), model 100
// from schema 10 (priority 2010). "NUL" is never published; "NOW" is published
// at 2020-01-01 00:00:00.
std::shared_ptr<testing::Archive> pass_archive() {
  return testing::fixture_from_sql(
      ta::standard_elements() + ta::wmi(1, "AAA", 5, 2, "NULL", "2099-01-01 00:00:00") +
      ta::wmi(2, "AAA", 5, 2) + ta::wmi(3, "NUL", 5, 2, "NULL", "") +
      ta::wmi(4, "NOW", 5, 2, "NULL", "2020-01-01 00:00:00") + ta::link(1, 2, 10, 2010, 2019) +
      ta::link(2, 2, 11, 2015) + ta::link(3, 2, 12, 2010) + ta::link(4, 2, 13, 2020, 2025) +
      ta::link(5, 4, 10, 2010) + ta::link(6, 1, 11, 2010) + ta::schema(10) + ta::schema(11) +
      ta::schema(12, 1) + ta::schema(13) + ta::pattern(101, 10, "**C", 28, "100") +
      ta::pattern(95, 11, "**C", 28, "200") +
      ta::pattern(90, 12, "*****", 5, "13") +    // excluded schema
      ta::pattern(96, 11, "*****", 130, "x") +   // element not decodable
      ta::pattern(97, 11, "*****", 121, "x") +   // private element
      ta::pattern(102, 10, "***##", 9, "TBD") +  // formula pattern
      ta::pattern(103, 10, "*****|*[AB]", 18, " k20c1 ") + ta::pattern(104, 13, "*****", 5, "64") +
      "INSERT INTO EngineModel (Id, Name) VALUES (1, 'K20C1');\n"
      "INSERT INTO EngineModelPattern (Id, EngineModelId, ElementId, AttributeId, CreatedOn) "
      "VALUES (1, 1, 14, '4', '2017-01-01 00:00:00');\n"
      "INSERT INTO Make_Model (Id, MakeId, ModelId) VALUES (1, 50, 200), (2, 51, 100);\n" +
      ta::lookup("Make", 50, "MAKEX") + ta::lookup("Manufacturer", 5, "MAKER INC.") +
      "INSERT INTO DefaultValue (Id, ElementId, VehicleTypeId, DefaultValue, IsActive, CreatedOn) "
      "VALUES (1, 60, 2, '0', 1, NULL), (2, 5, 2, '13', 1, NULL), (3, 28, 2, '9', 1, NULL);\n");
}

constexpr int64_t NOW = 1700000000000000;  // 2023-11-14

struct Row {
  uint32_t element_id;
  std::string source;
  std::string attribute_id;
  std::string value;
  std::string keys;
  int32_t priority;
  int32_t pattern_id;
};

std::vector<Row> rows_of(const PassCoreResult& r) {
  std::vector<Row> out;
  for (const PassElement& e : r.elements) {
    out.push_back({e.element_id, std::string(e.source.view()), std::string(e.attribute_id.view()),
                   std::string(e.value.view()), std::string(e.keys.view()), e.priority,
                   e.pattern_id});
  }
  return out;
}

bool operator==(const Row& a, const Row& b) {
  return a.element_id == b.element_id && a.source == b.source && a.attribute_id == b.attribute_id &&
         a.value == b.value && a.keys == b.keys && a.priority == b.priority &&
         a.pattern_id == b.pattern_id;
}

void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.element_id << ", " << r.source << ", " << r.attribute_id << ", " << r.value
      << ", " << r.keys << ", " << r.priority << ", " << r.pattern_id << "}";
}

TEST(PassCore, ElementsOfOnePassInOrder) {
  const auto archive = pass_archive();
  SchemaMatchCache cache;
  const PassCoreResult r =
      decode_pass_core(**archive, "AAA", "XYC45|1A", true, 2016, MODEL_YEAR_KEYS, NOW, cache);
  ASSERT_TRUE(r.wmi_found);
  const std::vector<Row> want = {
      // Model 200 (schema 11, priority 2015) beats model 100 (priority 2010).
      {28, "Pattern", "200", "XXX", "**C", 2015, 95},
      {18, "Pattern", " k20c1 ", "XXX", "*****|*[AB]", 2010, 103},
      {14, "EngineModelPattern", "4", "XXX", "*****|*[AB]", 50, 103},
      {39, "VehType", "2", "Passenger Car", "AAA", 100, NULL_I32},
      {27, "Manu. Name", "5", "MAKER INC.", "AAA", 100, NULL_I32},
      {157, "Manu. Id", "5", "5", "AAA", 100, NULL_I32},
      {29, "ModelYear", "2016", "2016", "***X*|Y", 100, NULL_I32},
      {9, "Formula Pattern", "TBD", "45", "***##", 100, 102},
      {26, "pattern - model", "50", "MAKEX", "**C", 1000, 95},
      {60, "Default", "0", "Not Applicable", "", 10, NULL_I32},
      {5, "Default", "13", "XXX", "", 10, NULL_I32},
  };
  EXPECT_EQ(rows_of(r), want);
  // Schemas 10 and 11 were matched; the excluded one and the one outside
  // the year were not.
  EXPECT_EQ(cache.size(), 2u);
}

TEST(PassCore, WithoutAYearEverySchemaCovers) {
  const auto archive = pass_archive();
  SchemaMatchCache cache;
  const PassCoreResult r =
      decode_pass_core(**archive, "AAA", "XYC45|1A", false, 0, MODEL_YEAR_KEYS, NOW, cache);
  bool body_class_64 = false;
  for (const PassElement& e : r.elements) {
    EXPECT_NE(e.element_id, ELEMENT_MODEL_YEAR);
    body_class_64 |= e.element_id == ELEMENT_BODY_CLASS && e.attribute_id == "64";
  }
  EXPECT_TRUE(body_class_64);  // from schema 13 (2020-2025)
  EXPECT_EQ(cache.size(), 3u);
}

TEST(PassCore, LaterPassesReadTheSchemaMatchCache) {
  const auto archive = pass_archive();
  SchemaMatchCache cache;
  // A list stored for schema 11 before the pass stands for its matching: with
  // no position, model 200 is not found.
  cache.store(11, {});
  const PassCoreResult r =
      decode_pass_core(**archive, "AAA", "XYC45|1A", true, 2016, MODEL_YEAR_KEYS, NOW, cache);
  std::vector<std::string> models;
  for (const PassElement& e : r.elements) {
    if (e.element_id == ELEMENT_MODEL) models.emplace_back(e.attribute_id.view());
  }
  EXPECT_EQ(models, std::vector<std::string>{"100"});
  // Schema 10's rows in table order: 101 "**C", 102 "***##" (a plain "#"
  // here, so no match), 103 with a class: positions 0 and 2.
  ASSERT_TRUE(cache.find(10).has_value());
  EXPECT_EQ(std::vector<uint32_t>(cache.find(10)->begin(), cache.find(10)->end()),
            (std::vector<uint32_t>{0, 2}));
}

TEST(PassCore, PublishedWmiRow) {
  const auto archive = pass_archive();
  SchemaMatchCache cache;
  auto found = [&](std::string_view wmi, int64_t now) {
    return decode_pass_core(**archive, wmi, "XYC45|1A", true, 2016, MODEL_YEAR_KEYS, now, cache)
        .wmi_found;
  };
  EXPECT_FALSE(found("NUL", NOW));      // never published
  EXPECT_FALSE(found("ZZZ", NOW));      // no row
  EXPECT_FALSE(found("aaa", NOW));      // codes compare exactly
  const int64_t at = 1577836800000000;  // 2020-01-01 00:00:00
  EXPECT_TRUE(found("NOW", at));        // published at that very instant
  EXPECT_FALSE(found("NOW", at - 1));
  // The first AAA row is published only in 2099; the second one is used.
  const PassCoreResult r =
      decode_pass_core(**archive, "AAA", "XYC45|1A", true, 2016, MODEL_YEAR_KEYS, NOW, cache);
  ASSERT_FALSE(r.elements.empty());
  for (const PassElement& e : r.elements) {
    if (e.wmi_id != NULL_I32) {
      EXPECT_EQ(e.wmi_id, 2);
    }
  }
  EXPECT_TRUE(decode_pass_core(**archive, "NUL", "", false, 0, MODEL_YEAR_KEYS, NOW, cache)
                  .elements.empty());
}

}  // namespace
}  // namespace kestrano
