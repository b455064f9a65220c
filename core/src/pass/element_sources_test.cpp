/*
 * Checks the element sources piece by piece: parse_i32's accepted forms, the order in which
 * replaces_kept ranks two elements of one id, how deduplicate_elements keeps list order, the
 * masking and cutting of formula values, and which Make and engine-model elements get appended.
 * The element helper builds Pattern-sourced elements whose third argument is the priority, so a
 * case can pit two elements of one id against each other. Make and engine cases bind a WMI row of
 * makes_archive through context and look only at the elements appended after the given list.
 */
#include "pass/element_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/element_ids.h"
#include "testing/archive_rows.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

namespace ta = test_archive;

// The value is always the lookup sentinel and the source Pattern; the default keys "*****" have no
// specified character, so only what a case passes decides the order.
PassElement element(uint32_t id, std::string_view attribute, int32_t priority,
                    int64_t created_on = NULL_TIME, std::string_view keys = "*****") {
  PassElement e;
  e.element_id = id;
  e.attribute_id = Text::copy_of(attribute);
  e.value = Text::borrowed(LOOKUP_SENTINEL);
  e.source = Text::borrowed(source::PATTERN);
  e.keys = Text::copy_of(keys);
  e.priority = priority;
  e.created_on = created_on;
  return e;
}

std::vector<std::string> attributes(const std::vector<PassElement>& elements) {
  std::vector<std::string> out;
  for (const PassElement& e : elements) out.emplace_back(e.attribute_id.view());
  return out;
}

// Both int32 bounds parse while one past the maximum does not, and a blank on either side makes
// the text no number.
TEST(ElementSources, ParseI32) {
  // clang-format off
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"0", 0}, {"+7", 7}, {"-5", -5}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"7 ", std::nullopt}, {" 7", std::nullopt}, {"1a", std::nullopt}, {"1.0", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  // clang-format on
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_i32(text), want) << text;
}

TEST(ElementSources, DeduplicationRules) {
  struct Case {
    const char* label;
    PassElement kept;
    PassElement candidate;
    bool replaces;
  };
  // The cases follow the rules in order: priority, then created_on (no time beats a time, a later
  // time beats an earlier), then the count of specified characters, where bracket characters count
  // too, so "**C[A]" loses to "**CA", then the key text without brackets. In the last text case
  // both keys count three, "[B]**" reads "B**" and "A[*]*" reads "A**", so the candidate wins.
  const Case cases[] = {
      {"higher priority wins", element(5, "a", 2012), element(5, "b", 2016), true},
      {"lower priority loses", element(5, "a", 2016), element(5, "b", 2012), false},
      {"no time beats a time", element(5, "a", 10, 5), element(5, "b", 10), true},
      {"a time loses to none", element(5, "a", 10), element(5, "b", 10, 5), false},
      {"the later time wins", element(5, "a", 10, 5), element(5, "b", 10, 6), true},
      {"fewer specified characters win", element(5, "a", 10, 5, "**C[ABC]"),
       element(5, "b", 10, 5, "**C[AB]"), true},
      {"brackets count", element(5, "a", 10, 5, "**CA"), element(5, "b", 10, 5, "**C[A]"), false},
      {"the earlier letter wins", element(5, "a", 10, 5, "**CB"), element(5, "b", 10, 5, "**CA"),
       true},
      {"brackets are left out of the text order", element(5, "a", 10, 5, "[B]**"),
       element(5, "b", 10, 5, "A[*]*"), true},
      {"all equal: the kept one stays", element(5, "a", 10, 5), element(5, "b", 10, 5), false},
  };
  for (const Case& c : cases) EXPECT_EQ(replaces_kept(c.candidate, c.kept), c.replaces) << c.label;
}

// Ids 28 and 5 are single-valued and 114 multi-valued: the 2016 model replaces the 2012 one but
// stays at its own place after body, and both notes stay.
TEST(ElementSources, DeduplicationKeepsListOrderAndMultiValuedElements) {
  std::vector<PassElement> list;
  list.push_back(element(28, "model-old", 2012));
  list.push_back(element(114, "note-1", 2012));
  list.push_back(element(5, "body", 2012));
  list.push_back(element(28, "model-new", 2016));
  list.push_back(element(114, "note-2", 2012));
  deduplicate_elements(list);
  EXPECT_EQ(attributes(list), (std::vector<std::string>{"note-1", "body", "model-new", "note-2"}));
}

TEST(ElementSources, FormulaValue) {
  // Traces: "**###" spans key positions 2 to 4, giving "123"; "*****|*##" spans 7 to 8, but the
  // eight-character VIN key ends at position 7, giving "9", and a five-character key gives
  // nothing.
  EXPECT_EQ(masked_key_of("AB123|X9"), "AB###|X#");
  EXPECT_EQ(formula_value("**###", "AB123|X9"), "123");
  EXPECT_EQ(formula_value("*#*#", "A1B2|"), "1B2");  // characters between are taken as they are
  EXPECT_EQ(formula_value("*****|*##", "AB123|X9"), "9");  // cut at the key's end
  EXPECT_EQ(formula_value("*****|*##", "AB123"), "");
}

// WMI "ONE" has a single make, "TWO" two, "NON" none.
std::shared_ptr<testing::Archive> makes_archive() {
  // ONE's make 50 is named ALPHA; TWO adds make 51, which has no name; model 300 belongs to make
  // 52, GAMMA. Engine model 2's name has blanks and lower case and has two patterns, models 1 and
  // 3 one each.
  return testing::fixture_from_sql(
      ta::standard_elements() + ta::wmi(1, "ONE", 5, 2) + ta::wmi(2, "TWO", 5, 2) +
      ta::wmi(3, "NON", 5, 2) +
      "INSERT INTO Wmi_Make (WmiId, MakeId) VALUES (1, 50), (2, 50), (2, 51);\n"
      "INSERT INTO Make_Model (Id, MakeId, ModelId) VALUES (1, 52, 300);\n" +
      ta::lookup("Make", 50, "ALPHA") + ta::lookup("Make", 52, "GAMMA") +
      "INSERT INTO EngineModel (Id, Name) VALUES (1, 'C15'), (2, ' c18 '), (3, 'C18');\n"
      "INSERT INTO EngineModelPattern (Id, EngineModelId, ElementId, AttributeId, CreatedOn) "
      "VALUES (1, 1, 9, '6', NULL), (2, 2, 9, '6', NULL), (3, 2, 14, '2', NULL), "
      "(4, 3, 9, '8', NULL);\n");
}

PassContext context(const Db& db, std::string_view wmi) {
  return PassContext{db, *db.wmi_by_code(wmi), wmi, "", true, 2016, MODEL_YEAR_KEYS};
}

TEST(ElementSources, Make) {
  const auto archive = makes_archive();
  const Db& db = **archive;
  struct Case {
    const char* wmi;
    std::vector<PassElement> before;
    std::vector<std::string> make;  // "source: value"
  };
  // A WMI with two makes or none gets no Make. A Model element decides alone: model 300 gives
  // GAMMA through Make_Model even for TWO, while an unknown model or a non-numeric attribute gives
  // nothing, with no fallback to the WMI's make.
  const Case cases[] = {
      {"ONE", {}, {"Make: ALPHA"}},
      {"TWO", {}, {}},
      {"NON", {}, {}},
      {"TWO", {element(28, "300", 2015)}, {"pattern - model: GAMMA"}},
      {"ONE", {element(28, "301", 2015)}, {}},   // a model without a make
      {"ONE", {element(28, "30 0", 2015)}, {}},  // no number: no Make at all
  };
  for (const Case& c : cases) {
    std::vector<PassElement> list = c.before;
    append_make_elements(context(db, c.wmi), list);
    std::vector<std::string> made;
    for (size_t i = c.before.size(); i < list.size(); ++i) {
      EXPECT_EQ(list[i].element_id, ELEMENT_MAKE);
      made.push_back(std::string(list[i].source.view()) + ": " + std::string(list[i].value.view()));
    }
    EXPECT_EQ(made, c.make) << c.wmi << " with " << c.before.size();
  }
  std::vector<PassElement> list;
  append_make_elements(context(db, "ONE"), list);
  // The WMI's Make carries MAKE_PRIORITY, the WMI code as keys and the WMI row's id.
  EXPECT_EQ(list[0].priority, -100);
  EXPECT_EQ(list[0].keys, "ONE");
  EXPECT_EQ(list[0].wmi_id, 1);
}

TEST(ElementSources, EngineModelPatterns) {
  const auto archive = makes_archive();
  const Db& db = **archive;
  // Each appended element prints as element=attribute/pattern, showing which engine model's
  // patterns were copied and that they carry the pattern id of the engine element they came from.
  auto engine_elements = [&](std::vector<PassElement> list) {
    const size_t before = list.size();
    append_engine_model_elements(context(db, "ONE"), list);
    std::vector<std::string> out;
    for (size_t i = before; i < list.size(); ++i) {
      out.push_back(std::to_string(list[i].element_id) + "=" +
                    std::string(list[i].attribute_id.view()) + "/" +
                    std::to_string(list[i].pattern_id));
    }
    return out;
  };
  auto engine = [](std::string_view name, int32_t priority, int64_t created, int32_t pattern) {
    PassElement e = element(ELEMENT_ENGINE_MODEL, name, priority, created);
    e.pattern_id = pattern;
    return e;
  };
  // A name in lower case with blanks finds the first engine model whose
  // trimmed name equals it ignoring case (id 2, " c18 ").
  EXPECT_EQ(engine_elements({engine(" c18\t", 2015, 1, 7)}),
            (std::vector<std::string>{"9=6/7", "14=2/7"}));
  // The higher priority names the engine model.
  EXPECT_EQ(engine_elements({engine("C18", 2018, 1, 8), engine("C15", 2015, 1, 9)}),
            (std::vector<std::string>{"9=6/8", "14=2/8"}));
  // At equal priority an element without a time beats one with a time.
  EXPECT_EQ(engine_elements({engine("C15", 2015, NULL_TIME, 3), engine("C18", 2015, 5, 4)}),
            (std::vector<std::string>{"9=6/3"}));
  // An unknown engine name, or a known name on an element of id 9, adds nothing.
  EXPECT_EQ(engine_elements({engine("V8", 2015, 1, 3)}), std::vector<std::string>{});
  EXPECT_EQ(engine_elements({element(9, "C15", 2015)}), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrano
