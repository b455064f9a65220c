#include "keyspec/synthesize.h"

#include <gtest/gtest.h>

#include "vin/vin.h"

namespace kestrano {
namespace {

TEST(SynthesizeVin, WithoutRandomSource) {
  struct Case {
    std::string code, key;
    int32_t year;
    std::string vin;  // "" for a refused VIN
  };
  const Case cases[] = {
      {"1HG", std::string(FREE_DESCRIPTOR_KEY), 2015, "1HGAAAAAXFA111111"},
      {"1A9XYZ", std::string(FREE_DESCRIPTOR_KEY), 2015, "1A9AAAAA9FAXYZ111"},
      // The key's positions 12-14 replace a six-character code's tail.
      {"1A9XYZ", "*****|**567", 2015, "1A9AAAAA?FA567111"},
      // A fixed first slot after "|" replaces the model-year code.
      {"1HG", "ABCDE|F", 2020, "1HGABCDE?FA111111"},
      {"1HG", "CM8", 2020, "1HGCM8AA?LA111111"},
      {"1HG", "", 2010, "1HGAAAAA?AA111111"},
      {"1HG", "*****", 2040, "1HGAAAAA?AA111111"},
      {"1HG", "*****", 2039, "1HGAAAAA?9A111111"},
      {"1HG", "*****", 2009, "1HGAAAAA?9A111111"},
      {"1HG", "*****", 1995, "1HGAAAAA?SA111111"},
      {"1HG", "A[1-3]#**|*[IO0]", 2015, "1HGA11AA?F0111111"},
      {"1HG", "ABCDEFG|*123456789", 2015, "1HGABCDE?F1234567"},  // extra slots write nothing
      {"1HG", "*|*|Z", 2015, "1HGAAAAA?FA111111"},               // a third part is ignored
      {"AB", "", 2015, "ABAAAAAA?FA111111"},                     // a short code writes what it has
      {"1HGX", "", 2015, "1HGAAAAA?FA111111"},                   // 4 bytes: only the first three
      // I, O or Q left anywhere refuses the VIN.
      {"1HG", "I****", 2015, ""},
      {"1HG", "**[OQ]", 2015, ""},
      {"1HG", "*****|*Q", 2015, ""},
      {"1IG", "", 2015, ""},
  };
  for (const auto& c : cases) {
    const auto vin = synthesize_vin(c.code, c.key, c.year, nullptr);
    if (c.vin.empty()) {
      EXPECT_EQ(vin, std::nullopt) << c.code << " " << c.key;
      continue;
    }
    ASSERT_TRUE(vin) << c.code << " " << c.key;
    std::string want = c.vin;
    if (want[8] == '?') {
      // The check digit is the class-0 check digit of the VIN.
      want[8] = '0';
      want[8] = static_cast<char>(check_digit(want, CHECK_CLASS_OTHER));
    }
    EXPECT_EQ(*vin, want) << c.code << " " << c.key << " " << c.year;
  }
}

TEST(SynthesizeVin, ForbiddenCharacterGivesCheckDigitZero) {
  // A letter at position 15 has no check digit: "0" is written instead.
  EXPECT_EQ(synthesize_vin("1HG", "*****|****A", 2015, nullptr), "1HGAAAAA0FA11A111");
  // Lower-case letters are not refused, but are not VIN characters either.
  EXPECT_EQ(synthesize_vin("1HG", "a", 2015, nullptr), "1HGaAAAA0FA111111");
}

TEST(SynthesizeVin, NonAsciiKeyBytesAreReadAsText) {
  // A stray non-ASCII byte becomes U+FFFD: the text is no longer 17 bytes, so
  // the check digit is "0".
  const auto vin = synthesize_vin("1HG", "\xC3", 2015, nullptr);
  ASSERT_TRUE(vin);
  EXPECT_EQ(*vin,
            "1HG\xEF\xBF\xBD"
            "AAAA0FA111111");
}

TEST(SynthesizeVin, RandomDrawOrder) {
  const uint64_t seed = 12345;
  SplitMix64 expect{seed};
  std::string want =
      "1HG"
      "?????"
      "0"
      "L"
      "?"
      "??????";
  for (size_t p : {4, 5, 6, 7, 8, 11}) want[p - 1] = VIN_ALPHABET[expect.next() % 33];
  for (size_t p = 12; p <= 17; ++p) want[p - 1] = static_cast<char>('0' + expect.next() % 10);
  const uint64_t hash_draw = expect.next() % 10;  // the key's "#", after the twelve
  want[4] = static_cast<char>('0' + hash_draw);
  want[8] = static_cast<char>(check_digit(want, CHECK_CLASS_OTHER));

  SplitMix64 rng{seed};
  const auto vin = synthesize_vin("1HG", "*#", 2020, &rng);
  ASSERT_TRUE(vin);
  EXPECT_EQ(*vin, want);
  EXPECT_EQ(rng.state, seed + 13 * SPLITMIX64_GAMMA);
}

TEST(SynthesizeVin, RandomVinsAreWellFormed) {
  SplitMix64 rng{99};
  for (int i = 0; i < 500; ++i) {
    const auto vin = synthesize_vin("5YJ", "3E1*[A-D]|*[1-9]", 2020, &rng);
    if (!vin) continue;  // a drawn I, O or Q is impossible here, but stay general
    ASSERT_EQ(vin->size(), 17u);
    EXPECT_EQ((*vin)[8], check_digit(*vin, CHECK_CLASS_OTHER)) << *vin;
    EXPECT_EQ(vin->substr(0, 6), "5YJ3E1");
    EXPECT_NE((*vin)[10], '0');  // position 11 is [1-9]
  }
}

}  // namespace
}  // namespace kestrano
