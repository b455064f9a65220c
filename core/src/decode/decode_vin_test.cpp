/*
 * Tests decoding against a small SQL-built archive: which model-year pass is kept for each kind of
 * caller year, how a tie between equal passes ends, the order and fields of the output elements,
 * lookup resolution, group ranks and the attributes shape. A last test checks that decodes run on
 * many threads at once over a fresh random archive match decodes run later on one thread.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/decode_vin.h"
#include "decode/flatten.h"
#include "decode/lookup_tables.h"
#include "index/group_order.h"
#include "record/element_ids.h"
#include "record/error_code.h"
#include "testing/archive_rows.h"
#include "testing/fixture.h"
#include "testing/random_archive.h"
#include "testing/run_together.h"
#include "vin/vin.h"

namespace kestrano {
namespace {

namespace ta = test_archive;

// YEAR is the current year passed to every decode, so a caller year gets its own pass only from
// 1980 through 2028.
constexpr int64_t NOW = 1700000000000000;
constexpr int32_t YEAR = 2026;

// "TRK" (a truck: not car-like, so position 10 "A" reads 2010 or 1980) uses
// schema 20 for 2010-2019 (Model, Body Class, Trim, a multi-valued Note twice
// and elements that never reach the output) and schema 21 for 1980-1989
// (Body Class only). "TWN" has the same patterns in both cycles.
std::shared_ptr<testing::Archive> decode_archive() {
  // Patterns 40 and 41 give "TWN" the same Body Class in its 2010s and 1980s schemas, so its two
  // decoded-year passes find the same data.
  const std::string same = ta::pattern(40, 30, "ABCD", 5, "13") +
                           ta::pattern(41, 31, "ABCD", 5, "13");
  // Pattern 3's attribute holds a carriage return, a line feed and a tab. The expected output "A
  // B C" below shows each of them coming out as a space.
  return testing::fixture_from_sql(
      ta::standard_elements() +
      "INSERT INTO Element (Id, Name, Code, IsPrivate, GroupName, DataType, Decode, weight) VALUES "
      "(150, 'Stored Group', 'StoredGroup', 0, 'Exterior/Body', 'string', 'Pattern', NULL);\n" +
      ta::wmi(1, "TRK", 5, 3, "2") + ta::wmi(2, "TWN", 5, 3, "2") + ta::link(1, 1, 20, 2010, 2019) +
      ta::link(2, 1, 21, 1980, 1989) + ta::link(3, 2, 30, 2010, 2019) +
      ta::link(4, 2, 31, 1980, 1989) + ta::schema(20) + ta::schema(21) + ta::schema(30) +
      ta::schema(31) + ta::pattern(1, 20, "ABCD", 28, "100") + ta::pattern(2, 20, "ABCD", 5, "13") +
      "INSERT INTO Pattern (Id, VinSchemaId, Keys, ElementId, AttributeId, CreatedOn) VALUES "
      "(3, 20, 'ABCD', 38, 'A' || char(13) || char(10) || 'B' || char(9) || 'C', NULL);\n" +
      ta::pattern(4, 20, "ABCD", 114, "first") + ta::pattern(5, 20, "ABCD", 114, "second") +
      ta::pattern(6, 20, "ABCD", 121, "private") + ta::pattern(7, 20, "ABCD", 60, "x") +
      ta::pattern(8, 20, "ABCD", 9, "6") + ta::pattern(9, 20, "ABCD", 150, "g") +
      ta::pattern(10, 21, "ABCD", 5, "3") + same + ta::lookup("BodyStyle", 13, "Sedan/Saloon") +
      ta::lookup("BodyStyle", 3, "Coupe") + ta::lookup("Model", 100, "Hauler") +
      ta::lookup("Manufacturer", 5, "MAKER"));
}

// Position 9 is set to '0' before the digit is computed, so the '?' placeholder never reaches
// check_digit. The digit it returns then replaces it, which makes the check digit of every test
// VIN valid.
std::string checked(std::string vin) {
  vin[8] = '0';
  vin[8] = static_cast<char>(check_digit(vin, CHECK_CLASS_OTHER));
  return vin;
}

const std::string VIN = checked("TRKABCDE?A1234567");

std::string value_of(const DecodeResult& r, int32_t element_id) {
  for (const DecodedElement& e : r.elements) {
    if (e.element_id == element_id) return std::string(e.value.view());
  }
  return "<none>";
}

TEST(DecodeVin, PassSelection) {
  const auto archive = decode_archive();
  const Db& db = **archive;
  struct Case {
    const char* label;
    std::optional<int32_t> caller;
    std::optional<int32_t> year;
    std::string body;
    // True when ModelYearMismatch is expected exactly once among the result's error codes.
    bool mismatch;  // code 12
  };
  const Case cases[] = {
      // Passes 3 (2010) and 4 (1980): the 2010 pass finds more.
      {"no caller year", std::nullopt, 2010, "Sedan/Saloon", false},
      // Pass 2 finds patterns: it is the only pass.
      {"caller year with data", 1985, 1985, "Coupe", true},
      // Pass 2 finds no pattern (code 8): passes 3 and 4 run as well.
      {"caller year without data", 1995, 2010, "Sedan/Saloon", true},
      // Equal to the decoded year: no pass 2, pass 3 without code 12.
      {"caller year equal", 2010, 2010, "Sedan/Saloon", false},
      // Outside 1980..current year + 2: only compared.
      {"caller year too late", YEAR + 3, 2010, "Sedan/Saloon", true},
      {"caller year too early", 1979, 2010, "Sedan/Saloon", true},
  };
  for (const Case& c : cases) {
    const DecodeResult r = decode_vin(db, VIN, NOW, YEAR, c.caller);
    EXPECT_EQ(r.model_year, c.year) << c.label;
    EXPECT_EQ(value_of(r, 5), c.body) << c.label;
    const bool has_12 = std::count(r.error_codes.begin(), r.error_codes.end(),
                                   code_number(ErrorCode::ModelYearMismatch)) == 1;
    EXPECT_EQ(has_12, c.mismatch) << c.label;
  }
  // A caller year that pass 2 decodes with is the keys text of Model Year.
  const DecodeResult with_caller = decode_vin(db, VIN, NOW, YEAR, 1985);
  for (const DecodedElement& e : with_caller.elements) {
    if (e.element_id == 29) {
      EXPECT_EQ(e.keys, "1985");
    }
  }
  for (const DecodedElement& e : decode_vin(db, VIN, NOW, YEAR, std::nullopt).elements) {
    if (e.element_id == 29) {
      EXPECT_EQ(e.keys, "***X*|Y");
    }
  }
}

// Without a caller year, TWN's 2010 and 1980 passes find the same data, and 2010 is kept. With
// 1979 there is no caller pass, since the year is out of range, and both passes carry the mismatch
// code, so they still tie.
TEST(DecodeVin, EqualPassesPreferTheLaterYear) {
  const auto archive = decode_archive();
  const std::string twin = checked("TWNABCDE?A1234567");
  EXPECT_EQ(decode_vin(**archive, twin, NOW, YEAR, std::nullopt).model_year, 2010);
  // Both passes get code 12 from a caller year outside the range.
  EXPECT_EQ(decode_vin(**archive, twin, NOW, YEAR, 1979).model_year, 2010);
}

TEST(DecodeVin, ElementsForOutput) {
  const auto archive = decode_archive();
  const DecodeResult r = decode_vin(**archive, VIN, NOW, YEAR, std::nullopt);
  EXPECT_EQ(r.vin, VIN);
  EXPECT_EQ(r.wmi, "TRK");
  // The descriptor is the first 11 characters of the VIN, with the check digit at position 9 shown
  // as '*'.
  EXPECT_EQ(r.descriptor, "TRKABCDE*A1");
  std::vector<std::string> order;
  for (const DecodedElement& e : r.elements) {
    order.push_back(std::to_string(e.element_id) + ":" + std::string(e.value.view()));
  }
  // Empty group, General, Exterior / Body, Exterior / Dimension, Engine, then
  // the group this table of ranks does not know ("Exterior/Body", 99). The
  // private element 121 and Manu. Id (157, no element row) are not there.
  const std::vector<std::string> want = {
      "142:",
      "143:0,14",
      "144:",
      "156:Unused position(s): 8,11. The Model Year decoded for this VIN may be incorrect. If "
      "you know the Model year, please enter it and decode again to get more accurate information.",
      "191:0 - VIN decoded clean. Check Digit (9th position) is correct; 14 - Unable to provide "
      "information for some of the characters in the VIN, based on the manufacturer submission.",
      "196:TRKABCDE*A1",
      "27:MAKER",
      "28:Hauler",
      "29:2010",
      "38:A  B C",
      "39:Truck",
      "114:first",
      "114:second",
      "5:Sedan/Saloon",
      "60:",  // "x" is no lookup id: empty
      "9:6",  // no lookup table: the attribute itself
      "150:g",
  };
  EXPECT_EQ(order, want);
  for (const DecodedElement& e : r.elements) {
    if (e.element_id == 28) {
      EXPECT_EQ(e.group_name, "General");
      EXPECT_EQ(e.variable, "Model");
      EXPECT_EQ(e.code, "Model");
      EXPECT_EQ(e.data_type, "lookup");
      EXPECT_EQ(e.decode, "Pattern");
      EXPECT_EQ(e.source, "Pattern");
      EXPECT_EQ(e.attribute_id, "100");
      EXPECT_EQ(e.pattern_id, 1);
      EXPECT_EQ(e.vin_schema_id, 20);
      EXPECT_EQ(e.wmi_id, 1);
      EXPECT_EQ(e.keys, "ABCD");
      EXPECT_EQ(e.created_on, 1451606400000000);  // 2016-01-01
    }
    // Element 142 comes from no pattern, so each of its optional ids is null, which is what
    // optional_id does with NULL_I32.
    if (e.element_id == 142) {
      EXPECT_FALSE(e.pattern_id || e.vin_schema_id || e.wmi_id || e.created_on);
    }
  }
}

// A leading '+' is still read as the number 13, while an embedded space means there is no number
// at all and gives an empty value. An element with no lookup table keeps its attribute text as it
// is.
TEST(DecodeVin, LookupResolution) {
  const auto archive = decode_archive();
  const Db& db = **archive;
  EXPECT_EQ(resolve_lookup_value(db, 5, Text::borrowed("13")), "Sedan/Saloon");
  EXPECT_EQ(resolve_lookup_value(db, 5, Text::borrowed("+13")), "Sedan/Saloon");
  EXPECT_EQ(resolve_lookup_value(db, 5, Text::borrowed("14")), "");     // no such row
  EXPECT_EQ(resolve_lookup_value(db, 5, Text::borrowed("1 3")), "");    // no number
  EXPECT_EQ(resolve_lookup_value(db, 38, Text::borrowed("LS")), "LS");  // no table
  EXPECT_EQ(lookup_table_of_element(143), "errorcode");
  EXPECT_EQ(lookup_table_of_element(203), "wheeliemitigation");
  EXPECT_EQ(lookup_table_of_element(38), std::nullopt);
  size_t with_table = 0;
  // Counts the element ids below 300 that have a lookup table.
  for (uint32_t id = 0; id < 300; ++id) with_table += lookup_table_of_element(id).has_value();
  EXPECT_EQ(with_table, 78u);
}

// Group names are matched exactly and case-sensitively, so "Exterior/Body" without spaces and
// "general" in lower case both get the unknown rank 99.
TEST(DecodeVin, GroupOrder) {
  EXPECT_EQ(group_order(""), 0u);
  EXPECT_EQ(group_order("General"), 1u);
  EXPECT_EQ(group_order("Exterior / Body"), 2u);
  EXPECT_EQ(group_order("Engine"), 16u);
  EXPECT_EQ(group_order("Active Safety System / Lighting Technologies"), 25u);
  EXPECT_EQ(group_order("Internal"), 26u);
  EXPECT_EQ(group_order("Exterior/Body"), 99u);
  EXPECT_EQ(group_order("general"), 99u);
}

TEST(DecodeVin, FlattenResult) {
  DecodeResult r;
  r.vin = "V";
  r.error_codes = {0};
  auto add = [&](int32_t id, std::string_view variable, std::string_view value) {
    DecodedElement& e = r.elements.emplace_back();
    e.element_id = id;
    e.variable = variable;
    e.value = Text::copy_of(value);
  };
  add(28, "Model", "first");
  add(114, "Note", "one");
  // Note (114) is multi-valued, so both of its values are kept in a list. Element 129 is
  // multi-valued too, so even its single value comes out as a list of one.
  add(28, "Model", "second");  // a single-valued variable keeps its first value
  add(114, "Note", "two");
  add(129, "Other Engine Info", "only");
  const FlatResult flat = flatten_result(std::move(r));
  EXPECT_EQ(flat.vin, "V");
  EXPECT_EQ(flat.error_codes, std::vector<uint32_t>{0});
  ASSERT_EQ(flat.attributes.size(), 3u);
  EXPECT_EQ(flat.attributes[0].variable, "Model");
  EXPECT_EQ(std::get<Text>(flat.attributes[0].value), "first");
  const auto& notes = std::get<std::vector<Text>>(flat.attributes[1].value);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "one");
  EXPECT_EQ(notes[1], "two");
  EXPECT_EQ(std::get<std::vector<Text>>(flat.attributes[2].value).size(), 1u);
  EXPECT_TRUE(is_multi_valued_element(186));
  EXPECT_FALSE(is_multi_valued_element(28));
}

// Decodes on several threads at once, over a fresh archive whose shared
// stores all start empty, give what one thread gives afterwards.
TEST(DecodeVin, ConcurrentFirstDecodesMatchLaterOnes) {
  const auto archive = testing::fixture_from_sql(testing::random_archive_sql(41, 10, 12, 30) +
                                                 "-- concurrent decodes\n");
  const Db& db = **archive;
  std::mt19937 rng(9);
  const std::string alphabet = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789";
  std::vector<std::string> vins;
  // Each VIN is a random WMI code filled up to 17 characters from an alphabet that leaves out I, O
  // and Q.
  for (int n = 0; n < 300; ++n) {
    std::string vin(db.text(db.wmis()[rng() % db.wmis().size()].code));
    while (vin.size() < 17) vin += alphabet[rng() % alphabet.size()];
    vins.push_back(vin);
  }
  constexpr int THREADS = 8;
  std::vector<std::vector<std::string>> got(THREADS, std::vector<std::string>(vins.size()));
  testing::run_together(THREADS, [&](int t) {
    for (size_t k = 0; k < vins.size(); ++k) {
      // Thread t starts at VIN t*41 and wraps around, so the threads reach different VINs first
      // but each thread still decodes all 300 of them.
      const size_t i = (k + static_cast<size_t>(t) * 41) % vins.size();
      got[t][i] = decode_flat_json(db, vins[i], NOW, YEAR, std::nullopt);
    }
  });
  // Decoded again on one thread after the threads finish, with the shared stores already filled,
  // to give the reference output each thread's result must equal.
  for (size_t i = 0; i < vins.size(); ++i) {
    const std::string expected = decode_flat_json(db, vins[i], NOW, YEAR, std::nullopt);
    for (int t = 0; t < THREADS; ++t) ASSERT_EQ(got[t][i], expected) << vins[i];
  }
}

}  // namespace
}  // namespace kestrano
