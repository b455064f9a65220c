/*
 * Checks the column lookups and name-list helpers with table-driven cases. Each case builds a utf8
 * schema from bare names, runs a lookup, and compares either the returned index or the exact error
 * message. The quoting helper is tested here too: quotes and backslashes are escaped, C0 and C1
 * control characters are escaped, and other UTF-8 passes through as it is.
 */
#include "dataset/column_names.h"

#include <gtest/gtest.h>

#include "dataset/quote.h"
#include "testing/arrow_arrays.h"

namespace kestrano {
namespace {

using testing::schema_of;

// Gives every field the utf8 type, because the lookups read only the names.
arrow::Schema names(const std::vector<std::string>& fields) {
  std::vector<std::pair<std::string, arrow::DataTypePtr>> typed;
  for (const auto& f : fields) typed.emplace_back(f, arrow::utf8());
  return schema_of(typed);
}

// One table row. When error is empty, the lookup must succeed with index, where nullopt means no
// column was found. Otherwise it must fail with exactly that message.
struct NameCase {
  std::vector<std::string> fields;
  std::optional<std::string> requested;
  std::optional<size_t> index;
  std::string error;
};

TEST(FindVinColumnByName, ExactRequestOrOneCaseInsensitiveVin) {
  // With no requested name, vin must match the whole name in any case, so "vin_number" and " vin"
  // match nothing and raise no error. A requested name is compared exactly and takes the first
  // duplicate, so "vin" in {"VIN","vin","vin"} gives 1.
  const std::vector<NameCase> cases = {
      {{"id", "VIN"}, std::nullopt, 1, ""},
      {{"vIN", "x"}, std::nullopt, 0, ""},
      {{"vin_number", " vin"}, std::nullopt, std::nullopt, ""},
      {{"VIN", "a", "vin"},
       std::nullopt,
       std::nullopt,
       "ambiguous VIN column: VIN, vin all match by name"},
      {{"VIN", "vin"}, "vin", 1, ""},
      {{"VIN", "vin", "vin"}, "vin", 1, ""},
      {{"VIN"}, "Vin", std::nullopt, "no column named \"Vin\""},
  };
  for (const auto& c : cases) {
    const auto result = find_vin_column_by_name(names(c.fields), c.requested);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(*result, c.index);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, DatasetErrorKind::Invalid);
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

// With no requested name, "Year" and "MODEL_YEAR" are two different candidates that are both
// present, so the result is an ambiguity error rather than a pick. A requested "year" does not
// match "Year" because requested names compare exactly.
TEST(FindYearColumnByName, CandidatesAreGatheredNotRanked) {
  const std::vector<NameCase> cases = {
      {{"vin", "MODEL_YR_NUM"}, std::nullopt, 1, ""},
      {{"vin", "year_of_sale"}, std::nullopt, std::nullopt, ""},
      {{"Year", "vin", "MODEL_YEAR"},
       std::nullopt,
       std::nullopt,
       "ambiguous caller-year column: Year, MODEL_YEAR"},
      // Matches are listed candidate by candidate, not in schema order.
      {{"sf_model_year", "year"},
       std::nullopt,
       std::nullopt,
       "ambiguous caller-year column: year, sf_model_year"},
      {{"Year", "MODEL_YEAR"}, "MODEL_YEAR", 1, ""},
      {{"Year"}, "year", std::nullopt, "no column named \"year\""},
  };
  for (const auto& c : cases) {
    const auto result = find_year_column_by_name(names(c.fields), c.requested);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(*result, c.index);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(FieldNameLists, JoinedInTheOrderGiven) {
  const auto s = names({"a", "b", "c"});
  // Indices {2, 0} keep their given order, so "c" comes before "a".
  EXPECT_EQ(join_field_names(s, {2, 0}), "c, a");
  EXPECT_EQ(field_names_at(s, {1}), std::vector<std::string>{"b"});
  const auto out = names({"vin", "year", "decoded_model_year", "Make", "Model"});
  // Only the counts decide. The passthrough names are the first fields.size() - projection_len -
  // 1, so 5-2-1 = 2 gives "vin, year", and 5-3-1 = 1 gives "vin".
  EXPECT_EQ(passthrough_names(out.fields, 2), "vin, year");
  EXPECT_EQ(passthrough_names(out.fields, 3), "vin");
}

TEST(QuoteName, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quote_name("ID"), "\"ID\"");
  EXPECT_EQ(quote_name("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_name("t\tn\nr\r"), "\"t\\tn\\nr\\r\"");
  EXPECT_EQ(quote_name(std::string("\0\x1b\x7f", 3)), "\"\\0\\u{1b}\\u{7f}\"");
  EXPECT_EQ(quote_name("é"), "\"é\"");
  // C1 controls are control characters too; U+00A0 is not one.
  EXPECT_EQ(quote_name("a\xc2\x85"
                       "b\xc2\x9f\xc2\xa0"),
            "\"a\\u{85}b\\u{9f}\xc2\xa0\"");
}

}  // namespace
}  // namespace kestrano
