/*
 * Tests the per-batch decode at two levels. scatter_decoded_row is checked on its own, with
 * hand-built elements and a one-row slot grid of stride 1: the first element wins, unparsable and
 * empty values become null cells, and borrowed texts are kept while owned ones are copied. The
 * fixture tests run decode_record_batch_with against the real archive with a fixed clock. They
 * compare each output cell with a single decode_vin call on the same VIN and caller year, so they
 * hold whatever the archive contains, and they are skipped when the build has no real archive.
 */
#include "dataset/decode_record_batch.h"

#include <gtest/gtest.h>

#include "arrow/array_view.h"
#include "decode/decode_vin.h"
#include "testing/arrow_arrays.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

using arrow::TypeId;
using testing::primitive_array;
using testing::relabel;
using testing::utf8_array;

// Builds an element from an id and a value; the id need not appear in any projection.
DecodedElement element(int32_t id, Text value) {
  DecodedElement e;
  e.element_id = id;
  e.value = std::move(value);
  return e;
}

TEST(ScatterDecodedRow, FirstElementOfAnIdDecidesItsCell) {
  const std::vector<ProjectedColumn> projection = {{"Cylinders", 9, ColumnKind::Int},
                                                   {"Make", 26, ColumnKind::Text},
                                                   {"Displacement", 13, ColumnKind::Decimal},
                                                   {"Trim", 38, ColumnKind::Text}};
  std::vector<DecodedElement> elements;
  elements.push_back(element(9, Text("6.0")));  // does not parse: null, and it stays so
  elements.push_back(element(9, Text("6")));
  elements.push_back(element(5, Text("not projected")));
  elements.push_back(element(26, Text::borrowed("Honda")));
  elements.push_back(element(26, Text("Acura")));
  elements.push_back(element(13, Text("1.5e3")));
  elements.push_back(element(38, Text("")));  // empty: null
  elements.push_back(element(38, Text("EX")));
  const ColumnMap map(projection);
  // Stride 1 makes this vector a single row's slots, one per projected column.
  std::vector<uint16_t> slots(projection.size(), 0);
  std::vector<Cell> cells;
  TextArena arena;
  scatter_decoded_row(elements, map, projection, RowSlots{slots.data(), 1}, cells, arena);
  // Four cells: one per projected id, none for id 5, and none for the repeated ids.
  ASSERT_EQ(cells.size(), 4u);
  const Cell& cylinders = cells[slots[0] - 1];
  EXPECT_EQ(cylinders.kind, CellKind::Null);
  const Cell& make = cells[slots[1] - 1];
  ASSERT_EQ(make.kind, CellKind::Text);
  EXPECT_EQ(make.text_view(), "Honda");
  // Borrowed texts are kept where they are; owned ones would be copied.
  EXPECT_EQ(make.text, elements[3].value.view().data());
  const Cell& displacement = cells[slots[2] - 1];
  ASSERT_EQ(displacement.kind, CellKind::Float);
  // "1.5e3" parses as a decimal, so the cell holds 1500.0.
  EXPECT_EQ(displacement.real, 1500.0);
  EXPECT_EQ(cells[slots[3] - 1].kind, CellKind::Null);
}

TEST(ScatterDecodedRow, OwnedTextsAreCopiedIntoTheArena) {
  const std::vector<ProjectedColumn> projection = {{"Model", 28, ColumnKind::Text}};
  std::vector<DecodedElement> elements;
  elements.push_back(element(28, Text("a model name longer than sixteen bytes")));
  std::vector<uint16_t> slots(1, 0);
  std::vector<Cell> cells;
  TextArena arena;
  scatter_decoded_row(elements, ColumnMap(projection), projection, RowSlots{slots.data(), 1}, cells,
                      arena);
  // Clearing the elements destroys the owned Text, so the cell can only still read correctly if
  // its text was copied into the arena.
  elements.clear();
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].text_view(), "a model name longer than sixteen bytes");
}

// Each test gets the real archive, or is skipped when the build has none.
class DecodeRecordBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = kestrano::testing::real_archive();
    if (!archive_) GTEST_SKIP() << "no real archive in this build";
  }
  const Db& db() const { return **archive_; }

  BatchDecoder decoder(const arrow::Schema& input, std::optional<size_t> year,
                       std::vector<ProjectedColumn> projection) const {
    // Every decoder built through this helper reads the VIN from input position 0.
    auto d = build_output_schema(input, 0, year, std::move(projection), ColumnNaming::Variable);
    EXPECT_TRUE(d.ok());
    return std::move(*d);
  }

  // A fixed clock, so the batch decode and the expected single decodes use the same time and
  // current year.
  const Clock clock_{1'700'000'000'000'000, 2023};
  std::shared_ptr<kestrano::testing::Archive> archive_;
};

// Ids 26, 29 and 13, with one column of each kind, shared by the tests below.
const std::vector<ProjectedColumn> MAKE_YEAR_DISPLACEMENT = {{"Make", 26, ColumnKind::Text},
                                                             {"Model Year", 29, ColumnKind::Int},
                                                             {"Displacement (L)", 13,
                                                              ColumnKind::Decimal}};

// Returns nullopt for a null slot, otherwise the string at row i.
std::optional<std::string> string_at(const arrow::ArrayPtr& a, int64_t i) {
  auto r = arrow::StringReader::make(*a);
  if (!r->is_valid(i)) return std::nullopt;
  return std::string(r->value(i));
}

template <class T>
std::optional<T> value_at(const arrow::ArrayPtr& a, int64_t i) {
  return arrow::PrimitiveReader<T>::make(*a)->get(i);
}

// The value a projected column must hold: the first element of that id.
std::optional<std::string> first_value(const DecodeResult& r, int32_t id) {
  for (const auto& e : r.elements) {
    if (e.element_id == id) {
      if (e.value.empty()) return std::nullopt;
      return std::string(e.value.view());
    }
  }
  return std::nullopt;
}

TEST_F(DecodeRecordBatchTest, RowsMatchSingleDecodesInInputOrder) {
  // The rows cover a null VIN, an empty VIN, and a lower-case VIN with spaces around it. Their
  // caller years include absent ones and one too large for int32.
  const std::vector<std::optional<std::string>> vins = {
      "1HGCM82633A004352",   std::nullopt,        "",
      " 5yj3e1ea7kf317000 ", "1FTFW1ET5DFC10312", "JH4KA7561PC008269"};
  const std::vector<std::optional<int64_t>> years = {2021,         2003,
                                                     std::nullopt, int64_t{1} << 40,
                                                     std::nullopt, 1993};
  const auto input = testing::schema_of(
      {{"vin", arrow::utf8()}, {"year", arrow::int64()}, {"ignored", arrow::utf8()}});
  // The year is at input position 1. The third input column does not appear in the output, which
  // has six columns: VIN, caller year, decoded year and the three projected columns.
  const BatchDecoder d = decoder(input, 1, MAKE_YEAR_DISPLACEMENT);
  const std::vector<arrow::ArrayPtr> columns = {utf8_array(vins),
                                                primitive_array<int64_t>(TypeId::Int64, years),
                                                utf8_array({"x", "x", "x", "x", "x", "x"})};
  auto out = decode_record_batch_with(&db(), clock_, d, columns);
  ASSERT_TRUE(out.ok()) << out.error().message;
  ASSERT_EQ(out->num_rows, 6);
  ASSERT_EQ(out->columns.size(), 6u);
  EXPECT_EQ(out->schema, d.output_schema);
  for (int64_t r = 0; r < 6; ++r) {
    EXPECT_EQ(string_at(out->columns[0], r), vins[r]) << r;
    // Mirrors the int32 cast: a value of 2^31 or more, like row 3's 2^40, is expected as null, and
    // null is what reaches the decode.
    const std::optional<int32_t> caller = years[r] && *years[r] < (int64_t{1} << 31)
                                              ? std::optional<int32_t>(*years[r])
                                              : std::nullopt;
    EXPECT_EQ(value_at<int32_t>(out->columns[1], r), caller) << r;
    // A null VIN decodes as the empty string, which value_or supplies here.
    const DecodeResult expected =
        decode_vin(db(), vins[r].value_or(""), clock_.now_micros, clock_.current_year, caller);
    EXPECT_EQ(value_at<int32_t>(out->columns[2], r), expected.model_year) << r;
    EXPECT_EQ(string_at(out->columns[3], r), first_value(expected, 26)) << r;
    const auto year_text = first_value(expected, 29);
    // Int and Decimal columns hold the first element's text parsed, so the expectation parses it
    // the same way.
    EXPECT_EQ(value_at<int64_t>(out->columns[4], r),
              year_text ? std::optional<int64_t>(std::stoll(*year_text)) : std::nullopt)
        << r;
    const auto displacement = first_value(expected, 13);
    EXPECT_EQ(value_at<double>(out->columns[5], r),
              displacement ? std::optional<double>(std::stod(*displacement)) : std::nullopt)
        << r;
  }
  // The caller year reaches the decode: it replaces the year the VIN reads.
  EXPECT_EQ(value_at<int32_t>(out->columns[2], 0), std::optional<int32_t>(2021));
  EXPECT_EQ(string_at(out->columns[3], 0), std::optional<std::string>("Honda"));
}

TEST_F(DecodeRecordBatchTest, BinaryVinThatIsNotUtf8IsNullAndDecodedAsEmpty) {
  const auto input = testing::schema_of({{"vin", arrow::type_of(TypeId::Binary)}});
  const BatchDecoder d = decoder(input, std::nullopt, MAKE_YEAR_DISPLACEMENT);
  // Relabelling utf8 data as binary gives a binary VIN column whose first value is not valid
  // UTF-8.
  const std::vector<arrow::ArrayPtr> columns = {
      relabel(utf8_array({"\xff\xfe", "1HGCM82633A004352"}), arrow::type_of(TypeId::Binary))};
  auto out = decode_record_batch_with(&db(), clock_, d, columns);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // That value becomes null in the output VIN column, and its row is decoded as an empty VIN.
  EXPECT_EQ(string_at(out->columns[0], 0), std::nullopt);
  EXPECT_EQ(string_at(out->columns[0], 1), std::optional<std::string>("1HGCM82633A004352"));
  const DecodeResult empty =
      decode_vin(db(), "", clock_.now_micros, clock_.current_year, std::nullopt);
  EXPECT_EQ(value_at<int32_t>(out->columns[1], 0), empty.model_year);
  EXPECT_EQ(string_at(out->columns[2], 0), first_value(empty, 26));
}

TEST_F(DecodeRecordBatchTest, ZeroRowsEmptyProjectionAndTooFewColumns) {
  const auto input = testing::schema_of({{"a", arrow::utf8()}, {"vin", arrow::utf8()}});
  auto with_year =
      build_output_schema(testing::schema_of({{"vin", arrow::utf8()}, {"y", arrow::int32()}}), 0, 1,
                          MAKE_YEAR_DISPLACEMENT, ColumnNaming::Variable);
  ASSERT_TRUE(with_year.ok());
  auto zero = decode_record_batch_with(
      &db(), clock_, *with_year,
      std::vector<arrow::ArrayPtr>{utf8_array({}), primitive_array<int32_t>(TypeId::Int32, {})});
  ASSERT_TRUE(zero.ok()) << zero.error().message;
  EXPECT_EQ(zero->num_rows, 0);
  // A zero-row batch still yields all six columns: VIN, year, decoded year and three projected
  // columns.
  EXPECT_EQ(zero->columns.size(), 6u);

  // VIN at position 1 with no year and no projection, so the output is just the VIN column and the
  // decoded year.
  auto bare = build_output_schema(input, 1, std::nullopt, {}, ColumnNaming::Id);
  ASSERT_TRUE(bare.ok());
  auto out =
      decode_record_batch_with(&db(), clock_, *bare,
                               std::vector<arrow::ArrayPtr>{utf8_array({"x"}),
                                                            utf8_array({"1HGCM82633A004352"})});
  ASSERT_TRUE(out.ok()) << out.error().message;
  ASSERT_EQ(out->columns.size(), 2u);
  // With no caller year, the model year comes from the VIN alone.
  EXPECT_EQ(value_at<int32_t>(out->columns[1], 0), std::optional<int32_t>(2003));

  // One column is too few when the VIN sits at position 1, and the error is Invalid rather than
  // Io.
  auto narrow = decode_record_batch_with(&db(), clock_, *bare,
                                         std::vector<arrow::ArrayPtr>{utf8_array({"x"})});
  ASSERT_FALSE(narrow.ok());
  EXPECT_EQ(narrow.error().kind, DatasetErrorKind::Invalid);
  EXPECT_EQ(narrow.error().message,
            "batch has 1 columns, too few for the schema this decoder was built for");
}

TEST_F(DecodeRecordBatchTest, ACastThatCannotRunIsAnIoError) {
  // A decoder built for a text VIN column handed an integer column.
  const auto input = testing::schema_of({{"vin", arrow::utf8()}});
  const BatchDecoder d = decoder(input, std::nullopt, {});
  // Whether the cast or the string reader fails, both report Io with the "casting VIN column: "
  // prefix.
  auto out = decode_record_batch_with(
      &db(), clock_, d, std::vector<arrow::ArrayPtr>{primitive_array<int64_t>(TypeId::Int64, {1})});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, DatasetErrorKind::Io);
  EXPECT_EQ(out.error().message.rfind("casting VIN column: ", 0), 0u) << out.error().message;
}

}  // namespace
}  // namespace kestrano
