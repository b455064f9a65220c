/*
 * Checks Db against archives built for tests. The "basic" fixture covers exact lookups, equal
 * ranges, the three lazy indexes and derived pattern columns. Archives built from SQL cover the
 * empty case and cover-VIN packing, and a hand-made header covers the format panic. When present,
 * the real archive and the embedded one are also checked. Each test builds its own archive, so
 * lazy indexes are built afresh inside that test.
 */
#include "db/db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/panic.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

using testing::fixture;
using testing::fixture_from_sql;

std::string code_of(const Db& db, const WmiRow* row) {
  return row == nullptr ? "<none>" : std::string(db.text(row->code));
}

TEST(Db, WmiByCodeIsExactAndCaseSensitive) {
  const auto a = fixture("basic");
  const Db& db = **a;
  EXPECT_EQ(code_of(db, db.wmi_by_code("1G1")), "1G1");
  EXPECT_EQ(code_of(db, db.wmi_by_code("1B9123")), "1B9123");
  // The 6-byte code is found just like 3-byte ones, since the search compares whole texts.
  EXPECT_EQ(db.wmi_by_code("1B9123")->id, 11);
  // A prefix of stored codes, the empty text, lower case and a code past the
  // last row find nothing.
  for (const char* missing : {"1G", "1B9", "", "1g1", "ZZZ", "1G1X"}) {
    EXPECT_EQ(db.wmi_by_code(missing), nullptr) << missing;
  }
}

TEST(Db, NullMarkersAndTimes) {
  const auto a = fixture("basic");
  const Db& db = **a;
  const WmiRow* abt = db.wmi_by_code("ABT");
  ASSERT_NE(abt, nullptr);
  EXPECT_EQ(abt->public_availability_date, NULL_TIME);
  const WmiRow* jhm = db.wmi_by_code("JHM");
  EXPECT_EQ(jhm->make_id, NULL_I32);
  EXPECT_EQ(jhm->truck_type_id, NULL_I32);
  // 2026-03-12T04:06:32.407Z
  EXPECT_EQ(db.wmi_by_code("5YJ")->public_availability_date, 1773288392407000LL);
  // 2020-02-29 12:00:00.000001
  EXPECT_EQ(db.wmi_by_code("1B9123")->created_on, 1582977600000001LL);
  bool open_ended = false;
  for (const auto& s : db.schemas_of_wmi(10)) open_ended |= s.year_to == NULL_I32;
  EXPECT_TRUE(open_ended);
}

TEST(Db, ElementRowAndIndex) {
  const auto a = fixture("basic");
  const Db& db = **a;
  ASSERT_NE(db.element_row(5), nullptr);
  EXPECT_EQ(db.text(db.element_row(5)->name), "Body Class");
  EXPECT_EQ(db.text(db.element_row(5)->group_name), "Exterior / Body");
  // 6 falls inside the index but has no row, 197 equals the index size, and INT32_MIN and
  // INT32_MAX exercise the sign and upper-bound checks.
  for (int32_t id : {-1, 0, 6, 197, 1000, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(db.element_row(id), nullptr) << id;
  }
  // The largest fixture id is 196, so the dense index holds 196 + 1 slots.
  EXPECT_EQ(db.element_index().size(), 197u);
  // Table order is id order, and elements without decode text are not output.
  const auto rows = db.elements();
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].id, rows[i].id);
  const ElementRow* error_code = db.element_row(143);
  EXPECT_EQ(db.text(error_code->decode), "");
  EXPECT_EQ(db.text(error_code->group_name), "");
  EXPECT_FALSE(element_in_output(db, *error_code));
  EXPECT_FALSE(element_in_output(db, *db.element_row(196)));  // private
  EXPECT_TRUE(element_in_output(db, *db.element_row(5)));
}

TEST(Db, PatternElementFlags) {
  const auto a = fixture("basic");
  const Db& db = **a;
  const auto flags = db.pattern_element_flags();
  // One flag per index slot, including slots with no element.
  ASSERT_EQ(flags.size(), db.element_index().size());
  EXPECT_TRUE(flags[5]);
  EXPECT_TRUE(flags[28]);
  EXPECT_FALSE(flags[26]);   // Make never comes from patterns
  EXPECT_FALSE(flags[39]);   // nor Vehicle Type
  EXPECT_FALSE(flags[143]);  // not decodable
  EXPECT_FALSE(flags[196]);  // private
  // Slot 6 has no row, so its flag keeps the initial 0.
  EXPECT_FALSE(flags[6]);    // no row
}

TEST(Db, LookupValueName) {
  const auto a = fixture("basic");
  const Db& db = **a;
  // lookup_table_number turns a table name into the number stored in LookupValueRow.table.
  const uint16_t body = *lookup_table_number("bodystyle");
  const uint16_t vt = *lookup_table_number("vehicletype");
  EXPECT_EQ(db.lookup_value_name(body, 13), "Sedan/Saloon");
  EXPECT_EQ(db.lookup_value_name(body, 0), "Not Applicable");
  EXPECT_EQ(db.lookup_value_name(vt, 7), "Multipurpose Passenger Vehicle (MPV)");
  EXPECT_EQ(db.lookup_value_name(body, 4), std::nullopt);
  EXPECT_EQ(db.lookup_value_name(body, -1), std::nullopt);
  // 72 and 65535 return none, either through the size check or through an empty {0, 0} run.
  EXPECT_EQ(db.lookup_value_name(72, 0), std::nullopt);
  EXPECT_EQ(db.lookup_value_name(65535, 0), std::nullopt);
  // The error-code texts come with the builder when the source lacks them.
  const uint16_t errorcode = *lookup_table_number("errorcode");
  EXPECT_EQ(errorcode, 44);
  // The trailing space is part of the stored text and is compared exactly.
  EXPECT_EQ(db.lookup_value_name(errorcode, 2), "2 - VIN corrected, error in one position ");
  EXPECT_EQ(db.lookup_value_name(errorcode, 13), std::nullopt);
  // Ids within a table are sparse: 13 is absent while 400 exists, and the binary search handles
  // both.
  EXPECT_TRUE(db.lookup_value_name(errorcode, 400).has_value());
}

TEST(Db, MakesOfWmi) {
  const auto a = fixture("basic");
  const Db& db = **a;
  // Links of every WmiRow with code 1G1 are pooled, sorted and deduplicated.
  EXPECT_EQ(db.makes_of_wmi("1G1"), (std::vector<int32_t>{466, 467}));
  EXPECT_EQ(db.makes_of_wmi("JHM"), (std::vector<int32_t>{474}));
  EXPECT_TRUE(db.makes_of_wmi("ZZZ").empty());
  EXPECT_TRUE(db.makes_of_wmi("1G").empty());
}

TEST(Db, EqualRanges) {
  const auto a = fixture("basic");
  const Db& db = **a;
  // The run for schema 100 keeps table order, which is pattern id order here.
  const auto schema100 = db.patterns_of_schema(100);
  ASSERT_EQ(schema100.size(), 3u);
  EXPECT_EQ(schema100[0].id, 9001);
  EXPECT_EQ(schema100[2].id, 9003);
  // 99 and 1000 fall before and after every stored schema, so both bounds of equal_range meet.
  EXPECT_TRUE(db.patterns_of_schema(99).empty());
  EXPECT_TRUE(db.patterns_of_schema(1000).empty());
  EXPECT_EQ(db.vin_schema(102)->excluded, 1);
  EXPECT_EQ(db.vin_schema(100)->excluded, 0);
  // vin_schema returns null when the id's run is empty.
  EXPECT_EQ(db.vin_schema(104), nullptr);
  EXPECT_EQ(db.makes_of_model(1832).size(), 1u);
  EXPECT_EQ(db.makes_of_model(1832)[0].make_id, 467);
  EXPECT_EQ(db.engine_model_patterns_of(1).size(), 1u);
  EXPECT_EQ(db.default_values_of_vehicle_type(2).size(), 2u);
  EXPECT_TRUE(db.spec_schemas_of_make(467).empty());  // empty table
}

TEST(Db, PatternDerivedColumns) {
  const auto a = fixture("basic");
  const Db& db = **a;
  for (const PatternRow& p : db.patterns()) {
    const std::string_view keys = db.text(p.keys);
    // has_class must match whether the key text holds a '['.
    EXPECT_EQ(p.has_class, keys.find('[') != std::string_view::npos) << keys;
    if (keys == "**C[AB]") {
      EXPECT_EQ(db.text(p.regex), "^..C[AB].*");
    }
    if (keys == "A[1-3]***|*B") {
      EXPECT_EQ(db.text(p.regex), "^A[1-3]...\\|.B.*");
    }
    if (keys == "*****|*[1-A-JT]") {
      // The expected regexes show the derived form: anchored with '^', each '*' becomes '.', '|'
      // is escaped, and a trailing ".*" leaves the rest open.
      EXPECT_EQ(db.text(p.regex), "^.....\\|.[1A-JT].*");
    }
  }
}

TEST(Db, CheckDigitExceptionFindsEitherDuplicate) {
  const auto a = fixture("basic");
  const Db& db = **a;
  const auto* row = db.check_digit_exception("1G1ZT51806F100000");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(db.text(row->vin), "1G1ZT51806F100000");
  // The VIN has an active and an inactive row; the search meets the active
  // one, so the exception is not hidden by its inactive duplicate.
  EXPECT_EQ(row->active, 1);
  // One character short and one too long both fail, since only an exact text match is accepted
  // after the lower bound.
  EXPECT_EQ(db.check_digit_exception("1G1ZT51806F10000"), nullptr);
  EXPECT_EQ(db.check_digit_exception("1G1ZT51806F1000000"), nullptr);
  EXPECT_NE(db.check_digit_exception("5YJ3E1EA7KF317000"), nullptr);
}

TEST(Db, CoverVinsInlineAndOutOfLine) {
  const std::string v64(64, 'Q');
  // 64 and 65 bytes are both long enough to exercise the length bits above the low six.
  const std::string v65 = std::string(65, 'R');
  const std::vector<std::string> cover = {"101", "ABCDEFGH",          "ABCDEFGHJ",        "", v64,
                                          v65,   "1hgcm82633a004352", "\xc3\xa9t\xc3\xa9"};
  const auto a = fixture_from_sql("", cover);
  const Db& db = **a;
  ASSERT_EQ(db.cover_vins().size(), cover.size());
  for (size_t i = 0; i < cover.size(); ++i) {
    EXPECT_EQ(db.cover_vin_text(db.cover_vins()[i]), cover[i]) << i;
  }
  // The 64-byte text is out of line, its length word carrying the high bits.
  uint32_t w;
  // Length 64 is 0x40: its low six bits are 0, and 0x40 << 2 = 0x100 joins the 0x80 marker byte,
  // giving 0x180.
  std::memcpy(&w, db.cover_vins()[4].bytes, 4);
  EXPECT_EQ(w & 0xFFFu, 0x180u);
}

TEST(Db, EmptyArchiveFindsNothing) {
  const auto a = fixture_from_sql("");
  const Db& db = **a;
  // Every table of this archive has count 0, so each accessor returns an empty span.
  EXPECT_TRUE(db.wmis().empty());
  EXPECT_EQ(db.wmi_by_code("1G1"), nullptr);
  EXPECT_TRUE(db.makes_of_wmi("1G1").empty());
  EXPECT_EQ(db.element_row(5), nullptr);
  // No element rows leave largest at -1, so the index and the flags built from it are empty.
  EXPECT_TRUE(db.element_index().empty());
  EXPECT_TRUE(db.pattern_element_flags().empty());
  EXPECT_TRUE(multi_valued_names(db).empty());
}

TEST(Db, TextBoundsPanic) {
  const auto a = fixture("basic");
  const Db& db = **a;
  // size - 1 is the first id without an end offset, so it must panic.
  EXPECT_THROW(db.text(static_cast<StrId>(db.string_offsets().size() - 1)), Panic);
  // 0xFFFFFFFF checks that id + 1 is computed in 64 bits and does not wrap.
  EXPECT_THROW(db.text(0xFFFFFFFFu), Panic);
  // size - 2 is the last id whose start and end offsets both exist.
  EXPECT_NO_THROW(db.text(static_cast<StrId>(db.string_offsets().size() - 2)));
}

TEST(Db, HeaderFormatMismatchPanics) {
  // 64 uint64 words give 512 bytes at an 8-byte aligned address, as the constructor requires.
  std::vector<uint64_t> bytes(64, 0);
  std::memcpy(bytes.data(), "KESTRANO", 8);
  // The format is read as two bytes from offset 8; with byte 9 left zero, the message below
  // expects it to read as 2.
  reinterpret_cast<uint8_t*>(bytes.data())[8] = 2;
  try {
    Db db(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() * 8);
    FAIL() << "expected a panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "embedded artifact header is valid: artifact format 2 != 1");
  }
}

TEST(EqIgnoreAsciiCase, Cases) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // The 17-byte cases use one full block plus the overlapping tail block at 1, which is the only
  // block covering the final byte.
  const Case cases[] = {
      {"VIN", "vin", true},
      {"VIN", "VINS", false},
      {"", "", true},
      {"ABCDEFGHIJKLMNOPQ", "abcdefghijklmnopq", true},   // 17 bytes
      {"ABCDEFGHIJKLMNOPQ", "abcdefghijklmnopr", false},  // last byte differs
      {"Xabcdefghijklmnop", "yabcdefghijklmnop", false},  // first byte differs
      {std::string(32, 'a'), std::string(32, 'A'), true},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", false},  // É vs é: not ASCII
      {"@[`{", "@[`{", true},
      {"@", "`", false},                                // 0x40 vs 0x60
      {"abcdefghijklmno[", "ABCDEFGHIJKLMNO{", false},  // '[' is not a letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eq_ignore_ascii_case_fast(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(RealArchive, RoundTripOfTheSnapshot) {
  const auto a = testing::real_archive();
  if (!a) GTEST_SKIP() << "no real archive in this build";
  const Db& db = **a;
  // Loose lower bounds keep the test independent of the exact snapshot size.
  EXPECT_GT(db.wmis().size(), 10000u);
  EXPECT_GT(db.patterns().size(), 100000u);
  EXPECT_EQ(db.elements().size(), 160u);
  // Sorted tables hold what the binary searches rely on.
  const auto wmis = db.wmis();
  for (size_t i = 1; i < wmis.size(); ++i) {
    // string_view ordering compares bytes as unsigned, the same order compare_text uses, so this
    // confirms the order wmi_lower_bound needs.
    ASSERT_LT(db.text(wmis[i - 1].code), db.text(wmis[i].code));
  }
  const WmiRow* honda = db.wmi_by_code("1HG");
  ASSERT_NE(honda, nullptr);
  EXPECT_EQ(db.lookup_value_name(*lookup_table_number("manufacturer"), honda->manufacturer_id),
            "AMERICAN HONDA MOTOR CO., INC.");
  EXPECT_FALSE(db.schemas_of_wmi(honda->id).empty());
  // A pattern key read back through its schema.
  const auto& link = db.schemas_of_wmi(honda->id).front();
  const auto patterns = db.patterns_of_schema(link.vin_schema_id);
  ASSERT_FALSE(patterns.empty());
  EXPECT_LE(db.text(patterns.front().keys).size(), 20u);
  // Seven names for eight listed ids: one listed id has no row or is not in output in this
  // snapshot.
  EXPECT_EQ(multi_valued_names(db),
            (std::vector<std::string_view>{"Note", "Other Restraint System Info",
                                           "Other Engine Info", "Other Bus Info",
                                           "Other Motorcycle Info", "Other Trailer Info",
                                           "Active Safety System Note"}));
  size_t in_output = 0;
  for (const auto& row : db.elements()) in_output += element_in_output(db, row) ? 1 : 0;
  EXPECT_GT(in_output, 100u);
}

TEST(Embedded, PlaceholderOrRealArtifact) {
  const Db& db = embedded_db();
  // An empty WMI table marks the placeholder artifact; a real one must come back as the same
  // instance from ensure_real_artifact.
  if (db.wmis().empty()) {
    try {
      ensure_real_artifact();
      FAIL() << "expected the placeholder panic";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), PLACEHOLDER_ARTIFACT_MESSAGE);
      // Pins the exact length of PLACEHOLDER_ARTIFACT_MESSAGE, so any change to its text must
      // update this number.
      EXPECT_EQ(p.message().size(), 350u);
    }
  } else {
    EXPECT_EQ(&ensure_real_artifact(), &db);
  }
}

}  // namespace
}  // namespace kestrano
