#include "matcher/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vin/vin.h"

namespace kestrano {
namespace {

// The (unit, character) pairs of a key written compactly: one entry per
// unit that yields characters, listing them in order.
std::vector<KeyChar> pairs(std::initializer_list<std::pair<uint32_t, std::string>> units) {
  std::vector<KeyChar> out;
  for (const auto& [unit, chars] : units) {
    for (unsigned char c : chars) out.push_back({unit, c});
  }
  return out;
}

std::string alphabet_without(std::string_view removed) {
  std::string out;
  for (char c : VIN_ALPHABET) {
    if (removed.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

TEST(CharsetTest, AllowedCharsOfKeys) {
  const std::string digits = "0123456789";
  const std::string letters = alphabet_without(digits);
  struct Case {
    std::string key;
    std::vector<KeyChar> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"*****", {}},
      {"*P2[D-M]*|*G", pairs({{2, "P"}, {3, "2"}, {4, "DEFGHJKLM"}, {6, "|"}, {8, "G"}})},
      {"**###", pairs({{3, digits}, {4, digits}, {5, digits}})},
      {"[A-Z]", pairs({{1, letters}})},
      {"[0-9A-Z]", pairs({{1, std::string(VIN_ALPHABET)}})},
      {"[a-c]x", pairs({{1, "ABC"}, {2, "x"}})},  // classes upper-cased, literals kept
      {"[^ABC]", pairs({{1, alphabet_without("ABC")}})},
      {"[Z-A]B", pairs({{2, "B"}})},  // does not compile; numbering goes on
      {"[X__________]", pairs({{1, "X__________"}})},
      {"[IO]", pairs({{1, "IO"}})},  // no range: taken as written
      {"[1268_______]", pairs({{1, "1268_______"}})},
      {"[#]", pairs({{1, "#"}})},  // "#" inside a class is itself
      {"[A*|B]", pairs({{1, "AB"}})},
      {"A]B", pairs({{1, "A"}, {2, "]"}, {3, "B"}})},  // a stray "]" is ordinary
      {"AB[CD", pairs({{1, "A"}, {2, "B"}})},          // unclosed class: nothing
      {"[[A]B", pairs({{1, "A"}, {2, "B"}})},          // a second "[" is collected
      {"[]A", pairs({{2, "A"}})},                      // empty class: a unit with nothing
  };
  for (const Case& c : cases) {
    const std::vector<KeyChar> got = allowed_chars_of_class(c.key);
    EXPECT_EQ(got, c.expected) << c.key;
  }
}

TEST(CharsetTest, NonAsciiCharactersAreCodePoints) {
  const std::vector<KeyChar> got = allowed_chars_of_class("\xC3\xA9[\xC3\xA9\xC3\x89]");
  EXPECT_EQ(got, (std::vector<KeyChar>{{1, 0xE9}, {2, 0xE9}, {2, 0xC9}}));
}

TEST(CharsetTest, CharsetOrderAndDisplayText) {
  EXPECT_TRUE(charset_order('_', '0'));
  EXPECT_TRUE(charset_order('9', 'A'));
  EXPECT_TRUE(charset_order('Z', 'a'));
  EXPECT_TRUE(charset_order(0xE9, '0'));  // non-ASCII counts as "other"
  EXPECT_TRUE(charset_order('#', '_'));
  EXPECT_FALSE(charset_order('A', 'A'));
  EXPECT_FALSE(charset_order('0', '_'));

  const std::pair<std::vector<uint32_t>, std::string> cases[] = {
      {{}, ""},
      {{'Z', '0', '_', '#'}, "#_0Z"},
      {{'8', '_', '2', '6', '1'}, "_1268"},
      {{'b', 'B', 0xE9, '5'},
       "\xC3\xA9"
       "5Bb"},
  };
  for (const auto& [chars, text] : cases) EXPECT_EQ(char_set_to_string(chars), text);
}

}  // namespace
}  // namespace kestrano
