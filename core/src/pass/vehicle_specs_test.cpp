#include "pass/vehicle_specs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pass/pass_core.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

constexpr int64_t NOW = 1700000000000000;

// "source element=attribute value" of the elements after the pass core's own
// sources (vehicle specs and defaults).
std::vector<std::string> spec_and_default_elements(const std::vector<PassElement>& elements) {
  std::vector<std::string> out;
  for (const PassElement& e : elements) {
    const std::string_view s = e.source.view();
    if (s != source::VEHICLE_SPECS && s != source::DEFAULT) continue;
    out.push_back(std::string(s) + " " + std::to_string(e.element_id) + "=" +
                  std::string(e.attribute_id.view()) + " " + std::string(e.value.view()));
    EXPECT_TRUE(e.keys.empty());
    EXPECT_FALSE(e.to_be_qced);
  }
  return out;
}

std::vector<std::string> pass_of(std::optional<int32_t> year) {
  const auto archive = testing::fixture("specs");
  SchemaMatchCache cache;
  const PassCoreResult r = decode_pass_core(**archive, "1G1", "PK123|A1", year.has_value(),
                                            year.value_or(0), MODEL_YEAR_KEYS, NOW, cache);
  return spec_and_default_elements(r.elements);
}

TEST(VehicleSpecs, SpecValuesAndDefaultsOfAPass) {
  // 2016: patterns 300 (Trim "LS" and Body Class 3, matched ignoring case by
  // the decoded "ls") and 302 (Trim alone) apply; 305 repeats one key row and
  // never applies. Doors: 302's later value wins over 300's. The multi-valued
  // element 114 is added. The default for Doors is not, Wheel Base Type's
  // lookup default "0" reads "Not Applicable".
  EXPECT_EQ(pass_of(2016), (std::vector<std::string>{
                               "Vehicle Specs 114=Seat Belt Pretensioners XXX",
                               "Vehicle Specs 14=4 XXX",
                               "Default 60=0 Not Applicable",
                           }));
  // Schema 20 lists the years 2016 and 2017 only; schema 21 lists none.
  const std::vector<std::string> only_302 = {"Vehicle Specs 14=4 XXX",
                                             "Default 60=0 Not Applicable"};
  EXPECT_EQ(pass_of(2018), only_302);
  EXPECT_EQ(pass_of(std::nullopt), only_302);
}

PassElement with(uint32_t id, std::string_view attribute, std::string_view source_text) {
  PassElement e;
  e.element_id = id;
  e.attribute_id = Text::copy_of(attribute);
  e.value = Text::borrowed(LOOKUP_SENTINEL);
  e.source = Text::borrowed(source_text);
  return e;
}

TEST(VehicleSpecs, TypeAndModelComeFromAttributes) {
  const auto archive = testing::fixture("specs");
  const Db& db = **archive;
  auto specs_with = [&](std::string_view type, std::string_view model) {
    std::vector<PassElement> list = {with(39, type, source::VEH_TYPE),
                                     with(28, model, source::PATTERN),
                                     with(38, "Ls", source::PATTERN)};
    apply_vehicle_specs(db, "1G1", 2018, list);
    return list.size() - 3;
  };
  EXPECT_EQ(specs_with("2", "1832"), 1u);
  EXPECT_EQ(specs_with("+2", "+1832"), 1u);
  EXPECT_EQ(specs_with("2 ", "1832"), 0u);  // a blank: no number, the step adds nothing
  EXPECT_EQ(specs_with("2", "1832x"), 0u);
  EXPECT_EQ(specs_with("3", "1832"), 0u);  // no spec schema of that vehicle type

  // Without a vehicle type no default either; the model matters to specs only.
  std::vector<PassElement> list = {with(28, "1832", source::PATTERN)};
  apply_defaults(db, list);
  EXPECT_EQ(list.size(), 1u);
  list = {with(39, "2", source::VEH_TYPE), with(28, "no model", source::PATTERN)};
  apply_vehicle_specs(db, "1G1", 2018, list);
  apply_defaults(db, list);
  EXPECT_EQ(spec_and_default_elements(list),
            (std::vector<std::string>{"Default 14=5 XXX", "Default 60=0 Not Applicable"}));
}

TEST(VehicleSpecs, PatternKeyTest) {
  const auto archive = testing::fixture("specs");
  const Db& db = **archive;
  const std::vector<PassElement> trim_and_body = {with(38, "lS", source::PATTERN),
                                                  with(5, "3", source::PATTERN)};
  EXPECT_TRUE(spec_pattern_matches(db, trim_and_body, 300));
  EXPECT_TRUE(spec_pattern_matches(db, trim_and_body, 302));
  EXPECT_FALSE(spec_pattern_matches(db, {with(38, "LS", source::PATTERN)}, 300));  // body missing
  EXPECT_FALSE(
      spec_pattern_matches(db, {with(38, "LSX", source::PATTERN), with(5, "3", source::PATTERN)},
                           300));
  // Two key rows with one element and one text: each element counts for both.
  EXPECT_FALSE(spec_pattern_matches(db, trim_and_body, 305));
  EXPECT_TRUE(spec_pattern_matches(db, trim_and_body, 301));  // no key row at all
}

}  // namespace
}  // namespace kestrano
