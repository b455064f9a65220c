/*
 * Checks the autodetection pieces against hand-counted cases: the 90 % rule, the VIN shape test,
 * which columns qualify by type, nulls and row limit, the year range at a fixed current year, and
 * how a candidate list becomes a single column or an error. The column helpers build Utf8 columns
 * in a fixed good-bad-null order, so a row limit decides which of those values are seen.
 */
#include "dataset/detect.h"

#include <gtest/gtest.h>

#include "testing/arrow_arrays.h"

namespace kestrano {
namespace {

using testing::dictionary_array;
using testing::primitive_array;
using testing::relabel;
using testing::utf8_array;

// Satisfies is_vin_like: 17 letters and digits, with none of I, O or Q.
constexpr const char* VIN = "1HGCM82633A004352";

// `good` VIN-like values, then `bad` others, then `nulls` nulls.
arrow::ArrayPtr vin_column(int good, int bad, int nulls) {
  std::vector<std::optional<std::string>> v;
  for (int i = 0; i < good; ++i) v.emplace_back(VIN);
  for (int i = 0; i < bad; ++i) v.emplace_back("not a vin");
  for (int i = 0; i < nulls; ++i) v.emplace_back(std::nullopt);
  return utf8_array(v);
}

// 9 of 10 meets 90 % exactly, 8 of 10 falls short, 1 of 1 passes, and nothing examined always
// fails.
TEST(Autodetect, NinetyPercentRule) {
  EXPECT_TRUE(passes_autodetect_threshold(9, 10));
  EXPECT_FALSE(passes_autodetect_threshold(8, 10));
  EXPECT_TRUE(passes_autodetect_threshold(1, 1));
  EXPECT_FALSE(passes_autodetect_threshold(0, 0));
}

TEST(IsVinLike, SeventeenAlphanumericsWithoutIOQ) {
  EXPECT_TRUE(is_vin_like("1HGCM82633A004352"));
  // Lowercase passes because letters are folded before the check.
  EXPECT_TRUE(is_vin_like("1hgcm82633a004352"));
  EXPECT_FALSE(is_vin_like("1HGCM82633A00435"));
  EXPECT_FALSE(is_vin_like("1HGCM82633A0043521"));
  EXPECT_FALSE(is_vin_like("1HGCM82633A00435O"));
  // The last byte is lowercase q, which folds to a rejected letter; the next case ends in a byte
  // outside ASCII.
  EXPECT_FALSE(is_vin_like("1HGCM82633A00435q"));
  EXPECT_FALSE(is_vin_like("1HGCM82633A00435-"));
  EXPECT_FALSE(is_vin_like("1HGCM82633A00435\xc3"));
}

TEST(DetectVinLikeColumns, ColumnsThatQualify) {
  // Column 0 has 9 of 10 non-null values qualifying and column 1 has 8 of 10. Column 2 examines
  // nothing. Column 3 is a dictionary whose three non-null entries all map to VIN. Column 4 is
  // relabelled as Binary and is still cast to Utf8 and checked. Column 5 is an integer type and
  // column 6 is null, so both are skipped.
  const std::vector<arrow::ArrayPtr> columns = {
      vin_column(9, 1, 5),                               // 0: 9 of 10 non-null: candidate
      vin_column(8, 2, 0),                               // 1: 8 of 10: not
      vin_column(0, 0, 4),                               // 2: only nulls: not
      dictionary_array({0, 0, 0, std::nullopt}, {VIN}),  // 3: dictionary of Utf8
      relabel(vin_column(3, 0, 0), arrow::type_of(arrow::TypeId::Binary)),  // 4
      primitive_array<int64_t>(arrow::TypeId::Int64, {1, 2}),               // 5: not text
      nullptr,  // 6: a column that was not read
  };
  EXPECT_EQ(detect_vin_like_columns(columns, 100), (std::vector<size_t>{0, 3, 4}));
}

TEST(DetectVinLikeColumns, ExaminesOnlyTheRowLimit) {
  // Two VINs, then garbage: a limit of 2 sees only the VINs; 0 counts as 1.
  const std::vector<arrow::ArrayPtr> columns = {vin_column(2, 8, 0)};
  // Limit 2 sees the two VINs (2 of 2), and limit 0 is raised to 1 (1 of 1). Limit 10 sees 2 of 10
  // and fails.
  EXPECT_EQ(detect_vin_like_columns(columns, 2), std::vector<size_t>{0});
  EXPECT_EQ(detect_vin_like_columns(columns, 0), std::vector<size_t>{0});
  EXPECT_TRUE(detect_vin_like_columns(columns, 10).empty());
}

TEST(DetectYearLikeColumns, IntegersBetween1980AndTwoYearsAhead) {
  using arrow::TypeId;
  // At 2025 the range is 1980 to 2027. Column 0 qualifies 2 of 4. Column 1 qualifies both ends,
  // and its null is not examined. Column 2 is past 2027. Column 3 is a float and column 6 is text,
  // so both are skipped by type. Column 5 holds 200, which is out of range. Column 4 can pass only
  // if its UINT64_MAX entry is not examined after the Int64 cast: 1 of 2 would give 10 < 18.
  const std::vector<arrow::ArrayPtr> columns = {
      primitive_array<int16_t>(TypeId::Int16, {1979, 2000, 1979, 2000}),    // 0: half
      primitive_array<int32_t>(TypeId::Int32, {1980, 2027, std::nullopt}),  // 1: both ends
      primitive_array<int32_t>(TypeId::Int32, {2028}),                      // 2: too far
      primitive_array<double>(TypeId::Float64, {2000.0, 2001.0}),           // 3: float
      primitive_array<uint64_t>(TypeId::UInt64, {2000, UINT64_MAX}),        // 4: one in range
      primitive_array<uint8_t>(TypeId::UInt8, {200}),                       // 5
      utf8_array({"2001"}),                                                 // 6
  };
  EXPECT_EQ(detect_year_like_columns_at(columns, 100, 2025), (std::vector<size_t>{1, 4}));
}

TEST(PickDetectedColumn, NoneOneOrSeveral) {
  const auto schema =
      testing::schema_of({{"a", arrow::utf8()}, {"b", arrow::utf8()}, {"c", arrow::utf8()}});
  auto none = pick_detected_column({}, schema);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message,
            "could not autodetect a VIN-like column \xe2\x80\x94 pass the column name explicitly");
  auto one = pick_detected_column({2}, schema);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, 2u);
  // The names come from the schema at positions 0 and 2, joined in candidate order.
  auto several = pick_detected_column({0, 2}, schema);
  ASSERT_FALSE(several.ok());
  EXPECT_EQ(several.error().kind, DatasetErrorKind::Invalid);
  EXPECT_EQ(several.error().message, "ambiguous VIN-like column candidates: a, c");
}

}  // namespace
}  // namespace kestrano
