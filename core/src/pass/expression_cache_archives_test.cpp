// The thread's compiled expressions when one thread reads two archives whose
// rows share an expression string id but not its text.
#include <gtest/gtest.h>

#include "matcher/key_match.h"
#include "pass/pass_core.h"
#include "testing/archive_rows.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

namespace ta = test_archive;

std::shared_ptr<testing::Archive> one_class_key(std::string_view keys) {
  return testing::fixture_from_sql(ta::standard_elements() + ta::wmi(1, "AAA", 5, 2) +
                                   ta::link(1, 1, 10, 2000) + ta::schema(10) +
                                   ta::pattern(1, 10, keys, 114, "note"));
}

size_t notes(const Db& db, std::string_view vin_key) {
  SchemaMatchCache cache;
  const PassCoreResult r =
      decode_pass_core(db, "AAA", vin_key, false, 0, MODEL_YEAR_KEYS, 1700000000000000, cache);
  return static_cast<size_t>(
      std::count_if(r.elements.begin(), r.elements.end(),
                    [](const PassElement& e) { return e.element_id == 114; }));
}

TEST(ExpressionCacheArchives, AnotherArchiveDoesNotChangeTheExpressionsInUse) {
  const auto a = one_class_key("A[B]");
  const auto b = one_class_key("A[C]");
  const PatternRow& row_a = (*a)->patterns()[0];
  const PatternRow& row_b = (*b)->patterns()[0];
  ASSERT_EQ(row_a.regex, row_b.regex);  // same id, texts "^A[B].*" and "^A[C].*"
  EXPECT_EQ(notes(**a, "AB"), 1u);
  EXPECT_TRUE(key_matches(**b, row_b, "AC"));
  EXPECT_FALSE(key_matches(**b, row_b, "AB"));
  // Archive A still matches through its own expression.
  EXPECT_EQ(notes(**a, "AB"), 1u);
  EXPECT_EQ(notes(**a, "AC"), 0u);
}

}  // namespace
}  // namespace kestrano
