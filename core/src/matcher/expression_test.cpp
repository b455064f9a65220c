#include "matcher/expression.h"

#include <gtest/gtest.h>

#include <string>

#include "base/panic.h"
#include "matcher/expression_cache.h"
#include "matcher/key_match.h"

namespace kestrano {
namespace {

TEST(Expression, FastFormParsesPositions) {
  const auto sets = parse_position_sets("^..C[AB]\\|[1A-C].*");
  ASSERT_TRUE(sets.has_value());
  ASSERT_EQ(sets->size(), 6u);
  EXPECT_TRUE((*sets)[0].contains('Z'));
  EXPECT_FALSE((*sets)[0].contains('\n'));  // "." is any byte but a line feed
  EXPECT_TRUE((*sets)[2].contains('C'));
  EXPECT_FALSE((*sets)[2].contains('c'));
  EXPECT_TRUE((*sets)[3].contains('A') && (*sets)[3].contains('B') && !(*sets)[3].contains('C'));
  EXPECT_TRUE((*sets)[4].contains('|'));
  for (char c : {'1', 'A', 'B', 'C'}) EXPECT_TRUE((*sets)[5].contains(c)) << c;
  EXPECT_FALSE((*sets)[5].contains('-'));

  const auto empty = parse_position_sets("^.*");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(Expression, TextsOutsideTheFastForm) {
  for (const char* text : {
           "",             // too short
           "..C.*",        // no anchor
           "^..C",         // no final .*
           "^[C-A].*",     // a range whose first byte is above its last
           "^[^A].*",      // a negated class
           "^A+.*",        // a quantifier
           "^(A).*",       // a group
           "^[AB.*",       // an unclosed class
           "^A\\",         // a final backslash (no final .* either)
           "^\xC3\xA9.*",  // a byte of 0x80 or above
       }) {
    EXPECT_FALSE(parse_position_sets(text).has_value()) << text;
  }
}

TEST(Expression, Matching) {
  struct Case {
    const char* expression;
    const char* vin_key;
    bool match;
  };
  const Case cases[] = {
      {"^..C[AB].*", "XYCA1|2", true},
      {"^..C[AB].*", "XYCC1|2", false},
      {"^..C[AB].*", "XYC", false},  // shorter than the positions
      {"^.*", "", true},             // no positions: every key
      {"^.....\\|.[1A-JT].*", "ABCDE|9T", true},
      {"^.....\\|.[1A-JT].*", "ABCDE|9K", false},
      {"^[^A].*", "BCD", true},  // regular-expression engine
      {"^[^A].*", "ACD", false},
      {"^A+B.*", "AAAB", true},
      {"^[C-A].*", "ABC", false},  // refused by the engine: never matches
      {"^([A.*", "ABC", false},
      {"X", "ABXD", true},  // found anywhere when not anchored
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expression_matches(compile_expression(c.expression), c.vin_key), c.match)
        << c.expression << " / " << c.vin_key;
  }
}

TEST(Expression, PlainKeys) {
  struct Case {
    const char* keys;
    const char* vin_key;
    bool match;
  };
  const Case cases[] = {
      {"1", "1ABCD|E", true},
      {"1", "2ABCD|E", false},
      {"*B_D", "ABCD|E", true},  // "*" and "_" match any byte
      {"**#", "AB#", true},      // "#" is a plain character here
      {"**#", "AB1", false},
      {"ABCDE|F", "ABCDE|FGH", true},  // later bytes are not looked at
      {"ABCDE|FG", "ABCDE|F", false},  // a shorter VIN key never matches
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain_key_matches(c.keys, c.vin_key), c.match) << c.keys << " / " << c.vin_key;
  }
}

TEST(ExpressionCache, CompilesOncePerIdAndRefusesReentrance) {
  ExpressionCacheBorrow cache;
  const std::string text = "^A.*";
  const CompiledExpression& first = cache->get(7, text);
  const size_t size = cache->size();
  EXPECT_EQ(&cache->get(7, text), &first);
  EXPECT_EQ(cache->size(), size);
  EXPECT_THROW(ExpressionCacheBorrow again, Panic);
}

}  // namespace
}  // namespace kestrano
