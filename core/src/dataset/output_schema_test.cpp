/*
 * Tests build_output_schema's validation order and exact Invalid messages, including quoting and
 * dictionary types. It then checks the field list it produces under both namings: names, types,
 * nullability, per-field metadata and the indices kept in the BatchDecoder. Finally it checks that
 * kept_column_position returns a slot or throws Panic.
 */
#include "dataset/output_schema.h"

#include <gtest/gtest.h>

#include "base/panic.h"
#include "testing/arrow_arrays.h"

namespace kestrano {
namespace {

using arrow::TypeId;
using testing::schema_of;

// One projected element of each kind, so the output types Utf8, Int64 and Float64 are all covered.
const std::vector<ProjectedColumn> PROJECTION = {{"Make", 26, ColumnKind::Text},
                                                 {"Model Year", 29, ColumnKind::Int},
                                                 {"Displacement (L)", 13, ColumnKind::Decimal}};

struct SchemaCase {
  const char* label;
  arrow::Schema input;
  size_t vin;
  std::optional<size_t> year;
  std::vector<ProjectedColumn> projection;
  ColumnNaming naming;
  // An empty error string means the case must succeed; otherwise it is the exact Invalid message
  // expected.
  std::string error;
};

// The cases follow the order of the checks, so each failing case trips only its own check. The two
// dictionary cases confirm that unwrapping applies to the VIN but the message shows the declared
// type.
TEST(BuildOutputSchema, ChecksInOrder) {
  const auto dict_utf8 = arrow::dictionary(arrow::type_of(TypeId::Int8), arrow::utf8());
  const auto u16 = arrow::type_of(TypeId::UInt16);
  const auto f32 = arrow::type_of(TypeId::Float32);
  // clang-format off
  const std::vector<SchemaCase> cases = {
      {"VIN past the end", schema_of({{"vin", arrow::utf8()}}), 1, std::nullopt, {},
       ColumnNaming::Variable, "VIN column index 1 is past the end of a 1-column schema"},
      {"VIN not text", schema_of({{"vin", arrow::int64()}}), 0, std::nullopt, {},
       ColumnNaming::Variable, "VIN column \"vin\" holds Int64, not text"},
      {"names are quoted with escapes", schema_of({{"a \"b\"\n", arrow::type_of(TypeId::Float64)}}), 0,
       std::nullopt, {}, ColumnNaming::Variable,
       "VIN column \"a \\\"b\\\"\\n\" holds Float64, not text"},
      {"dictionary of Int64 VIN shows its declared type",
       schema_of({{"vin", arrow::dictionary(arrow::int32(), arrow::int64())}}), 0, std::nullopt, {},
       ColumnNaming::Variable, "VIN column \"vin\" holds Dictionary(Int32, Int64), not text"},
      {"same column for both, before the year type check", schema_of({{"vin", arrow::utf8()}}), 0, 0,
       {}, ColumnNaming::Variable, "column \"vin\" was named as both the VIN and the caller-year column"},
      {"year past the end", schema_of({{"vin", arrow::utf8()}}), 0, 3, {}, ColumnNaming::Variable,
       "caller-year column index 3 is past the end of a 1-column schema"},
      {"year not a number", schema_of({{"vin", arrow::utf8()}, {"year", arrow::utf8()}}), 0, 1, {},
       ColumnNaming::Variable,
       "caller-year column \"year\" holds Utf8, not a number; cast it to an integer or float column first"},
      {"VIN named decoded_model_year", schema_of({{"decoded_model_year", arrow::utf8()}}), 0,
       std::nullopt, {}, ColumnNaming::Variable,
       "input already has a column named \"decoded_model_year\"; remove or rename it"},
      {"projected variable collides with the VIN name", schema_of({{"Make", arrow::utf8()}}), 0,
       std::nullopt, PROJECTION, ColumnNaming::Variable,
       "projected column \"Make\" collides with a passthrough column of the same name; rename the "
       "input column or drop that element from the projection"},
      {"id naming avoids that collision", schema_of({{"Make", arrow::utf8()}}), 0, std::nullopt,
       PROJECTION, ColumnNaming::Id, ""},
      {"dictionary VIN, UInt16 year", schema_of({{"x", arrow::utf8()}, {"V", dict_utf8}, {"y", u16}}),
       1, 2, PROJECTION, ColumnNaming::Variable, ""},
      {"Float32 year; other decoded_model_year column", schema_of({{"Decoded_Model_Year", arrow::utf8()},
       {"y", f32}, {"decoded_model_year", arrow::utf8()}}), 0, 1, {}, ColumnNaming::Variable, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto result = build_output_schema(c.input, c.vin, c.year, c.projection, c.naming);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok()) << c.label;
      EXPECT_EQ(result.error().kind, DatasetErrorKind::Invalid) << c.label;
      EXPECT_EQ(result.error().message, c.error) << c.label;
    } else {
      EXPECT_TRUE(result.ok()) << c.label << ": " << result.error().message;
    }
  }
}

// The extra column at 0 is not carried over. The VIN is a dictionary of Binary and the year is
// Float64, so both output types differ from their input types.
TEST(BuildOutputSchema, FieldsNamesTypesAndMetadata) {
  const auto input =
      schema_of({{"extra", arrow::int64()},
                 {"VIN", arrow::dictionary(arrow::int32(), arrow::type_of(TypeId::Binary))},
                 {"yr", arrow::type_of(TypeId::Float64)}});
  for (const ColumnNaming naming : {ColumnNaming::Variable, ColumnNaming::Id}) {
    auto decoder = build_output_schema(input, 1, 2, PROJECTION, naming);
    ASSERT_TRUE(decoder.ok()) << decoder.error().message;
    const auto& f = decoder->output_schema->fields;
    // Six fields: VIN, caller year, decoded_model_year and the three projected elements.
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(*f[0], *arrow::make_field("VIN", arrow::utf8()));
    EXPECT_EQ(*f[1], *arrow::make_field("yr", arrow::int32()));
    EXPECT_EQ(*f[2], *arrow::make_field("decoded_model_year", arrow::int32()));
    const bool by_id = naming == ColumnNaming::Id;
    // Under Id naming the name becomes attr_26 while the "variable" metadata still says Make.
    EXPECT_EQ(*f[3], *arrow::make_field(by_id ? "attr_26" : "Make", arrow::utf8(), true,
                                        {{"element_id", "26"}, {"variable", "Make"}}));
    EXPECT_EQ(*f[4], *arrow::make_field(by_id ? "attr_29" : "Model Year", arrow::int64(), true,
                                        {{"element_id", "29"}, {"variable", "Model Year"}}));
    // The Decimal element maps to Float64.
    EXPECT_EQ(f[5]->type->id, TypeId::Float64);
    // Metadata is put on fields only, never on the schema itself.
    EXPECT_TRUE(decoder->output_schema->metadata.empty());
    EXPECT_EQ(decoder->vin_index, 1u);
    EXPECT_EQ(decoder->year_index, std::optional<size_t>(2));
  }
  // Without a year or projection only the VIN and decoded_model_year remain.
  auto bare = build_output_schema(input, 1, std::nullopt, {}, ColumnNaming::Variable);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->output_schema->fields.size(), 2u);
}

TEST(KeptColumnPosition, PositionOrPanic) {
  EXPECT_EQ(kept_column_position({2, 5}, 5), 1u);
  EXPECT_EQ(kept_column_position({2, 5}, 2), 0u);
  // 3 is not in the kept list, so the invariant failure surfaces as a Panic exception.
  EXPECT_THROW(kept_column_position({2, 5}, 3), Panic);
}

}  // namespace
}  // namespace kestrano
