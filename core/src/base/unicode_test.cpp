/*
 * Checks the UTF-8 helpers of base/unicode.h against fixed tables of inputs and expected results.
 * The helpers covered are decoding with its step lengths, lossy decoding and validity, append_utf8
 * round trips, white-space trimming, character-counted prefixes, ASCII case mapping and the tab or
 * line-break scan. Each table test loops over its cases and streams the input into the failure
 * message. The tests share no state and can run in any order.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kestrano {
namespace {

TEST(UnicodeTest, WhiteSpaceIsExactlyTheUnicodeProperty) {
  // The 25 values are the six ASCII ones (0x09 to 0x0D and 0x20), three more below 0x2000, the
  // eleven from 0x2000 to 0x200A, and five above those.
  const std::set<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  std::set<char32_t> found;
  // Every value up to U+10FFFF is scanned, surrogates included, so the set comparison catches an
  // extra code point as well as a missing one.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c)) found.insert(c);
  }
  EXPECT_EQ(found, expected);
}

TEST(UnicodeTest, DecodeStepLengths) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    uint32_t length;
    bool valid;
  };
  // An invalid case has length 1 when the second byte already rules out a well-formed sequence: C0
  // never leads, and E0, ED and F4 restrict their second byte. A truncated but well-formed prefix
  // keeps all of its bytes, as F0 9F 98 does with length 3.
  const Case cases[] = {
      {"A", 'A', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", 0xFFFD, 1, false},              // stray continuation byte
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong lead
      {"\xE0\x80\x80", 0xFFFD, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xF0\x9F\x98", 0xFFFD, 3, false},      // cut at the end of the text
      {"\xE2\x82"
       "A",
       0xFFFD, 2, false},  // broken by an ASCII byte
  };
  for (const Case& c : cases) {
    const Utf8Step step = decode_utf8_at(c.bytes, 0);
    EXPECT_EQ(step.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(step.length, c.length) << c.bytes;
    EXPECT_EQ(step.valid, c.valid) << c.bytes;
  }
}

TEST(UnicodeTest, LossyReplacesEachMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Worked example: F1 80 80 E1 80 C2 gives three replacements, since F1 80 80 is broken by E1, E1
  // 80 is broken by C2, and C2 ends the text.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\x80"
       "b",
       "a" + fffd + "b"},
      {"\xF0\x9F\x98", fffd},
      {"\xE0\x80\x80", fffd + fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xE2\x82"
       "A",
       fffd + "A"},
      {"\xF1\x80\x80\xE1\x80\xC2", fffd + fffd + fffd},
      {"\xFF\xFE", fffd + fffd},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out) << in;
    // A text is valid exactly when lossy decoding leaves it unchanged, so each case checks both
    // functions.
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
}

TEST(UnicodeTest, AppendUtf8RoundTrips) {
  // The first and last code point of each encoded length are included. A decoded length equal to
  // s.size() shows that exactly one character was written.
  for (char32_t c : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                     char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    append_utf8(s, c);
    const Utf8Step step = decode_utf8_at(s, 0);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, c);
    EXPECT_EQ(step.length, s.size());
  }
  std::string s;
  append_utf8(s, 0xD800);
  append_utf8(s, 0x110000);
  EXPECT_EQ(s, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UnicodeTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  2.50 ", "2.50"},
      // no-break space, ideographic space, next line, line separator
      {"\xC2\xA0\xE3\x80\x80x y\xC2\x85\xE2\x80\xA8", "x y"},
      // zero-width space, BOM and the information separators are not white space
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
      {"\x1Fx\x1C", "\x1Fx\x1C"},
      // invalid bytes stop the trim and are kept
      {" \x80 x \xA0 ", "\x80 x \xA0"},
      {" \xC2", "\xC2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
  EXPECT_EQ(trim_start_white_space(" a "), "a ");
  EXPECT_EQ(trim_end_white_space(" a "), " a");
}

TEST(UnicodeTest, FirstCharsNeverSplitsACharacter) {
  const std::string text =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
      "b";  // a é € 😀 b
  const std::pair<size_t, std::string> cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a\xC3\xA9"},
      {3, "a\xC3\xA9\xE2\x82\xAC"},
      {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {5, text},
      {50, text},
  };
  for (const auto& [n, out] : cases) EXPECT_EQ(first_chars(text, n), out) << n;
  EXPECT_EQ(char_count(text), 5u);
  // An invalid sequence counts as one character, as its U+FFFD would.
  EXPECT_EQ(first_chars("\xF0\x9F\x98"
                        "ab",
                        2),
            "\xF0\x9F\x98"
            "a");
}

TEST(UnicodeTest, AsciiCaseMappingKeepsOtherBytes) {
  std::string s = "abzAZ09-\xC3\xA9\xC3\x89";
  // The bytes of é and É (C3 A9, C3 89) lie outside A-Z and a-z and stay as they are.
  ascii_upper_in_place(s);
  EXPECT_EQ(s, "ABZAZ09-\xC3\xA9\xC3\x89");
  ascii_lower_in_place(s);
  EXPECT_EQ(s, "abzaz09-\xC3\xA9\xC3\x89");
  EXPECT_TRUE(is_ascii("ABC \x7F"));
  EXPECT_FALSE(is_ascii("AB\xC3\xA9"));
}

// Each of the three bytes at every place of texts of up to 40 bytes (across
// the 16-byte blocks and the overlapping last one), and texts without them.
TEST(UnicodeTest, TabOrLineBreakAnywhere) {
  for (size_t length = 0; length <= 40; ++length) {
    const std::string plain(length, 'a');
    EXPECT_FALSE(has_tab_or_line_break(plain)) << length;
    // Vertical tab, 0x0B, lies between line feed and carriage return, so this catches a scan that
    // tests the whole range from 0x09 to 0x0D.
    EXPECT_FALSE(has_tab_or_line_break(std::string(length, '\x0B')));  // vertical tab is not one
    for (size_t at = 0; at < length; ++at) {
      for (const char c : {'\t', '\n', '\r'}) {
        std::string text = plain;
        text[at] = c;
        EXPECT_TRUE(has_tab_or_line_break(text)) << length << " " << at;
      }
    }
  }
}

}  // namespace
}  // namespace kestrano
