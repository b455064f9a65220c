// Pass-core rules that the bundled snapshot never reaches: two WmiRows with
// one code, "_" in a plain key, keys whose expression is not of the simple
// per-position form, a schema that two covering rows of a WMI name, formula
// rows of excluded or unknown schemas and of undecodable elements, and an
// engine-model name of 16 bytes or more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pass/model_year.h"
#include "pass/pass_core.h"
#include "testing/archive_rows.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

namespace ta = test_archive;

constexpr int64_t NOW = 1700000000000000;  // 2023-11-14

// "DUP" twice: row 1 (a truck of truck type 2, never published) comes first,
// row 2 (a passenger car) is the published one. Row 2 names schema 10 twice
// (from 2000 and from 2005), excluded schema 11 and schema 12, which has no
// VinSchema row. Schema 10 gives the multi-valued Note (114) from keys that
// test the matcher, an Engine Model and a formula for Doors; schemas 11 and
// 12 give formulas for Cylinders and for the undecodable element 130.
std::shared_ptr<testing::Archive> rules_archive() {
  return testing::fixture_from_sql(
      ta::standard_elements() + ta::wmi(1, "DUP", 5, 3, "2", "") + ta::wmi(2, "DUP", 5, 2) +
      ta::link(1, 2, 10, 2000) + ta::link(2, 2, 10, 2005, 2030) + ta::link(3, 2, 11, 2000) +
      ta::link(4, 2, 12, 2000) + ta::schema(10) + ta::schema(11, 1) +
      ta::pattern(101, 10, "A_C", 114, "underscore") + ta::pattern(102, 10, "A#C", 114, "hash") +
      ta::pattern(103, 10, "[^Z]", 114, "negated") +
      ta::pattern(104, 10, "[A]+", 114, "quantifier") +
      ta::pattern(105, 10, "[Z-A]", 114, "reversed range") +
      ta::pattern(106, 10, "A[B-C]", 114, "range") +
      ta::pattern(107, 10, "*X", 18, "\xC2\xA0turbo diesel v8 engine ") +
      ta::pattern(108, 10, "***##", 14, "TBD") + ta::pattern(201, 11, "***##", 9, "TBD") +
      ta::pattern(202, 12, "*****|*#_#", 130, "TBD") +
      "INSERT INTO EngineModel (Id, Name) VALUES (1, 'V8'), (2, ' Turbo Diesel V8 Engine');\n"
      "INSERT INTO EngineModelPattern (Id, EngineModelId, ElementId, AttributeId, CreatedOn) "
      "VALUES (1, 1, 60, '1', NULL), (2, 2, 60, '2', NULL);\n");
}

TEST(PassRules, ModelYearReadsTheFirstRowOfACodePublishedOrNot) {
  // The first "DUP" row is not car-like, so position 10 "A" stays open
  // between 2010 and 1980, although the published row is a passenger car.
  const auto archive = rules_archive();
  EXPECT_EQ(read_model_year(**archive, "DUPAXCDE1A1234567", "DUP", 2026),
            (ModelYearReading{2010, 1980, false}));
}

TEST(PassRules, MatchingAndFormulaRows) {
  const auto archive = rules_archive();
  SchemaMatchCache cache;
  const PassCoreResult r =
      decode_pass_core(**archive, "DUP", "AXC45|12X45678", true, 2010, MODEL_YEAR_KEYS, NOW, cache);
  ASSERT_TRUE(r.wmi_found);
  std::vector<std::string> got;
  for (const PassElement& e : r.elements) {
    const std::string_view source = e.source.view();
    if (source != "Pattern" && source != "Formula Pattern" && source != "EngineModelPattern") {
      continue;
    }
    got.push_back(std::to_string(e.element_id) + " " + std::string(source) + " " +
                  std::string(e.attribute_id.view()) + "=" + std::string(e.value.view()) + " p" +
                  std::to_string(e.priority) + " w" + std::to_string(e.wmi_id));
  }
  const std::vector<std::string> want = {
      // Schema 10 is matched for both rows that name it: its Notes come
      // twice, all with the priority of the first row (2000). "_" matches
      // any byte, "#" only itself; "[^Z]" and "[A]+" go to the
      // regular-expression engine, "[Z-A]" is refused by it.
      "114 Pattern underscore=XXX p2000 w2",
      "114 Pattern underscore=XXX p2000 w2",
      "114 Pattern negated=XXX p2000 w2",
      "114 Pattern negated=XXX p2000 w2",
      "114 Pattern quantifier=XXX p2000 w2",
      "114 Pattern quantifier=XXX p2000 w2",
      // De-duplication keeps one of the two equal Engine Models.
      "18 Pattern \xC2\xA0turbo diesel v8 engine =XXX p2000 w2",
      // The trimmed, case-folded name finds engine model 2.
      "60 EngineModelPattern 2=XXX p50 w2",
      // Formulas: schema 10 once, then the excluded schema 11 and schema
      // 12 without a VinSchema row; element 130 is not decodable.
      "14 Formula Pattern TBD=45 p100 w-2147483648",
      "9 Formula Pattern TBD=45 p100 w-2147483648",
      "130 Formula Pattern TBD=2X4 p100 w-2147483648",
  };
  EXPECT_EQ(got, want);
}

TEST(PassRules, KeysOutsideTheSimpleForm) {
  const auto archive = rules_archive();
  struct Case {
    const char* vin_key;
    std::vector<std::string> notes;  // each once: only the first row covers 2001
  };
  const Case cases[] = {
      // "A#C" also holds the formula mark, and the masked key keeps the
      // VIN's own "#": the row gives a "Formula Pattern" Note as well.
      {"A#C45|1", {"underscore", "hash", "negated", "quantifier", "hash"}},
      {"AAC", {"underscore", "negated", "quantifier"}},
      {"ABX", {"negated", "quantifier", "range"}},
      {"ZBC", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SchemaMatchCache cache;
    const PassCoreResult r =
        decode_pass_core(**archive, "DUP", c.vin_key, true, 2001, MODEL_YEAR_KEYS, NOW, cache);
    std::vector<std::string> notes;
    for (const PassElement& e : r.elements) {
      if (e.element_id == 114) notes.emplace_back(e.attribute_id.view());
    }
    EXPECT_EQ(notes, c.notes) << c.vin_key;
  }
}

}  // namespace
}  // namespace kestrano
