/*
 * These tests drive the conversion step in two ways: through run, which joins the candidate
 * builder to an in-memory table and append_conversions, and through apply_conversions on an
 * archive built from SQL. The element helper makes a pass element whose keys and pattern id follow
 * from its element id, so each appended element can be traced to its source. The appended helper
 * reads back only what the step added after a given index. The cases cover converted values, the
 * ranking of candidates for one target, present targets, non-numeric attributes, cutting of the
 * source text, and stability of the sort on both sides of its size limit.
 */
#include "conversion/apply_conversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "db/db.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

// The archive's six displacement conversions (11 CC, 12 CI, 13 L); a row's
// formula StrId is its index in `formulas`.
struct ConversionTable {
  std::vector<ConversionRow> rows;
  std::vector<std::string> formulas;
};

ConversionTable displacement_table() {
  ConversionTable t;
  const std::tuple<int32_t, int32_t, int32_t, std::string> rows[] = {
      {1, 11, 12, "#x# / 16.387064 "},   {2, 12, 11, "#x# * 16.387064 "},
      {3, 11, 13, "#x# / 1000."},        {4, 13, 11, "#x# * 1000"},
      {5, 12, 13, "#x# * 0.016387064 "}, {7, 13, 12, "#x# / 0.016387064 "},
  };
  for (const auto& [id, from, to, formula] : rows) {
    // Each formula's StrId is the index it is about to take in formulas, so the lambda in run can
    // index the vector directly.
    t.rows.push_back({id, from, to, static_cast<StrId>(t.formulas.size())});
    t.formulas.push_back(formula);
  }
  return t;
}

void run(const ConversionTable& table, std::vector<PassElement>& elements) {
  append_conversions(conversion_candidates(
                         table.rows,
                         [&table](StrId id) { return std::string_view(table.formulas[id]); },
                         elements),
                     elements);
}

// The pattern id is 1000 plus the element id, so a conversion element built from element 13
// carries 1013.
PassElement element(uint32_t id, std::string attribute, int32_t priority = 100,
                    int64_t created_on = NULL_TIME) {
  PassElement e;
  e.element_id = id;
  e.attribute_id = Text(attribute);
  e.value = Text::borrowed(LOOKUP_SENTINEL);
  e.keys = Text::copy_of("*****|*" + std::to_string(id));
  e.source = Text::borrowed(source::PATTERN);
  e.priority = priority;
  e.created_on = created_on;
  e.pattern_id = static_cast<int32_t>(1000 + id);
  e.vin_schema_id = 77;
  e.wmi_id = 5;
  return e;
}

// (element id, value, source) of the elements appended after `before`.
std::vector<std::tuple<uint32_t, std::string, std::string>> appended(
    const std::vector<PassElement>& elements, size_t before) {
  std::vector<std::tuple<uint32_t, std::string, std::string>> out;
  for (size_t i = before; i < elements.size(); ++i) {
    const PassElement& e = elements[i];
    out.emplace_back(e.element_id, std::string(e.value.view()), std::string(e.source.view()));
  }
  return out;
}

using Appended = std::vector<std::tuple<uint32_t, std::string, std::string>>;

TEST(ApplyConversionsTest, LitresGiveCubicCentimetresAndInches) {
  const ConversionTable table = displacement_table();
  std::vector<PassElement> elements = {element(13, "2.0")};
  run(table, elements);
  // Element 13 is the source of rows 4 (to 11) and 7 (to 12). With equal priority and no times,
  // the smaller id 4 sorts first, so target 11 is appended before target 12.
  EXPECT_EQ(appended(elements, 1),
            (Appended{{11, "2000.0", "Conversion 4: 2.0 * 1000"},
                      {12, "122.0474881894645679", "Conversion 7: 2.0 / 0.016387064 "}}));
  // The source text "Conversion 7: 2.0 / 0.016387064 " is 14 + 18 = 32 characters. That is under
  // the 50-character cut, so the trailing blank of the formula survives.
  EXPECT_EQ(elements[2].source.size(), 32u);
  // The new elements carry the source's keys and ids, no time, priority 100,
  // and own their value.
  for (size_t i = 1; i < elements.size(); ++i) {
    const PassElement& e = elements[i];
    EXPECT_EQ(e.keys, elements[0].keys);
    EXPECT_EQ(e.attribute_id, e.value);
    EXPECT_TRUE(e.value.is_owned());
    EXPECT_EQ(e.created_on, NULL_TIME);
    EXPECT_EQ(e.pattern_id, 1013);
    EXPECT_EQ(e.vin_schema_id, 77);
    EXPECT_EQ(e.wmi_id, 5);
    EXPECT_EQ(e.priority, 100);
    EXPECT_FALSE(e.to_be_qced);
  }
}

TEST(ApplyConversionsTest, CubicCentimetres) {
  const ConversionTable table = displacement_table();
  std::vector<PassElement> elements = {element(11, "1998")};
  run(table, elements);
  // Rows 1 and 3 both start at element 11. Ordered by id, they append target 12 and then target
  // 13.
  EXPECT_EQ(appended(elements, 1),
            (Appended{{12, "121.9254407012751033", "Conversion 1: 1998 / 16.387064 "},
                      {13, "1.9980000000000000", "Conversion 3: 1998 / 1000."}}));
}

TEST(ApplyConversionsTest, CandidateOrderChoosesTheSourceOfATarget) {
  struct Case {
    const char* name;
    std::vector<PassElement> elements;
    std::string source_of_12;
  };
  // Each case has both 11 and 13 present, so only target 12 is converted to. Conversion 1 (from
  // 11) and conversion 7 (from 13) compete for it, and the ranking picks the source. For example,
  // -5 is later than -6, so element 13 wins the last case.
  const Case cases[] = {
      {"equal keys: smaller conversion id",
       {element(13, "2.0"), element(11, "1998")},
       "Conversion 1: 1998 / 16.387064 "},
      {"higher priority wins over a smaller id",
       {element(13, "2.0", 100), element(11, "1998", 50)},
       "Conversion 7: 2.0 / 0.016387064 "},
      {"no time wins over a time",
       {element(11, "1998", 100, 5), element(13, "2.0", 100, NULL_TIME)},
       "Conversion 7: 2.0 / 0.016387064 "},
      {"the later time wins",
       {element(11, "1998", 100, 5), element(13, "2.0", 100, 6)},
       "Conversion 7: 2.0 / 0.016387064 "},
      {"negative times compare signed",
       {element(11, "1998", 100, -6), element(13, "2.0", 100, -5)},
       "Conversion 7: 2.0 / 0.016387064 "},
  };
  const ConversionTable table = displacement_table();
  for (const Case& c : cases) {
    std::vector<PassElement> elements = c.elements;
    run(table, elements);
    // Both sources are present, so only element 12 is missing.
    ASSERT_EQ(elements.size(), 3u) << c.name;
    EXPECT_EQ(elements[2].element_id, 12u) << c.name;
    EXPECT_EQ(elements[2].source, c.source_of_12) << c.name;
  }
}

TEST(ApplyConversionsTest, PresentTargetsAreNeverReplacedOrDuplicated) {
  const ConversionTable table = displacement_table();
  // Element 12 is already present even with priority -100. It blocks conversion 7, so only target
  // 11 is added.
  PassElement vehicle_spec = element(12, "999", -100);
  vehicle_spec.source = Text::borrowed(source::VEHICLE_SPECS);
  std::vector<PassElement> elements = {element(13, "2.0"), vehicle_spec};
  run(table, elements);
  EXPECT_EQ(appended(elements, 2), (Appended{{11, "2000.0", "Conversion 4: 2.0 * 1000"}}));

  // Conversions do not chain, and a pass without sources is left alone.
  std::vector<PassElement> unrelated = {element(5, "Sedan"), element(28, "Civic")};
  // Elements 5 and 28 match no row's from id, so no candidates are built.
  run(table, unrelated);
  EXPECT_EQ(unrelated.size(), 2u);
}

TEST(ApplyConversionsTest, AttributesThatAreNotNumbers) {
  const ConversionTable table = displacement_table();
  // Each attribute yields "0" for both targets, 11 and 12. The source text still shows the raw
  // attribute.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "Conversion 4: abc * 1000"},
      {"", "Conversion 4:  * 1000"},
      {"1.5.0", "Conversion 4: 1.5.0 * 1000"},
      {".", "Conversion 4: . * 1000"},
  };
  for (const auto& [attribute, source] : cases) {
    std::vector<PassElement> elements = {element(13, attribute)};
    run(table, elements);
    ASSERT_EQ(elements.size(), 3u) << attribute;
    EXPECT_EQ(elements[1].value, "0") << attribute;
    EXPECT_EQ(elements[1].source, source) << attribute;
    EXPECT_EQ(elements[2].value, "0") << attribute;
  }
  // Blanks around a number are trimmed for the arithmetic only.
  std::vector<PassElement> elements = {element(13, "  2.50 ")};
  run(table, elements);
  EXPECT_EQ(elements[1].value, "2500.00");
  // The value keeps the two decimals of "2.50" (2500.00). The source text keeps the blanks exactly
  // as they were in the attribute.
  EXPECT_EQ(elements[1].source, "Conversion 4:   2.50  * 1000");
}

TEST(ApplyConversionsTest, SourceTextIsCutAtFiftyCharacters) {
  EXPECT_EQ(conversion_source_text(4, "#x# * 1000", "2.0"), "Conversion 4: 2.0 * 1000");
  // Every placeholder is replaced.
  EXPECT_EQ(conversion_source_text(9, "#x#+#x#", "1"), "Conversion 9: 1+1");
  // "Conversion 4: " is 14 characters; 35 more ASCII characters leave one
  // place, taken by a whole two-byte character.
  const std::string value = std::string(35, '1') + "\xC3\xA9\xC3\xA9";
  const std::string text = conversion_source_text(4, "#x# * 1000", value);
  // 14 + 35 = 49 characters, so one of the two-byte characters fits and the second is dropped.
  EXPECT_EQ(text, "Conversion 4: " + std::string(35, '1') + "\xC3\xA9");
  // Four-byte characters are never split either.
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string many;
  for (int i = 0; i < 60; ++i) many += emoji;
  const std::string cut = conversion_source_text(12, "#x#", many);
  // "Conversion 12: " is 15 characters, which leaves room for 35 four-byte characters, 140 bytes.
  std::string expected = "Conversion 12: ";
  for (int i = 0; i < 35; ++i) expected += emoji;
  EXPECT_EQ(cut, expected);
}

TEST(ApplyConversionsTest, SortIsStableForSmallAndLargeLists) {
  // The same order whether the insertion sort (below 21) or the merge sort runs.
  std::mt19937 rng(7);
  for (size_t n : {2u, 5u, 20u, 21u, 60u}) {
    std::vector<ConversionCandidate> candidates(n);
    for (size_t i = 0; i < n; ++i) {
      ConversionCandidate& c = candidates[i];
      c.priority = static_cast<int32_t>(rng() % 3) * 50;
      // Times range from -1 to 1 or are absent, and ids range from 0 to 2. Ties are therefore
      // frequent, and pattern_id records the input order so stability can be checked.
      c.created_on = rng() % 3 == 0 ? NULL_TIME : static_cast<int64_t>(rng() % 3) - 1;
      c.conversion_id = static_cast<int32_t>(rng() % 3);
      c.pattern_id = static_cast<int32_t>(i);  // creation order
    }
    // Expected: lexicographic on (-priority, has time, -time, id, creation).
    auto key = [](const ConversionCandidate& c) {
      const bool timed = c.created_on != NULL_TIME;
      // Negating priority and time turns "higher first" into ascending order, and false sorts
      // before true, so untimed candidates lead. Ending the key with the input order makes the
      // unstable std::sort give the stable result.
      return std::make_tuple(-int64_t{c.priority}, timed, timed ? -c.created_on : 0,
                             c.conversion_id, c.pattern_id);
    };
    std::vector<ConversionCandidate> expected = candidates;
    std::sort(expected.begin(), expected.end(),
              [&](const auto& a, const auto& b) { return key(a) < key(b); });
    sort_conversion_candidates(candidates);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(candidates[i].pattern_id, expected[i].pattern_id) << n;
  }
}

TEST(ApplyConversionsTest, ReadsTheArchiveConversionTable) {
  // Rows given out of id order; the archive holds them by id, and formula
  // texts come from its string pool.
  const auto archive = testing::fixture_from_sql(R"sql(
    INSERT INTO Conversion (Id, FromElementId, ToElementId, Formula) VALUES
      (7, 13, 12, '#x# / 0.016387064 '), (4, 13, 11, '#x# * 1000'),
      (1, 11, 12, '#x# / 16.387064 '), (3, 11, 13, '#x# / 1000.');
  )sql");
  std::vector<PassElement> elements = {element(13, "2.0")};
  apply_conversions(**archive, elements);
  EXPECT_EQ(appended(elements, 1),
            (Appended{{11, "2000.0", "Conversion 4: 2.0 * 1000"},
                      {12, "122.0474881894645679", "Conversion 7: 2.0 / 0.016387064 "}}));

  // An archive without conversions leaves the pass alone.
  const auto empty = testing::fixture_from_sql("");
  std::vector<PassElement> untouched = {element(13, "2.0")};
  // With no conversion rows, conversion_candidates returns at once and nothing is appended.
  apply_conversions(**empty, untouched);
  EXPECT_EQ(untouched.size(), 1u);
}

}  // namespace
}  // namespace kestrano
