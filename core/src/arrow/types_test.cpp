/*
 * Tests the Arrow data model: type display names, sharing of the simple type instances, dictionary
 * unwrapping, structural equality of types and schemas with order-free metadata, and the column
 * checks of make_record_batch. Columns are built with Int32Builder and Int64Builder. Each
 * table-driven test loops over a cases array and compares exact strings, so changing any display
 * name or error message in the library means changing the matching string here.
 */
#include "arrow/types.h"

#include <gtest/gtest.h>

#include "arrow/builder.h"

namespace kestrano::arrow {
namespace {

TEST(DataTypeTest, DisplaysTypesInMessageVocabulary) {
  const std::pair<DataTypePtr, std::string> cases[] = {
      {type_of(TypeId::Null), "Null"},
      {type_of(TypeId::Boolean), "Boolean"},
      {type_of(TypeId::Int8), "Int8"},
      {type_of(TypeId::UInt64), "UInt64"},
      {type_of(TypeId::Float16), "Float16"},
      {float64(), "Float64"},
      {type_of(TypeId::LargeBinary), "LargeBinary"},
      {type_of(TypeId::BinaryView), "BinaryView"},
      {utf8(), "Utf8"},
      {type_of(TypeId::LargeUtf8), "LargeUtf8"},
      {type_of(TypeId::Utf8View), "Utf8View"},
      {fixed_size_binary(16), "FixedSizeBinary(16)"},
      {dictionary(int32(), utf8()), "Dictionary(Int32, Utf8)"},
      {dictionary(type_of(TypeId::UInt8), dictionary(int64(), type_of(TypeId::Binary))),
       "Dictionary(UInt8, Dictionary(Int64, Binary))"},
      {struct_type({make_field("vin", utf8()), make_field("year", int32())}),
       "Struct(vin: Utf8, year: Int32)"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(type->to_string(), name);
}

TEST(DataTypeTest, SimpleTypesAreSharedAndParameterisedOnesAreNot) {
  // This compares the shared_ptrs themselves, so it passes only if type_of and utf8 hand out the
  // same instance.
  EXPECT_EQ(type_of(TypeId::Utf8), utf8());
  EXPECT_EQ(utf8()->format, "u");
  EXPECT_EQ(type_of(TypeId::Utf8View)->format, "vu");
  for (TypeId id : {TypeId::FixedSizeBinary, TypeId::Dictionary, TypeId::Struct, TypeId::Other}) {
    EXPECT_EQ(type_of(id), nullptr);
  }
  // A dictionary's format is its index type's format ("s" for Int16), not its value type's.
  EXPECT_EQ(dictionary(type_of(TypeId::Int16), utf8())->format, "s");
}

TEST(DataTypeTest, UnwrapsNestedDictionaries) {
  const auto nested =
      dictionary(int32(), dictionary(type_of(TypeId::Int8), type_of(TypeId::LargeUtf8)));
  EXPECT_EQ(nested->unwrap_dictionary().id, TypeId::LargeUtf8);
  // On a type that is not a dictionary, unwrap_dictionary returns the object itself, so the
  // addresses match.
  EXPECT_EQ(&utf8()->unwrap_dictionary(), utf8().get());
}

TEST(DataTypeTest, EqualityIsStructural) {
  // Builds an Other type with only format and children set, so these cases show equality compares
  // those two members for Other.
  const auto other = [](std::string format, std::vector<FieldPtr> children = {}) {
    auto t = std::make_shared<DataType>();
    t->id = TypeId::Other;
    t->format = std::move(format);
    t->children = std::move(children);
    return DataTypePtr(t);
  };
  struct Case {
    DataTypePtr a, b;
    bool equal;
  };
  const Case cases[] = {
      {utf8(), std::make_shared<DataType>(), false},  // Null
      {utf8(),
       [] {
         // Only the id is set here and the format stays empty, yet the case expects equality with
         // utf8(), whose format is "u".
         auto t = std::make_shared<DataType>();
         t->id = TypeId::Utf8;
         return t;
       }(),
       true},  // format not set
      {utf8(), type_of(TypeId::LargeUtf8), false},
      {fixed_size_binary(4), fixed_size_binary(4), true},
      {fixed_size_binary(4), fixed_size_binary(8), false},
      {dictionary(int32(), utf8()), dictionary(int32(), utf8()), true},
      {dictionary(int32(), utf8()), dictionary(int64(), utf8()), false},
      {dictionary(int32(), utf8()), dictionary(int32(), utf8(), true), false},
      {struct_type({make_field("a", utf8())}), struct_type({make_field("a", utf8())}), true},
      {struct_type({make_field("a", utf8())}), struct_type({make_field("b", utf8())}), false},
      {struct_type({make_field("a", utf8())}), struct_type({make_field("a", utf8(), false)}),
       false},
      {struct_type({make_field("a", utf8(), true, {{"k", "v"}})}),
       struct_type({make_field("a", utf8())}), false},
      {other("tsu:UTC"), other("tsu:UTC"), true},
      {other("tsu:UTC"), other("tsu:"), false},
      {other("+l", {make_field("item", int64())}), other("+l", {make_field("item", int32())}),
       false},
  };
  for (const auto& c : cases) {
    // Both types are printed on failure so the failing case can be identified.
    EXPECT_EQ(*c.a == *c.b, c.equal) << c.a->to_string() << " vs " << c.b->to_string();
  }
}

TEST(SchemaTest, MetadataComparesAsAMap) {
  const Schema a{{make_field("x", utf8(), true, {{"element_id", "29"}, {"variable", "Make"}})},
                 {{"k1", "v1"}, {"k2", "v2"}}};
  Schema b{{make_field("x", utf8(), true, {{"variable", "Make"}, {"element_id", "29"}})},
           {{"k2", "v2"}, {"k1", "v1"}}};
  EXPECT_TRUE(a == b);
  // Changing one value breaks equality, so values are compared, not only keys.
  b.metadata[0].second = "changed";
  EXPECT_FALSE(a == b);
  // Field x here has only one of a's two metadata entries, and the schemas must differ, so one map
  // being a subset of the other is not enough.
  const Schema c{{make_field("x", utf8(), true, {{"element_id", "29"}})}, a.metadata};
  EXPECT_FALSE(a == c);
}

ArrayPtr int32_column(std::vector<std::optional<int32_t>> values) {
  Int32Builder b;
  // append_optional appends a null for nullopt, so with_null below has one null.
  for (const auto& v : values) b.append_optional(v);
  return b.finish();
}

TEST(RecordBatchTest, ChecksColumnsAgainstTheSchema) {
  auto schema = std::make_shared<Schema>(
      Schema{{make_field("year", int32()), make_field("strict", int32(), false)}, {}});
  const auto two = int32_column({1, 2});
  const auto three = int32_column({1, 2, 3});
  const auto with_null = int32_column({1, std::nullopt});
  Int64Builder b64;
  b64.append(1);
  b64.append(2);
  const auto wide = b64.finish();

  // With no row count given, num_rows comes from the columns: 2 here.
  auto ok = make_record_batch(schema, {two, two});
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok->num_rows, 2);
  EXPECT_EQ(make_record_batch(schema, {}, 0).error().message,
            "the schema has 2 fields but 0 columns were given");

  struct Case {
    std::vector<ArrayPtr> columns;
    std::optional<int64_t> rows;
    std::string message;
  };
  const Case cases[] = {
      {{two, nullptr}, {}, "column 1 (strict) is missing"},
      {{two, wide}, {}, "column 1 (strict) has type Int64, but its field says Int32"},
      {{two, three}, {}, "column 1 (strict) has 3 rows, but the batch has 2"},
      {{two, two}, 3, "column 0 (year) has 2 rows, but the batch has 3"},
      {{two, with_null}, {}, "column 1 (strict) is declared non-nullable but holds 1 nulls"},
  };
  for (const auto& c : cases) {
    auto r = make_record_batch(schema, c.columns, c.rows);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    // Every one of these failures has kind InvalidArgument.
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidArgument);
  }
}

TEST(RecordBatchTest, AnEmptySchemaTakesItsRowCountFromTheCaller) {
  auto r = make_record_batch(std::make_shared<Schema>(), {}, 5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->num_rows, 5);
  // A null schema is refused.
  EXPECT_FALSE(make_record_batch(nullptr, {}).ok());
}

}  // namespace
}  // namespace kestrano::arrow
