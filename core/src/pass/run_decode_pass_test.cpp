#include "pass/run_decode_pass.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "pass/error_texts.h"
#include "pass/model_year.h"
#include "record/element_ids.h"
#include "record/error_code.h"
#include "testing/archive_rows.h"
#include "testing/decode_pass.h"
#include "testing/fixture.h"
#include "vin/vin.h"

namespace kestrano {
namespace {

namespace ta = test_archive;
using enum ErrorCode;

constexpr int64_t NOW = 1700000000000000;

// WMI "1CA" (passenger car) uses schema 10 from 2010 on. Its keys name
// positions 4-7 (ABCD), 8 (N, G, R or C) and 11 (X), so a VIN "1CAABCD?.AX..."
// has no position in error and no unused position. Position 8 decides the
// body class: N sedan, G glider, R off-road (ATV), C incomplete (cutaway).
// "2NM" (a truck) has a pattern without a Model; "3NP" is never published;
// "4NX" has a schema without a pattern that the VINs below match.
std::string verdict_sql() {
  return ta::standard_elements() + ta::wmi(1, "1CA", 5, 2) + ta::wmi(2, "2NM", 5, 3, "2") +
         ta::wmi(3, "3NP", 5, 2, "NULL", "") + ta::wmi(4, "4NX", 5, 2) + ta::link(1, 1, 10, 2010) +
         ta::link(2, 2, 11, 2010) + ta::link(3, 3, 10, 2010) + ta::link(4, 4, 12, 2010) +
         ta::schema(10) + ta::schema(11) + ta::schema(12) + ta::pattern(1, 10, "ABCD", 28, "100") +
         ta::pattern(2, 10, "****N", 5, "13") + ta::pattern(3, 10, "****G", 5, "64") +
         ta::pattern(4, 10, "****R", 5, "84") + ta::pattern(5, 10, "****C", 5, "62") +
         ta::pattern(6, 10, "*****|*X", 38, "T") + ta::pattern(7, 11, "ABCDN|*X", 5, "13") +
         ta::pattern(8, 12, "ZZZZZ", 5, "13") +
         "INSERT INTO VinException (Id, VIN, IsActive) VALUES (1, '1CAABCDN1AX123456', 1);\n";
}

// The VIN with a correct check digit (car-like rules unless told otherwise).
std::string checked(std::string vin, uint8_t vehicle_class = CHECK_CLASS_CAR_LIKE) {
  vin[8] = '0';
  vin[8] = static_cast<char>(check_digit(vin, vehicle_class));
  return vin;
}

struct Verdict {
  std::vector<ErrorCode> codes;
  bool check_digit_valid;
  std::map<uint32_t, std::string> texts;  // the six "Corrections" elements
  size_t corrections = 0;
};

Verdict run(const Db& db, std::string_view vin, std::optional<int32_t> year,
            bool year_certain = true, bool year_mismatch = false) {
  const PassResult r =
      testing::run_pass_of_vin(db, {.vin = vin,
                                    .now_micros = NOW,
                                    .year = PassYear{year.has_value(), year.value_or(0)},
                                    .year_certain = year_certain,
                                    .year_mismatch = year_mismatch});
  Verdict v{{}, r.check_digit_valid, {}, 0};
  for (const uint32_t code : r.error_codes) v.codes.push_back(ErrorCode{code});
  for (const PassElement& e : r.elements) {
    if (e.source != source::CORRECTIONS) continue;
    ++v.corrections;
    EXPECT_EQ(e.attribute_id, e.value);
    EXPECT_EQ(e.priority, 999);
    v.texts[e.element_id] = std::string(e.value.view());
  }
  EXPECT_EQ(r.suggested_vin, v.texts[ELEMENT_SUGGESTED_VIN]);
  return v;
}

const std::string TEXT_0 = "0 - VIN decoded clean. Check Digit (9th position) is correct";
const std::string TEXT_1 = "1 - Check Digit (9th position) does not calculate properly";
const std::string INCOMPLETE =
    "Incomplete Vehicle Warning - Please be advised that the vehicle may have been altered and "
    "may not be an accurate representation of the vehicle in its current condition.";
const std::string UNCERTAIN =
    "The Model Year decoded for this VIN may be incorrect. If you know the Model year, please "
    "enter it and decode again to get more accurate information.";

TEST(RunDecodePass, CodesAndTexts) {
  const auto archive = testing::fixture_from_sql(verdict_sql());
  const Db& db = **archive;
  const std::string clean = checked("1CAABCDN?AX123456");
  std::string wrong_digit = clean;
  wrong_digit[8] = clean[8] == '5' ? '6' : '5';

  struct Case {
    const char* label;
    std::string vin;
    std::optional<int32_t> year;
    bool certain;
    bool mismatch;
    std::vector<ErrorCode> codes;
    std::string error_text;
    std::string additional;
    std::string suggested;
  };
  // clang-format off
  const Case cases[] = {
      {"clean", clean, 2010, true, false, {Clean}, TEXT_0, "", ""},
      {"wrong check digit", wrong_digit, 2010, true, false, {CheckDigit}, TEXT_1, "", ""},
      {"glider warns of an incomplete vehicle too", checked("1CAABCDG?AX123456"), 2010, true, false,
       {Clean, Glider},
       TEXT_0 + "; 9 - Glider Warning - A \"Glider\" is not a \"motor vehicle\", as defined "
       "in 49 U.S.C. 30102(a)(6), and cannot be assigned a VIN that meets 49 CFR Part 565 "
       "requirements", INCOMPLETE, ""},
      {"incomplete body class", checked("1CAABCDC?AX123456"), 2010, true, false, {Clean}, TEXT_0,
       INCOMPLETE, ""},
      {"caller year differs", clean, 2010, true, true, {Clean, ModelYearMismatch}, TEXT_0 +
       "; 12 - Model Year Warning - Model Year entered for decoding with VIN does not match the "
       "model year based on the 10th position in VIN.", "", ""},
      {"uncertain model year", clean, 2010, false, false, {Clean}, TEXT_0, UNCERTAIN, ""},
      {"no model year", clean, std::nullopt, true, false, {IncorrectModelYear},
       "11 - Incorrect Model Year - "
       "Position 10 does not match valid model year codes (I, O, Q, U, Z, 0). Decoded data may "
       "not be accurate.", "", ""},
      {"never published", checked("3NPABCDN?AX123456"), 2010, true, false, {WmiNotRegistered},
       "7 - Manufacturer "
       "is not registered with NHTSA for sale or importation in the U.S. for use on U.S roads; "
       "Please contact the manufacturer directly for more information", "", ""},
      {"no pattern matched", checked("4NXABCDN?AX123456"), 2010, true, false, {NoDetailedData},
       "8 - No detailed data available currently", "", ""},
      {"clean without a model", checked("2NMABCDN?AX123456", CHECK_CLASS_OTHER), 2010, true, false,
       {Clean, UnusedPositions},
       TEXT_0 + "; 14 - Unable to provide information for some of the characters in the VIN, "
       "based on the manufacturer submission.", "", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    const Verdict v = run(db, c.vin, c.year, c.certain, c.mismatch);
    EXPECT_EQ(v.codes, c.codes) << c.label;
    EXPECT_EQ(v.corrections, 6u) << c.label;
    std::string code_text;
    for (ErrorCode code : c.codes) {
      if (!code_text.empty()) code_text += ',';
      code_text += std::to_string(code_number(code));
    }
    EXPECT_EQ(v.texts.at(ELEMENT_ERROR_CODE), code_text) << c.label;
    EXPECT_EQ(v.texts.at(ELEMENT_ERROR_TEXT), c.error_text) << c.label;
    EXPECT_EQ(v.texts.at(ELEMENT_ADDITIONAL_ERROR_TEXT), c.additional) << c.label;
    EXPECT_EQ(v.texts.at(ELEMENT_SUGGESTED_VIN), c.suggested) << c.label;
    EXPECT_EQ(v.texts.at(ELEMENT_VEHICLE_DESCRIPTOR), descriptor_of(c.vin)) << c.label;
  }
  EXPECT_TRUE(run(db, clean, 2010).check_digit_valid);
  EXPECT_FALSE(run(db, wrong_digit, 2010).check_digit_valid);
}

TEST(RunDecodePass, CheckDigitRulesAndInvalidCharacters) {
  const auto archive = testing::fixture_from_sql(verdict_sql());
  const Db& db = **archive;

  // An off-road body class lets position 9 hold anything and adds its note
  // after the text of code 1; it does not take code 1 away.
  const Verdict off_road = run(db, "1CAABCDRZAX123456", 2010);
  EXPECT_EQ(off_road.codes, (std::vector<ErrorCode>{CheckDigit, OffRoad}));
  EXPECT_EQ(off_road.texts.at(ELEMENT_ERROR_TEXT)
                .substr(0, TEXT_1.size() + OFF_ROAD_CHECK_DIGIT_NOTE.size()),
            TEXT_1 + std::string(OFF_ROAD_CHECK_DIGIT_NOTE));

  // A VIN of the check-digit exception table: no code 1 (though the digit is
  // wrong), position 9 unchecked, the exception note after the text of 0.
  const std::string excepted = "1CAABCDN1AX123456";
  ASSERT_NE(check_digit(excepted, CHECK_CLASS_CAR_LIKE), '1');
  const Verdict exception = run(db, excepted, 2010);
  EXPECT_EQ(exception.codes, std::vector<ErrorCode>{Clean});
  EXPECT_FALSE(exception.check_digit_valid);
  EXPECT_EQ(exception.texts.at(ELEMENT_ERROR_TEXT),
            TEXT_0 + std::string(CHECK_DIGIT_EXCEPTION_NOTE));

  // Invalid characters: an O at 12 and an I at 15 (the check digit cannot be
  // computed, so code 1 too); the VIN comes back with "!" in their places.
  const Verdict invalid = run(db, "1CAABCDN1AXO23I56", 2010);
  EXPECT_EQ(invalid.codes, (std::vector<ErrorCode>{CheckDigit, InvalidCharacters}));
  EXPECT_EQ(invalid.texts.at(ELEMENT_ADDITIONAL_ERROR_TEXT), "Invalid character(s): 12:O, 15:I.");
  EXPECT_EQ(invalid.texts.at(ELEMENT_SUGGESTED_VIN), "1CAABCDN1AX!23!56");
  EXPECT_EQ(invalid.texts.at(ELEMENT_ERROR_TEXT), TEXT_1 + "; 400 - Invalid Characters Present");

  // "*" is valid everywhere but at position 10; position 9 takes "X"; an
  // 18-character VIN gets neither 6 nor 1, and its 18th must be a digit.
  EXPECT_EQ(run(db, "1CAABCDN*AX1234*6", 2010).codes, (std::vector<ErrorCode>{CheckDigit}));
  EXPECT_EQ(run(db, "1CAABCDN1*X123456", 2010).codes,
            (std::vector<ErrorCode>{CheckDigit, InvalidCharacters}));
  const Verdict long_vin = run(db, "1CAABCDN1AX1234567", 2010);
  EXPECT_EQ(long_vin.codes, std::vector<ErrorCode>{Clean});
  EXPECT_FALSE(long_vin.check_digit_valid);
  EXPECT_EQ(run(db, "1CAABCDN1AX123456A", 2010).codes, (std::vector<ErrorCode>{InvalidCharacters}));
  // A short VIN is incomplete; a letter at 13 is invalid for a car-like WMI.
  EXPECT_EQ(run(db, "1CAABCDN1AX12345", 2010).codes, (std::vector<ErrorCode>{IncompleteVin}));
  EXPECT_EQ(run(db, "1CAABCDN1AX1A3456", 2010).codes,
            (std::vector<ErrorCode>{CheckDigit, InvalidCharacters}));
}

TEST(RunDecodePass, CorrectionsInTheTexts) {
  const auto archive = testing::fixture_from_sql(verdict_sql());
  const Db& db = **archive;
  // One position in error (8: M) whose allowed characters all fail the check
  // digit: code 4, the marked VIN, the single-position note, then the unused
  // position (no matched key names the M).
  const std::string one = checked("1CAABCDM?AX123456");
  const Verdict four = run(db, one, 2010);
  EXPECT_EQ(four.codes, (std::vector<ErrorCode>{CorrectedMultipleMatches, UnusedPositions}));
  EXPECT_EQ(four.texts.at(ELEMENT_SUGGESTED_VIN), "1CAABCD!" + one.substr(8));
  EXPECT_EQ(four.texts.at(ELEMENT_POSSIBLE_VALUES), "(8:CGNR)");
  EXPECT_EQ(four.texts.at(ELEMENT_ADDITIONAL_ERROR_TEXT),
            std::string(POSSIBLE_VALUES_NOTE_SINGLE) + " Unused position(s): 8.");
  // Two positions in error: code 5, whose note replaces the single one.
  const std::string two = checked("1CAABCDM?AY123456");
  const Verdict five = run(db, two, 2010);
  EXPECT_EQ(five.codes, (std::vector<ErrorCode>{ErrorsInFewPositions, UnusedPositions}));
  EXPECT_EQ(five.texts.at(ELEMENT_POSSIBLE_VALUES), "(8:CGNR)(11:X)");
  EXPECT_EQ(five.texts.at(ELEMENT_ADDITIONAL_ERROR_TEXT),
            std::string(POSSIBLE_VALUES_NOTE_MULTI) + " Unused position(s): 8,11.");
  EXPECT_EQ(five.texts.at(ELEMENT_ERROR_TEXT),
            "5 - VIN has errors in few positions; 14 - Unable to provide information for some of "
            "the characters in the VIN, based on the manufacturer submission.");
}

TEST(RunDecodePass, ErrorTextIsCutAtFiveHundredCharacters) {
  // Error texts of 300 two-byte characters each, with blanks around them.
  std::string e_acute, u_umlaut;
  for (int i = 0; i < 300; ++i) {
    e_acute += "\xC3\xA9";
    u_umlaut += "\xC3\xBC";
  }
  const auto archive = testing::fixture_from_sql(
      verdict_sql() + "CREATE TABLE ErrorCode (Id INTEGER, Name TEXT);\n" +
      ta::lookup("ErrorCode", 0, "  " + e_acute + " ") + ta::lookup("ErrorCode", 9, u_umlaut));
  const Verdict glider = run(**archive, checked("1CAABCDG?AX123456"), 2010);
  ASSERT_EQ(glider.codes, (std::vector<ErrorCode>{Clean, Glider}));
  const std::string& text = glider.texts.at(ELEMENT_ERROR_TEXT);
  EXPECT_EQ(char_count(text), ERROR_TEXT_LIMIT);
  EXPECT_EQ(text, e_acute + "; " + u_umlaut.substr(0, 198 * 2));
}

}  // namespace
}  // namespace kestrano
