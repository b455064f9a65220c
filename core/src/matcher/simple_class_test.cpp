#include "matcher/simple_class.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>

#include "vin/vin.h"

namespace kestrano {
namespace {

// What the regular-expression engine says of "^" class "$" for each VIN
// character, in the verdict's form.
SimpleClassVerdict engine_verdict(const std::string& class_text) {
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re("^" + class_text + "$", options);
  SimpleClassVerdict v;
  v.compiles = re.ok();
  if (!v.compiles) return v;
  for (size_t i = 0; i < VIN_ALPHABET.size(); ++i) {
    if (RE2::FullMatch(std::string_view(&VIN_ALPHABET[i], 1), re)) v.admitted |= uint64_t{1} << i;
  }
  return v;
}

void expect_same_as_engine(const std::string& class_text) {
  const auto fast = evaluate_simple_class(class_text);
  if (!fast) return;  // left to the engine
  const SimpleClassVerdict engine = engine_verdict(class_text);
  EXPECT_EQ(fast->compiles, engine.compiles) << class_text;
  EXPECT_EQ(fast->admitted, engine.admitted) << class_text;
}

TEST(SimpleClassTest, KnownClasses) {
  struct Case {
    const char* text;
    bool simple;
    bool compiles;
    std::string admitted;  // in VIN_ALPHABET order
  };
  const Case cases[] = {
      {"[D-M]", true, true, "DEFGHJKLM"},
      {"[A-Z]", true, true, "ABCDEFGHJKLMNPRSTUVWXYZ"},
      {"[0-9A-C]", true, true, "ABC0123456789"},
      {"[^ABC]", true, true, "DEFGHJKLMNPRSTUVWXYZ0123456789"},
      {"[Z-A]", true, false, ""},
      {"[A-]", true, true, "A"},        // "-" last is literal
      {"[-A]", true, true, "A"},        // "-" first is literal
      {"[A-C-E]", true, true, "ABCE"},  // "-" after a range is literal
      {"[+-1]", true, true, "01"},      // range over punctuation
      {"[A^B]", true, true, "AB"},      // "^" inside is literal
      {"[^-]", true, true, std::string(VIN_ALPHABET)},
      {"[]", false, false, ""},
      {"[^]", false, false, ""},
      {"[A\\-C]", false, false, ""},      // escapes go to the engine
      {"[[:alpha:]]", false, false, ""},  // so do nested brackets
      {"[\xC3\xA9-\xC3\xBF]", false, false, ""},
  };
  for (const Case& c : cases) {
    const auto got = evaluate_simple_class(c.text);
    ASSERT_EQ(got.has_value(), c.simple) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->compiles, c.compiles) << c.text;
    uint64_t expected = 0;
    for (char ch : c.admitted) expected |= uint64_t{1} << VIN_ALPHABET.find(ch);
    EXPECT_EQ(got->admitted, expected) << c.text;
    expect_same_as_engine(c.text);
  }
}

// Random classes over the characters that matter to the parse agree with
// the engine.
TEST(SimpleClassTest, AgreesWithTheEngine) {
  const std::string pieces = "AHJMNZ09_-^*#|.$( ";
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    std::string text = "[";
    const int length = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    text += ']';
    expect_same_as_engine(text);
  }
}

}  // namespace
}  // namespace kestrano
