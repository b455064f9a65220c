#include "vin/vin.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrano {
namespace {

TEST(VinTest, TablesAgreeWithTheAlphabet) {
  EXPECT_EQ(VIN_ALPHABET.size(), 33u);
  EXPECT_EQ(MODEL_YEAR_CODES.size(), 30u);
  for (char c = 'A'; c <= 'Z'; ++c) {
    const bool in_alphabet = VIN_ALPHABET.find(c) != std::string_view::npos;
    EXPECT_EQ(is_vin_char(c), in_alphabet) << c;
    EXPECT_EQ(((VIN_LETTER_MASK >> (c - 'A')) & 1u) != 0, in_alphabet) << c;
  }
  EXPECT_FALSE(is_vin_char('a'));
  EXPECT_FALSE(is_vin_char('*'));
}

TEST(VinTest, ModelYearCodes) {
  const std::pair<char, int32_t> years[] = {{'A', 2010}, {'H', 2017}, {'J', 2018}, {'N', 2022},
                                            {'P', 2023}, {'R', 2024}, {'T', 2026}, {'V', 2027},
                                            {'Y', 2030}, {'1', 2031}, {'9', 2039}};
  for (const auto& [code, year] : years) EXPECT_EQ(model_year_of_code(code), year) << code;
  for (char c : {'U', 'Z', '0', 'I', 'O', 'Q', 'a', '*'}) {
    EXPECT_EQ(model_year_code_index(c), -1) << c;
    EXPECT_EQ(model_year_of_code(c), std::nullopt) << c;
  }
}

TEST(VinTest, NormalizeVin) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" 1hgcm82633a004352\t", "1HGCM82633A004352"},
      {"\v\f\r\n1hg cm-8\n", "1HG CM-8"},  // inner space and punctuation stay
      {"\x1C"
       "abc\x7F",
       "\x1C"
       "ABC\x7F"},  // only the six ASCII blanks are trimmed
      {"1hg\xC3\xA9m82633a004352", "1HG&M82633A004352"},
      {"1HGCM82633A004352\xC2\xA0", "1HGCM82633A004352&"},  // no-break space is not trimmed
      {" \xF0\x9F\x98\x80x ", "&X"},                        // one & per character, however long
      {"a\xFF\xC3"
       "b",
       "A&&B"},                                          // invalid bytes: one & per maximal subpart
      {"1hgcm82633a004352xyz", "1HGCM82633A004352XYZ"},  // over-long input is kept
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_vin(in), out) << in;
}

TEST(VinTest, WmiOf) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"1", "1"},
      {"AB9", "AB9"},
      {"1HGCM82633A004352", "1HG"},
      {"AB9CD1234EF5G", "AB9"},      // 13 bytes: too short for a six-character WMI
      {"AB9CD1234EF5GH", "AB95GH"},  // 14 bytes: positions 1-3 and 12-14
      {"AB9CD1234EF5GH678", "AB95GH"},
      {"12\xC3\xA9"
       "X",
       "12\xEF\xBF\xBD"},  // a character cut by the slicing
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(wmi_of(in), out) << in;
}

TEST(VinTest, DescriptorOf) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "***********"},
      {"ABC", "ABC********"},
      {"1HGCM82633A004352", "1HGCM826*3A"},
      {"1hgcm82633a004352", "1HGCM826*3A"},
      {"AB9CD1234EF5GH678", "AB9CD123*EF5GH"},
      {"AB9CD", "AB9CD*********"},
      {"1HGCM82633A004352EXTRA", "1HGCM826*3A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(descriptor_of(in), out) << in;
}

TEST(VinTest, VinKeyOf) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"1HG", ""},
      {"1HGC", "C"},
      {"1HGCM8263", "CM826"},     // 9 bytes: no "|"
      {"1HGCM82633", "CM826|3"},  // 10 bytes: 7 characters
      {"1HGCM82633A004352", "CM826|3A004352"},
      {"1HGCM82633A004352XYZ", "CM826|3A004352"},  // beyond 17 ignored
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vin_key_of(in), out) << in;
}

TEST(VinTest, IsCarLike) {
  struct Case {
    int32_t vehicle_type;
    int32_t truck_type;
    bool car_like;
  };
  const Case cases[] = {{2, NULL_I32, true},  {7, 5, true},  {3, 1, true},        {3, 2, false},
                        {3, NULL_I32, false}, {1, 1, false}, {NULL_I32, 1, false}};
  for (const Case& c : cases) {
    WmiRow row{};
    row.vehicle_type_id = c.vehicle_type;
    row.truck_type_id = c.truck_type;
    EXPECT_EQ(is_car_like(row), c.car_like) << c.vehicle_type << "/" << c.truck_type;
  }
}

TEST(VinTest, CheckDigit) {
  struct Case {
    std::string vin;
    uint8_t vehicle_class;
    int32_t expected;
  };
  const Case cases[] = {
      {"11111111111111111", 0, '1'},  // weights sum to 89
      {"1HGCM82633A004352", 1, '3'},
      {"1M8GDM9AXKP042788", 1, 'X'},
      {"WP0ZZZ99ZTS392124", 1, '8'},
      {"ZZZZZZZZZZZZZZZZZ", 0, '?'},  // letters at 15-17
      {"1111111111111111", 0, -1},
      {"111111111111111111", 0, -1},
      {"", 1, -1},
      {"1HGCM82633A00435Q", 0, '?'},
      {"Q1111111111111111", 0, '?'},
      {"1HGCM8263UA004352", 0, '?'},  // U is no model-year code
      {"1HGCM82630A004352", 0, '?'},  // nor is 0
      {"1HGCM82633A0043A2", 0, '?'},  // letter at 15
      {"1hgcm82633a004352", 1, '?'},  // lower case is never a VIN character
      {"1HGCM82633A0A4352", 0, '9'},  // letter at 13: accepted for class 0
      {"1HGCM82633A0A4352", 1, '?'},  // refused for the car-like class
      {"1HGCM82633A0A4352", 2, '?'},  // and for the candidate class
      {"1HGCM82633A0A4352", 3, '?'},  // odd classes behave as 1
      {"1HGCM82633A0A4352", 4, '9'},  // even ones as 0
      {"1HGCM82633A00B352", 0, '?'},  // letter at 14 needs a third character 9
      {"AB9CD1234EF5GH678", 1, '8'},  // third character 9: letters at 13 and 14
      {"AB9CD1234EF5GH678", 2, '8'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_digit(c.vin, c.vehicle_class), c.expected)
        << c.vin << " class " << int(c.vehicle_class);
  }
}

TEST(VinTest, CheckDigitRulesFollowTheThirdArgument) {
  // The third-character argument, not the VIN's own third byte, decides the
  // rules of positions 13 and 14.
  const std::string vin = "AB9CD1234EF5GH678";
  EXPECT_EQ(check_digit(vin.data(), vin.size(), '1', 0), '?');
  const std::string car = "1HGCM82633A0A4352";
  EXPECT_EQ(check_digit(car.data(), car.size(), '9', 1), '9');
  EXPECT_EQ(check_digit(car.data(), car.size(), 0, 0), '9');
}

}  // namespace
}  // namespace kestrano
