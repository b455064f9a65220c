#include "conversion/conversion_memo.h"

#include <gtest/gtest.h>

#include <string>

#include "conversion/apply_conversions.h"
#include "conversion/exact_decimal.h"

namespace kestrano {
namespace {

// Answers equal the direct computation, for repeated inputs, for more inputs
// than the table has slots (answers get replaced), for two rows with the
// same id but other formulas, and for attributes too long to remember.
TEST(ConversionMemo, AnswersAsComputed) {
  const std::string formulas[] = {"#x# / 16.387064 ", "#x# * 1000", "#x# * 0.016387064 "};
  const std::string long_attribute(100, '7');
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3000; ++i) {
      const int32_t id = 1 + i % 5;
      const std::string& formula = formulas[(i + round) % 3];
      const std::string attribute = i % 97 == 0 ? long_attribute : std::to_string(i % 1500) + ".5";
      const ConversionOutput& got = convert_with_memo(id, formula, attribute);
      ASSERT_EQ(got.value, evaluate_formula(formula, attribute)) << formula << " " << attribute;
      ASSERT_EQ(got.source, conversion_source_text(id, formula, attribute));
    }
  }
}

}  // namespace
}  // namespace kestrano
