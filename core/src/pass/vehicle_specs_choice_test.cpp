// Which spec value wins when several applicable spec patterns offer the same
// element, which pass elements block a spec value, and the default rows that
// follow. The bundled snapshot has no spec or default tables, so these rules
// only ever run on archives like the one below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pass/vehicle_specs.h"
#include "testing/archive_rows.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

namespace ta = test_archive;

// WMI "1CA" links makes 7 and 3 (listed out of order). Every spec schema is
// for passenger cars (2) and model 9, without year rows, and every spec
// pattern has the key Trim = "x":
//   make 3, schema 40: pattern 400 offers Doors (2020), Cylinders (no time).
//   make 7, schema 50: pattern 500 offers Doors (2020), Cylinders (no time),
//     element 1, the multi-valued Note (114) and a Model (28).
//   make 7, schema 60: patterns 600 and 601 offer Undecodable (130), both 2020.
//   make 7, schema 30: pattern 300 offers Undecodable (130) at the same time,
//     from a lower schema id than 60.
std::string specs_sql() {
  return ta::standard_elements() + ta::wmi(1, "1CA", 5, 2) +
         "INSERT INTO Wmi_Make (WmiId, MakeId) VALUES (1, 7), (1, 3);\n"
         "INSERT INTO VehicleSpecSchema (Id, MakeId, VehicleTypeId, TobeQCed) VALUES\n"
         "  (50, 7, 2, 0), (40, 3, 2, 0), (60, 7, 2, 0), (30, 7, 2, 0);\n"
         "INSERT INTO VehicleSpecSchema_Model (Id, VehicleSpecSchemaId, ModelId) VALUES\n"
         "  (1, 50, 9), (2, 40, 9), (3, 60, 9), (4, 30, 9);\n"
         "INSERT INTO VSpecSchemaPattern (Id, SchemaId) VALUES\n"
         "  (500, 50), (400, 40), (600, 60), (601, 60), (300, 30);\n"
         "INSERT INTO VehicleSpecPattern (Id, VSpecSchemaPatternId, IsKey, ElementId, AttributeId, "
         "CreatedOn) VALUES\n"
         "  (1, 400, 1, 38, 'x', NULL), (2, 400, 0, 14, 'doors 400', '2020-01-01 00:00:00'),\n"
         "  (3, 400, 0, 9, 'cyl 400', NULL),\n"
         "  (4, 500, 1, 38, 'X', NULL), (5, 500, 0, 14, 'doors 500', '2020-01-01 00:00:00'),\n"
         "  (6, 500, 0, 9, 'cyl 500', NULL), (7, 500, 0, 1, 'battery', NULL),\n"
         "  (8, 500, 0, 114, 'note', NULL), (9, 500, 0, 28, 'model', NULL),\n"
         "  (10, 600, 1, 38, 'x', NULL), (11, 600, 0, 130, 'u 600', '2020-01-01 00:00:00'),\n"
         "  (12, 601, 1, 38, 'x', NULL), (13, 601, 0, 130, 'u 601', '2020-01-01 00:00:00'),\n"
         "  (14, 300, 1, 38, 'x', NULL), (15, 300, 0, 130, 'u 300', '2020-01-01 00:00:00');\n"
         // Defaults for passenger cars: two active rows for Body Class, one for
         // the Trim the pass has, lookup-typed Make and int-typed Model Year
         // both with "0", an inactive row.
         "INSERT INTO DefaultValue (Id, ElementId, VehicleTypeId, DefaultValue, IsActive, "
         "CreatedOn) VALUES\n"
         "  (1, 5, 2, '0', 1, NULL), (2, 5, 2, '0', 1, NULL), (3, 38, 2, '1', 1, NULL),\n"
         "  (4, 26, 2, '0', 1, NULL), (5, 29, 2, '0', 1, NULL), (6, 14, 2, '4', 0, NULL);\n";
}

PassElement element(uint32_t id, std::string_view attribute) {
  PassElement e;
  e.element_id = id;
  e.attribute_id = Text::copy_of(attribute);
  e.value = Text::borrowed(LOOKUP_SENTINEL);
  e.source = Text::borrowed(source::PATTERN);
  return e;
}

TEST(VehicleSpecsChoice, SpecValueChoiceBlockingAndDefaults) {
  const auto archive = testing::fixture_from_sql(specs_sql());
  std::vector<PassElement> list = {element(39, "2"), element(28, "9"), element(38, "x"),
                                   element(1, "stored"), element(114, "stored")};
  const size_t before = list.size();
  apply_vehicle_specs(**archive, "1CA", std::nullopt, list);
  apply_defaults(**archive, list);

  std::vector<std::string> added;
  for (size_t i = before; i < list.size(); ++i) {
    const PassElement& e = list[i];
    added.push_back(std::string(e.source.view()) + " " + std::to_string(e.element_id) + "=" +
                    std::string(e.attribute_id.view()) + " " + std::string(e.value.view()) +
                    " pattern " + std::to_string(e.pattern_id) + " schema " +
                    std::to_string(e.vin_schema_id));
  }
  // Makes run 3 then 7, schemas by id (30, 50, 60). Equal times: the higher
  // pattern id wins (500 over 400, 601 over 600 and 300); element 1 and Note
  // stand beside the pass's own; the Model is blocked. Kept values come in
  // the order they were made. Both Body Class defaults are added; the Trim
  // default is not; "0" reads "Not Applicable" only for a lookup element.
  const std::string none = std::to_string(NULL_I32);
  EXPECT_EQ(added, (std::vector<std::string>{
                       "Vehicle Specs 14=doors 500 XXX pattern 500 schema 50",
                       "Vehicle Specs 9=cyl 500 XXX pattern 500 schema 50",
                       "Vehicle Specs 1=battery XXX pattern 500 schema 50",
                       "Vehicle Specs 114=note XXX pattern 500 schema 50",
                       "Vehicle Specs 130=u 601 XXX pattern 601 schema 60",
                       "Default 5=0 Not Applicable pattern " + none + " schema " + none,
                       "Default 5=0 Not Applicable pattern " + none + " schema " + none,
                       "Default 26=0 Not Applicable pattern " + none + " schema " + none,
                       "Default 29=0 XXX pattern " + none + " schema " + none,
                   }));
}

TEST(VehicleSpecsChoice, EqualTimeAndPatternIdFallsBackToSchemaId) {
  // The schema id decides only between values of one spec pattern id, which
  // happens when that id is listed under two schemas, as here. With equal
  // times and pattern ids the higher schema id wins; a full tie keeps the
  // earlier value.
  const std::string sql =
      ta::standard_elements() + ta::wmi(1, "1CA", 5, 2) +
      "INSERT INTO Wmi_Make (WmiId, MakeId) VALUES (1, 7);\n"
      "INSERT INTO VehicleSpecSchema (Id, MakeId, VehicleTypeId, TobeQCed) VALUES\n"
      "  (71, 7, 2, 0), (72, 7, 2, 0);\n"
      "INSERT INTO VehicleSpecSchema_Model (Id, VehicleSpecSchemaId, ModelId) VALUES\n"
      "  (1, 71, 9), (2, 72, 9);\n"
      "INSERT INTO VSpecSchemaPattern (Id, SchemaId) VALUES (700, 71), (700, 72);\n"
      "INSERT INTO VehicleSpecPattern (Id, VSpecSchemaPatternId, IsKey, ElementId, AttributeId, "
      "CreatedOn) VALUES\n"
      "  (1, 700, 1, 38, 'x', NULL), (2, 700, 0, 14, 'first', NULL),\n"
      "  (3, 700, 0, 14, 'second', NULL);\n";
  const auto archive = testing::fixture_from_sql(sql);
  std::vector<PassElement> list = {element(39, "2"), element(28, "9"), element(38, "x")};
  apply_vehicle_specs(**archive, "1CA", std::nullopt, list);
  ASSERT_EQ(list.size(), 4u);
  // Candidates (700, 71) then (700, 72) each offer "first" and "second";
  // the values of schema 72 replace those of 71, and within one schema the
  // later row never replaces the earlier.
  EXPECT_EQ(list[3].attribute_id.view(), "first");
  EXPECT_EQ(list[3].vin_schema_id, 72);
}

}  // namespace
}  // namespace kestrano
