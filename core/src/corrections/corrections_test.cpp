#include "corrections/corrections.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corrections/allowed_chars.h"
#include "record/element_ids.h"
#include "testing/fixture.h"
#include "vin/vin.h"

namespace kestrano {
namespace {

using enum ErrorCode;

using testing::fixture_from_sql;

// An archive with one published WMI (id 1) using schema 10 from `year_from`
// on, whose patterns have the given keys.
std::string one_schema_sql(std::string_view wmi, const std::vector<std::string>& keys,
                           int year_from = 2015) {
  std::string sql =
      "INSERT INTO Wmi (Id, Wmi, ManufacturerId, MakeId, VehicleTypeId, TruckTypeId, "
      "PublicAvailabilityDate, CreatedOn) VALUES (1, '" +
      std::string(wmi) +
      "', 1, 1, 2, NULL, '2015-01-01 00:00:00', NULL);\n"
      "INSERT INTO Wmi_VinSchema (Id, WmiId, VinSchemaId, YearFrom, YearTo) VALUES (1, 1, 10, " +
      std::to_string(year_from) +
      ", NULL);\n"
      "INSERT INTO VinSchema (Id, Name, TobeQCed) VALUES (10, 's', 0);\n";
  for (size_t i = 0; i < keys.size(); ++i) {
    sql +=
        "INSERT INTO Pattern (Id, VinSchemaId, Keys, ElementId, AttributeId, CreatedOn) VALUES (" +
        std::to_string(100 + i) + ", 10, '" + keys[i] + "', 28, 'x', NULL);\n";
  }
  return sql;
}

// WMI "1AB" from 2015 on. Allowed characters by position:
//   4: A   5: B C D ([B-D] through the expression engine)   6: B K S (all of
//   check-digit value 2)   7: digits   8: _ 1 2 6 8   9: "|"   10: A
//   11: none (the backwards class [Z-A] compiles to nothing)   12: C
const std::vector<std::string> KEYS_1AB = {
    "A", "*[B-D]", "**[BKS]", "***#", "****[1268_______]", "*****|A", "*****|*[Z-A]C",
};

std::string with(std::string vin, size_t position, char c) {
  vin[position - 1] = c;
  return vin;
}

// The VIN with its check digit set as the corrections compute it.
std::string with_check_digit(std::string vin) {
  vin = with(vin, 9, '0');
  return with(vin, 9, static_cast<char>(check_digit(vin, CHECK_CLASS_CANDIDATE)));
}

struct Expected {
  std::vector<ErrorCode> codes;
  std::string suggested_vin;
  std::string possible_values;
  std::optional<std::string> unused_positions;
};

void expect_result(const CorrectionsResult& got, const Expected& want, const std::string& label) {
  EXPECT_EQ(got.codes, want.codes) << label;
  EXPECT_EQ(got.suggested_vin, want.suggested_vin) << label;
  EXPECT_EQ(got.possible_values, want.possible_values) << label;
  EXPECT_EQ(got.unused_positions, want.unused_positions) << label;
}

const std::string ALL_UNUSED = "4,5,6,7,8,11";

TEST(Corrections, PositionsInErrorAndTheirCorrection) {
  const auto archive = fixture_from_sql(one_schema_sql("1AB", KEYS_1AB));
  const std::string base = with_check_digit("1ABACB52?A7C34567");
  // A check digit that none of B, C, D at position 5 reproduces (E has value
  // 5, B C D have 2 3 4).
  const std::string no_match = with(with_check_digit(with(base, 5, 'E')), 5, 'Z');
  const std::string marked_5 = "1ABA!B52" + no_match.substr(8, 1) + "A7C34567";
  struct Case {
    std::string label;
    std::string vin;
    Expected want;
  };
  const Case cases[] = {
      {"clean", base, {{UnusedPositions}, "", "", ALL_UNUSED}},
      // Positions 9 and 10 are never judged, though the keys name "|" and A.
      {"position 10 not judged", with(base, 10, 'B'), {{UnusedPositions}, "", "", ALL_UNUSED}},
      {"position 9 not judged", with(base, 9, 'Z'), {{UnusedPositions}, "", "", ALL_UNUSED}},
      {"one allowed",
       with(base, 4, 'Z'),
       {{CorrectedOnePosition, UnusedPositions}, base, "(4:A)", ALL_UNUSED}},
      {"position 12 judged",
       with(base, 12, 'D'),
       {{CorrectedOnePosition, UnusedPositions}, base, "(12:C)", ALL_UNUSED}},
      {"one candidate passes",
       with(base, 5, 'Z'),
       {{CorrectedAssumingCheckDigit, UnusedPositions}, base, "(5:C)", ALL_UNUSED}},
      {"no candidate passes",
       no_match,
       {{CorrectedMultipleMatches, UnusedPositions}, marked_5, "(5:BCD)", ALL_UNUSED}},
      {"several candidates pass",
       with(base, 6, 'Z'),
       {{CorrectedMultipleMatches, UnusedPositions},
        "1ABAC!52" + base.substr(8, 1) + "A7C34567",
        "(6:BKS)",
        ALL_UNUSED}},
      {"filler shown first",
       with(with_check_digit(with(base, 8, '3')), 8, 'Z'),
       {{CorrectedMultipleMatches, UnusedPositions},
        "1ABACB5!" + with_check_digit(with(base, 8, '3')).substr(8, 1) + "A7C34567",
        "(8:_1268)",
        ALL_UNUSED}},
      // "_" at position 8 leaves no check digit ("?"); that never counts as a
      // match, not even with a "?" at position 9.
      {"forbidden candidate",
       with(with(base, 8, 'Z'), 9, '?'),
       {{CorrectedMultipleMatches, UnusedPositions}, "1ABACB5!?A7C34567", "(8:_1268)", ALL_UNUSED}},
      {"16 characters",
       with(base.substr(0, 16), 5, 'Z'),
       {{CorrectedMultipleMatches, UnusedPositions},
        "1ABA!B52" + base.substr(8, 1) + "A7C3456",
        "(5:BCD)",
        ALL_UNUSED}},
      {"20 characters, corrected to 17",
       with(base, 5, 'Z') + "890",
       {{CorrectedAssumingCheckDigit, UnusedPositions}, base, "(5:C)", ALL_UNUSED}},
      {"20 characters, marked to 17",
       no_match + "890",
       {{CorrectedMultipleMatches, UnusedPositions}, marked_5, "(5:BCD)", ALL_UNUSED}},
      {"two positions",
       with(with(base, 4, 'Z'), 7, 'Q'),
       {{ErrorsInFewPositions, UnusedPositions},
        "1AB!CB!2" + base.substr(8, 1) + "A7C34567",
        "(4:A)(7:0123456789)",
        ALL_UNUSED}},
  };
  for (const auto& c : cases) {
    expect_result(find_corrections(**archive, c.vin, wmi_of(c.vin), 2020, {}), c.want, c.label);
  }
}

TEST(Corrections, SixCharacterWmi) {
  // Positions 12-14 belong to the WMI: a key for position 13 is never tested,
  // and the marked VIN takes them from the WMI.
  const auto archive = fixture_from_sql(one_schema_sql("1A9123", {"A", "*B", "*****|***Z"}));
  const std::string vin = with_check_digit("1A9ZZ345?A7123456");
  ASSERT_EQ(wmi_of(vin), "1A9123");
  expect_result(find_corrections(**archive, vin, "1A9123", 2020, {}),
                {{ErrorsInFewPositions, UnusedPositions},
                 "1A9!!345" + vin.substr(8, 1) + "A7123456",
                 "(4:A)(5:B)",
                 ALL_UNUSED},
                "six-character WMI");
}

TEST(Corrections, IncompleteWmiAndMissingYear) {
  const auto archive = fixture_from_sql(one_schema_sql("1AB", KEYS_1AB));
  const std::string bad = "1ABZZZZZ?A7D34567";
  struct Case {
    std::string vin;
    std::optional<int32_t> year;
    Expected want;
  };
  const Case cases[] = {
      {"1G", 2020, {{IncompleteVin}, "", "", std::nullopt}},
      {"", 2020, {{IncompleteVin}, "", "", std::nullopt}},
      {"1AB", 2020, {{}, "", "", std::nullopt}},
      // Without a model year nothing is in error.
      {bad, std::nullopt, {{UnusedPositions}, "", "", ALL_UNUSED}},
      // No schema of the WMI covers 2010: an empty map, nothing in error.
      {bad, 2010, {{UnusedPositions}, "", "", ALL_UNUSED}},
  };
  for (const auto& c : cases) {
    expect_result(find_corrections(**archive, c.vin, wmi_of(c.vin), c.year, {}), c.want, c.vin);
  }
  // No map is kept for a year that no schema of the WMI covers.
  EXPECT_FALSE(allowed_chars_cached(**archive, "1AB", 2010));
  find_corrections(**archive, bad, "1AB", 2020, {});
  EXPECT_TRUE(allowed_chars_cached(**archive, "1AB", 2020));
}

TEST(Corrections, UnusedPositions) {
  const auto archive = fixture_from_sql(one_schema_sql("1AB", KEYS_1AB));
  const std::string vin = "1ABAB123?A7C34567";
  struct Case {
    std::string vin;
    std::vector<std::string_view> keys;
    std::optional<std::string> unused;
  };
  const Case cases[] = {
      {vin, {}, "4,5,6,7,8,11"},
      {vin.substr(0, 9), {}, "4,5,6,7,8"},
      {vin.substr(0, 10), {}, "4,5,6,7,8"},
      {vin.substr(0, 3), {}, std::nullopt},
      // "*" uses nothing, "#" uses any digit.
      {vin, {"**###"}, "4,5,11"},
      {vin, {"**###", "AB"}, "11"},
      {vin, {"**###", "AB", "AB", "*****|*7"}, std::nullopt},
      // A key character at the right unit but not the VIN's character.
      {vin, {"BA***|*8"}, "4,5,6,7,8,11"},
      // The "|" of a key and classes count by unit.
      {vin, {"[AC][B-D]#[0-2]3|*[6-8]"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = find_corrections(**archive, c.vin, "1AB", std::nullopt, c.keys);
    EXPECT_EQ(got.unused_positions, c.unused) << c.vin << " / " << c.keys.size();
    const bool has_14 = !got.codes.empty() && got.codes.back() == UnusedPositions;
    EXPECT_EQ(has_14, c.unused.has_value()) << c.vin;
  }
}

TEST(Corrections, SpliceVinPosition) {
  struct Case {
    std::string vin;
    uint32_t position;
    std::string replacement;
    std::string expected;
  };
  const Case cases[] = {
      {"1ABACB52XA7C34567", 5, "C", "1ABACB52XA7C34567"},
      {"1ABAZB52XA7C34567", 5, "C", "1ABACB52XA7C34567"},
      {"1ABAZB52XA7C34567890", 5, "C", "1ABACB52XA7C34567"},  // cut after 17
      {"1ABAZ", 5, "CD", "1ABACD"},
      {"1AB", 5, "C", "1ABC"},  // past the end: the replacement follows what there is
      {"", 1, "C", "C"},
      {"1AB\xc3\xa9Z", 5, "C",
       "1AB\xc3\xa9"
       "C"},  // positions count characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splice_vin_position(c.vin, c.position, c.replacement), c.expected) << c.vin;
  }
}

TEST(Corrections, PushCorrectionElement) {
  std::vector<PassElement> elements(1);
  push_correction_element(elements, ELEMENT_POSSIBLE_VALUES, "(5:C)");
  ASSERT_EQ(elements.size(), 2u);
  const PassElement& e = elements[1];
  EXPECT_EQ(e.keys, "");
  EXPECT_EQ(e.attribute_id, "(5:C)");
  EXPECT_EQ(e.value, "(5:C)");
  EXPECT_EQ(e.source, "Corrections");
  EXPECT_EQ(e.created_on, NULL_TIME);
  EXPECT_EQ(e.pattern_id, NULL_I32);
  EXPECT_EQ(e.vin_schema_id, NULL_I32);
  EXPECT_EQ(e.wmi_id, NULL_I32);
  EXPECT_EQ(e.element_id, ELEMENT_POSSIBLE_VALUES);
  EXPECT_EQ(e.priority, 999);
  EXPECT_FALSE(e.to_be_qced);
}

TEST(Corrections, BadInputNeverCrashes) {
  const auto archive = fixture_from_sql(one_schema_sql("1AB", KEYS_1AB));
  for (std::string vin : {std::string("1AB\xff\xfe\x80ZZZZZZZZZZZZZZZZZZZZ"),
                          std::string("1AB\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                      "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                      "\xc3\xa9\xc3\xa9"),
                          std::string(5000, 'Z'), std::string("1AB\0\0\0\0\0", 8)}) {
    const std::vector<std::string_view> keys = {"\xff[", "[", "]]", "\xc3"};
    const auto got = find_corrections(**archive, vin, wmi_of(vin), 2020, keys);
    EXPECT_FALSE(got.codes.empty());
  }
  // A WMI of odd length taken as given.
  find_corrections(**archive, "1ABZZZZZZZZZZZZZZ", "1ABZ", 2020, {});
  find_corrections(**archive, "1A", "1ABZZZZZ", 2020, {});
}

// Real VINs with valid check digits, one character changed at a position the
// WMI's keys constrain for the model year: the corrections give the VIN back.
TEST(Corrections, RealArchiveCorrectsOneWrongCharacter) {
  const auto archive = testing::real_archive();
  if (!archive) GTEST_SKIP() << "no real archive in this build";
  struct Case {
    std::string vin;
    int32_t year;
    size_t position;
    char wrong;
    ErrorCode code;
    std::string piece;
  };
  const Case cases[] = {
      // 2T1 2018: every key has B or "*" at position 4.
      {"2T1BURHE0JC074785", 2018, 4, 'A', CorrectedOnePosition, "(4:B)"},
      // 1FA 2004: every key has P or "*" at position 5.
      {"1FAFP40634F172825", 2004, 5, 'A', CorrectedOnePosition, "(5:P)"},
      // 1HG 2003: position 5 allows E L M N P S; only M has value 4.
      {"1HGCM82633A004352", 2003, 5, 'A', CorrectedAssumingCheckDigit, "(5:M)"},
      // JH4 1993: position 6 allows several digits; only 7 fits the check digit.
      {"JH4KA7561PC008269", 1993, 6, 'A', CorrectedAssumingCheckDigit, "(6:7)"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(check_digit(c.vin, CHECK_CLASS_CANDIDATE), c.vin[8]) << c.vin;
    const std::string wmi = wmi_of(c.vin);
    const auto clean = find_corrections(**archive, c.vin, wmi, c.year, {});
    EXPECT_EQ(clean.codes, std::vector<ErrorCode>{UnusedPositions}) << c.vin;
    const auto got = find_corrections(**archive, with(c.vin, c.position, c.wrong), wmi, c.year, {});
    EXPECT_EQ(got.codes, (std::vector<ErrorCode>{c.code, UnusedPositions})) << c.vin;
    EXPECT_EQ(got.suggested_vin, c.vin);
    EXPECT_EQ(got.possible_values, c.piece) << c.vin;
  }
}

}  // namespace
}  // namespace kestrano
