/*
 * Tests the import of Arrow C data interface schemas, arrays and record batches into the library's
 * own fields, schemas, arrays and batches. Each test builds C structs from spec values through
 * testing::Producer, passes them to import_field, import_schema, import_array or import_batch, and
 * checks the result: type strings, flags, values or the exact error message. It also checks that
 * ownership moved: the C struct is left with a null release, and the producer counts one release
 * per struct it made (testing::struct_count). Schemas are released during the import itself;
 * arrays are released only when the last imported array or slice that refers to them is destroyed.
 */
#include "arrow/c_import.h"

#include <gtest/gtest.h>

#include <limits>

#include "arrow/array.h"
#include "arrow/array_view.h"
#include "testing/arrow_producer.h"

namespace kestrano::arrow {
namespace {

using testing::bitmap;
using testing::bytes_of;
using testing::CArraySpec;
using testing::CSchemaSpec;
using testing::fixed_spec;
using testing::Producer;
using testing::string_spec;
using testing::view_spec;

// Every leaf is named "x" unless told otherwise, which is why ReadsEveryFormatString can expect
// that name for every case, nested ones included.
CSchemaSpec leaf(std::string format, std::string name = "x") {
  return CSchemaSpec{std::move(format), std::move(name)};
}

// Only the parent gets the default name "x"; the children keep the names their own specs carry, as
// the struct and map cases rely on.
CSchemaSpec with_children(std::string format, std::vector<CSchemaSpec> children) {
  CSchemaSpec s = leaf(std::move(format));
  s.children = std::move(children);
  return s;
}

// The index format becomes the field's own format and the value type hangs off `dictionary`, so
// one dictionary_of nested in another gives a dictionary of dictionaries.
CSchemaSpec dictionary_of(std::string index, CSchemaSpec values) {
  CSchemaSpec s = leaf(std::move(index));
  s.dictionary = std::make_shared<CSchemaSpec>(std::move(values));
  return s;
}

// Checks ownership whether the import succeeded or failed: the schema struct must already be
// released, with one release per struct in the spec. The checks run before the result is returned,
// so a failed import is checked the same way.
Result<FieldPtr> import(const CSchemaSpec& spec) {
  Producer p;
  ArrowSchema c;
  p.schema(spec, &c);
  auto out = import_field(&c);
  EXPECT_TRUE(c.release == nullptr);
  EXPECT_EQ(p.releases, testing::struct_count(spec));
  return out;
}

TEST(ImportSchemaTest, ReadsEveryFormatString) {
  const std::pair<CSchemaSpec, std::string> cases[] = {
      {leaf("n"), "Null"},
      {leaf("b"), "Boolean"},
      {leaf("c"), "Int8"},
      {leaf("C"), "UInt8"},
      {leaf("s"), "Int16"},
      {leaf("S"), "UInt16"},
      {leaf("i"), "Int32"},
      {leaf("I"), "UInt32"},
      {leaf("l"), "Int64"},
      {leaf("L"), "UInt64"},
      {leaf("e"), "Float16"},
      {leaf("f"), "Float32"},
      {leaf("g"), "Float64"},
      {leaf("z"), "Binary"},
      {leaf("Z"), "LargeBinary"},
      {leaf("vz"), "BinaryView"},
      {leaf("u"), "Utf8"},
      {leaf("U"), "LargeUtf8"},
      {leaf("vu"), "Utf8View"},
      {leaf("w:16"), "FixedSizeBinary(16)"},
      {leaf("w:0"), "FixedSizeBinary(0)"},
      {dictionary_of("i", leaf("u")), "Dictionary(Int32, Utf8)"},
      {dictionary_of("C", dictionary_of("L", leaf("z"))),
       "Dictionary(UInt8, Dictionary(UInt64, Binary))"},
      {with_children("+s", {leaf("l", "a"), leaf("u", "b")}), "Struct(a: Int64, b: Utf8)"},
      // Types this layer keeps by their format string.
      {leaf("tdD"), "Date32"},
      {leaf("tdm"), "Date64"},
      {leaf("tts"), "Time32(Second)"},
      {leaf("ttn"), "Time64(Nanosecond)"},
      {leaf("tsu:"), "Timestamp(Microsecond, None)"},
      {leaf("tsn:Europe/Paris"), "Timestamp(Nanosecond, Some(\"Europe/Paris\"))"},
      {leaf("tDm"), "Duration(Millisecond)"},
      {leaf("tiM"), "Interval(YearMonth)"},
      {leaf("tin"), "Interval(MonthDayNano)"},
      {leaf("d:10,2"), "Decimal128(10, 2)"},
      {leaf("d:40,5,256"), "Decimal256(40, 5)"},
      {with_children("+l", {leaf("l", "item")}), "List(Int64)"},
      {with_children("+L", {leaf("u", "item")}), "LargeList(Utf8)"},
      {with_children("+vl", {leaf("g", "item")}), "ListView(Float64)"},
      {with_children("+w:3", {leaf("f", "item")}), "FixedSizeList(Float32, 3)"},
      {with_children("+m", {with_children("+s", {leaf("u", "key"), leaf("l", "value")})}),
       "Map(Utf8, Int64)"},
      {with_children("+ud:0,1", {leaf("i"), leaf("u")}), "Union(Dense, Int32, Utf8)"},
      {with_children("+us:0", {leaf("b")}), "Union(Sparse, Boolean)"},
      {with_children("+r", {leaf("i", "run_ends"), leaf("u", "values")}),
       "RunEndEncoded(Int32, Utf8)"},
      {with_children("+l", {dictionary_of("s", leaf("U"))}), "List(Dictionary(Int16, LargeUtf8))"},
      {leaf("xyz"), "Unknown(\"xyz\")"},
  };
  // ASSERT_TRUE stops the test at the first format that fails to import, so later cases are not
  // reported.
  for (const auto& [spec, name] : cases) {
    auto field = import(spec);
    ASSERT_TRUE(field.ok()) << spec.format << ": " << field.error().message;
    EXPECT_EQ((*field)->type->to_string(), name) << spec.format;
    EXPECT_EQ((*field)->name, "x");
  }
}

// ARROW_FLAG_DICTIONARY_ORDERED is set without ARROW_FLAG_NULLABLE, so the field must come out not
// nullable while the ordering lands on the dictionary type. The metadata goes through the C binary
// encoding and must come back as the same key/value pairs.
TEST(ImportSchemaTest, ReadsFlagsAndMetadata) {
  CSchemaSpec spec = dictionary_of("i", leaf("u"));
  spec.flags = ARROW_FLAG_DICTIONARY_ORDERED;  // not nullable
  spec.metadata = encode_metadata({{"element_id", "29"}, {"variable", "Make"}});
  auto field = import(spec);
  ASSERT_TRUE(field.ok());
  EXPECT_FALSE((*field)->nullable);
  EXPECT_TRUE((*field)->type->ordered);
  EXPECT_EQ((*field)->metadata, (Metadata{{"element_id", "29"}, {"variable", "Make"}}));

  CSchemaSpec map =
      with_children("+m", {with_children("+s", {leaf("u", "key"), leaf("l", "value")})});
  // ARROW_FLAG_MAP_KEYS_SORTED is kept on the map type, and ARROW_FLAG_NULLABLE alone makes the
  // field nullable.
  map.flags = ARROW_FLAG_MAP_KEYS_SORTED | ARROW_FLAG_NULLABLE;
  auto m = import(map);
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE((*m)->type->keys_sorted);
  EXPECT_TRUE((*m)->nullable);
}

TEST(ImportSchemaTest, RefusesMalformedSchemas) {
  CSchemaSpec deep = leaf("l");
  // Each pass wraps the previous spec in one more list, so after 80 passes the leaf sits 81 levels
  // deep, past the limit of 64 that the error names.
  for (int i = 0; i < 80; ++i) deep = with_children("+l", {deep});
  const std::pair<CSchemaSpec, std::string> cases[] = {
      {leaf(""), "schema has an empty format string"},
      {leaf("w:"), "invalid fixed-size binary format \"w:\""},
      {leaf("w:-4"), "invalid fixed-size binary format \"w:-4\""},
      {leaf("w:4x"), "invalid fixed-size binary format \"w:4x\""},
      {dictionary_of("u", leaf("u")), "dictionary index type must be an integer, got format \"u\""},
      {dictionary_of("f", leaf("u")), "dictionary index type must be an integer, got format \"f\""},
      {with_children("l", {leaf("l")}), "format \"l\" takes no children, got 1"},
      {deep, "schema nesting is deeper than 64"},
  };
  for (const auto& [spec, message] : cases) {
    auto field = import(spec);
    ASSERT_FALSE(field.ok()) << message;
    EXPECT_EQ(field.error().message, message);
  }

  // Hand-broken structs the producer helper cannot express.
  ArrowSchema broken{};
  broken.format = nullptr;
  broken.release = [](ArrowSchema* s) { s->release = nullptr; };
  EXPECT_EQ(import_field(&broken).error().message, "schema has no format string");
  broken = ArrowSchema{};
  broken.format = "+s";
  broken.n_children = -1;
  broken.release = [](ArrowSchema* s) { s->release = nullptr; };
  // The failed import still released `broken`, since its release nulled the pointer, so the next
  // import of the same struct reports it as released.
  EXPECT_EQ(import_field(&broken).error().message, "schema has a negative child count");
  EXPECT_EQ(import_field(&broken).error().message, "the schema is released");
}

TEST(ImportSchemaTest, ASchemaIsAStructRoot) {
  Producer p;
  CSchemaSpec root = with_children("+s", {leaf("u", "vin"), leaf("i", "year")});
  root.metadata = encode_metadata({{"source", "test"}});
  ArrowSchema c;
  p.schema(root, &c);
  auto schema = import_schema(&c);
  ASSERT_TRUE(schema.ok());
  ASSERT_EQ((*schema)->fields.size(), 2u);
  EXPECT_EQ((*schema)->fields[1]->name, "year");
  EXPECT_EQ((*schema)->metadata, (Metadata{{"source", "test"}}));
  // `c` can be filled again because the previous import_schema left it released.
  p.schema(leaf("u"), &c);
  EXPECT_EQ(import_schema(&c).error().message, "a schema must be a struct, got Utf8");
  // 4 is three structs for the root and its two children, plus one for the leaf that was refused.
  EXPECT_EQ(p.releases, 4);
}

// Imports `spec` as `type`, expecting the producer's structs to be released
// exactly once by the time the result is dropped.
template <class Check>
void import_and_check(const CArraySpec& spec, const DataTypePtr& type, Check check) {
  Producer p;
  ArrowArray c;
  p.array(spec, &c);
  {
    // The array is taken over at once (its release is nulled), but the producer must not be
    // released while the imported array is alive. The enclosing block drops it before the final
    // count.
    auto array = import_array(&c, type);
    EXPECT_TRUE(c.release == nullptr);
    ASSERT_TRUE(array.ok()) << type->to_string() << ": " << array.error().message;
    EXPECT_EQ(p.releases, 0);
    check(**array);
  }
  EXPECT_EQ(p.releases, testing::struct_count(spec));
}

// Copies each slot into an owned string, mapping a null slot to nullopt, so the result can be
// compared after the reader goes away.
std::vector<std::optional<std::string>> read_strings(const ArrayData& a) {
  auto reader = StringReader::make(a);
  EXPECT_TRUE(reader.ok());
  std::vector<std::optional<std::string>> out;
  for (int64_t i = 0; i < a.length; ++i) {
    auto v = reader->get(i);
    out.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
  }
  return out;
}

using Strings = std::vector<std::optional<std::string>>;

// The values cover a null, an empty string, a short string and one longer than twelve bytes. For
// the view types this mixes values stored inline in the view with values stored in a data buffer.
TEST(ImportArrayTest, ReadsStringLikeArraysWithSlices) {
  const Strings values = {"1HGCM82633A004352", std::nullopt, "", "short",
                          "a value longer than twelve"};
  struct Case {
    CArraySpec spec;
    DataTypePtr type;
  };
  const Case cases[] = {
      {string_spec(values), utf8()},
      {string_spec(values), type_of(TypeId::Binary)},
      {string_spec<int64_t>(values), type_of(TypeId::LargeUtf8)},
      {string_spec<int64_t>(values), type_of(TypeId::LargeBinary)},
      {view_spec(values), type_of(TypeId::Utf8View)},
      {view_spec(values, 20), type_of(TypeId::BinaryView)},  // one data buffer per long value
  };
  for (const auto& c : cases) {
    import_and_check(c.spec, c.type, [&](const ArrayData& a) {
      EXPECT_EQ(a.null_count, 1);
      EXPECT_EQ(read_strings(a), values);
    });
    // Offset 2 and length 3 select "", "short" and the long value. None of them is null, so the
    // count made on import must be 0.
    CArraySpec sliced = c.spec;
    sliced.offset = 2;
    sliced.length = 3;
    sliced.null_count = -1;  // unknown: counted on import
    import_and_check(sliced, c.type, [&](const ArrayData& a) {
      EXPECT_EQ(a.null_count, 0);
      EXPECT_EQ(a.buffers[0], nullptr);  // no nulls: the bitmap is dropped
      EXPECT_EQ(read_strings(a), Strings(values.begin() + 2, values.end()));
    });
  }
}

TEST(ImportArrayTest, ReadsNumbersDictionariesAndStructs) {
  // With offset 1 and length 2 the array covers {null, -3}: slot 0 is the null and slot 1 is -3.
  auto ints = fixed_spec<int16_t>({7, std::nullopt, -3});
  ints.offset = 1;
  ints.length = 2;
  import_and_check(ints, type_of(TypeId::Int16), [](const ArrayData& a) {
    EXPECT_EQ(a.null_count, 1);
    EXPECT_FALSE(a.is_valid(0));
    EXPECT_EQ(integer_at(a, 1), -3);
  });

  // Indices {1, 0, null, 1} into the dictionary {"A", "B"}; slot 3 holds index 1, so integer_at
  // reads the index and not the string.
  CArraySpec dict = fixed_spec<uint8_t>({1, 0, std::nullopt, 1});
  dict.dictionary = std::make_shared<CArraySpec>(string_spec({"A", "B"}));
  import_and_check(dict, dictionary(type_of(TypeId::UInt8), utf8()), [](const ArrayData& a) {
    EXPECT_EQ(a.null_count, 1);
    EXPECT_EQ(a.dictionary->length, 2);
    EXPECT_EQ(integer_at(a, 3), 1);
  });

  // Length 2 with four value bytes and a width of 2 gives the slots "ab" and "cd"; the absent
  // first buffer means there are no nulls.
  CArraySpec fsb{2, 0, 0, {std::nullopt, testing::Bytes{'a', 'b', 'c', 'd'}}};
  import_and_check(fsb, fixed_size_binary(2), [](const ArrayData& a) {
    EXPECT_EQ(read_strings(a), (Strings{"ab", "cd"}));
  });

  // Null arrays: no buffers, or one absent buffer (as polars exports them).
  for (const CArraySpec& nulls : {CArraySpec{4, 0, 0, {}}, CArraySpec{4, 4, 0, {std::nullopt}}}) {
    // Both shapes must import with no buffers at all and a null count equal to the length, so
    // every slot reads as null.
    import_and_check(nulls, type_of(TypeId::Null), [](const ArrayData& a) {
      EXPECT_EQ(a.null_count, 4);
      EXPECT_TRUE(a.buffers.empty());
      EXPECT_FALSE(a.is_valid(2));
    });
  }

  // A struct sliced by one: its children keep their own length.
  CArraySpec row{
      2, 0, 1, {std::nullopt}, {string_spec({"x", "y", "z"}), fixed_spec<int32_t>({1, 2, 3})}};
  // The struct has length 2 at offset 1 over children of 3 slots, so it covers child slots 1 and
  // 2. The child must keep length 3 rather than be cut to the struct's window.
  const auto type = struct_type({make_field("vin", utf8()), make_field("year", int32())});
  import_and_check(row, type, [](const ArrayData& a) {
    EXPECT_EQ(a.children.size(), 2u);
    EXPECT_EQ(a.children[0]->length, 3);
  });
}

TEST(ImportArrayTest, RefusesHostileArrays) {
  // Starts from one long value, then overwrites the fields of its 16-byte view: the length at
  // bytes 0 to 3, the data buffer index at bytes 8 to 11 and the offset at bytes 12 to 15. The
  // value is 26 bytes long, so view_with(26, 0, 0) would describe it correctly.
  const auto view_with = [](int32_t length, int32_t index, int32_t offset) {
    CArraySpec s = view_spec({"a value longer than twelve"});
    std::memcpy(s.buffers[1]->data(), &length, 4);
    std::memcpy(s.buffers[1]->data() + 8, &index, 4);
    std::memcpy(s.buffers[1]->data() + 12, &offset, 4);
    return s;
  };
  // The offsets {0, 2, 1} go backwards between slot 1 and slot 2, and the message names both
  // values.
  CArraySpec decreasing = string_spec({"ab", "c"});
  decreasing.buffers[1] = bytes_of(std::vector<int32_t>{0, 2, 1});
  CArraySpec negative_first = string_spec({"ab"});
  negative_first.buffers[1] = bytes_of(std::vector<int32_t>{-1, 2});
  // Index 2 is one past the last valid index of a two-value dictionary; the next spec tests -1
  // against a dictionary of one value.
  CArraySpec dict_out_of_range = fixed_spec<int32_t>({0, 2});
  dict_out_of_range.dictionary = std::make_shared<CArraySpec>(string_spec({"A", "B"}));
  CArraySpec dict_negative = fixed_spec<int8_t>({-1});
  dict_negative.dictionary = std::make_shared<CArraySpec>(string_spec({"A"}));
  CArraySpec dict_missing = fixed_spec<int32_t>({0});
  CArraySpec unexpected_dict = string_spec({"A"});
  unexpected_dict.dictionary = std::make_shared<CArraySpec>(string_spec({"A"}));
  // Offset 1 plus length 3 needs 4 child slots, but the child has only 3.
  CArraySpec short_child{3, 0, 1, {std::nullopt}, {string_spec({"x", "y", "z"})}};
  CArraySpec struct_wrong_children{1, 0, 0, {std::nullopt}, {}};
  // The child's own error is passed up unchanged, so the expected message is the Utf8 one and not
  // a struct message.
  CArraySpec struct_with_bad_child{1, 0, 0, {std::nullopt}, {decreasing}};
  const auto vin_struct = struct_type({make_field("vin", utf8())});

  struct Case {
    std::string what;
    CArraySpec spec;
    DataTypePtr type;
    std::string message;
  };
  // Copies the spec, applies the lambda to the copy and returns it, so each case can change one
  // field of a valid spec in place.
  const auto with = [](CArraySpec s, auto change) {
    change(s);
    return s;
  };
  const Case cases[] = {
      {"too few buffers", with(string_spec({"a"}), [](auto& s) { s.buffers.pop_back(); }), utf8(),
       "Utf8 array: expected 3 buffers, got 2"},
      {"too many buffers", fixed_spec<int32_t>({1}), utf8(),
       "Utf8 array: expected 3 buffers, got 2"},
      {"negative length", with(fixed_spec<int32_t>({1}), [](auto& s) { s.length = -1; }), int32(),
       "Int32 array: negative length -1"},
      {"negative offset", with(fixed_spec<int32_t>({1}), [](auto& s) { s.offset = -2; }), int32(),
       "Int32 array: negative offset -2"},
      {"offset + length overflows",
       with(fixed_spec<int32_t>({1}),
            [](auto& s) { s.offset = std::numeric_limits<int64_t>::max(); }),
       int32(), "Int32 array: offset + length overflows"},
      {"null count above length", with(fixed_spec<int32_t>({1}), [](auto& s) { s.null_count = 2; }),
       int32(), "Int32 array: null count 2 is impossible for length 1"},
      {"nulls without bitmap", with(fixed_spec<int32_t>({1}), [](auto& s) { s.null_count = 1; }),
       int32(), "Int32 array: 1 nulls without a validity bitmap"},
      {"values missing",
       with(fixed_spec<int32_t>({1}), [](auto& s) { s.buffers[1] = std::nullopt; }), int32(),
       "Int32 array: values buffer is missing"},
      {"offsets decrease", decreasing, utf8(), "Utf8 array: offsets decrease at slot 1 (2 then 1)"},
      {"negative first offset", negative_first, utf8(), "Utf8 array: first offset -1 is negative"},
      {"view index out of range", view_with(26, 1, 0), type_of(TypeId::Utf8View),
       "Utf8View array: view 0 names data buffer 1 of 1"},
      {"view offset past the end", view_with(26, 0, 1), type_of(TypeId::Utf8View),
       "Utf8View array: view 0 (offset 1, length 26) runs past the end of data buffer 0"},
      {"view negative length", view_with(-5, 0, 0), type_of(TypeId::BinaryView),
       "BinaryView array: view 0 has negative length -5"},
      {"dictionary index out of range", dict_out_of_range, dictionary(int32(), utf8()),
       "Dictionary(Int32, Utf8) array: index at slot 1 is outside a dictionary of 2 values"},
      {"negative dictionary index", dict_negative, dictionary(type_of(TypeId::Int8), utf8()),
       "Dictionary(Int8, Utf8) array: index at slot 0 is outside a dictionary of 1 values"},
      {"dictionary missing", dict_missing, dictionary(int32(), utf8()),
       "Dictionary(Int32, Utf8) array: dictionary is missing"},
      {"unexpected dictionary", unexpected_dict, utf8(), "Utf8 array: unexpected dictionary"},
      {"struct child too short", short_child, vin_struct,
       "Struct(vin: Utf8) array: child 0 has 3 slots, fewer than the struct's offset + length 4"},
      {"struct child count", struct_wrong_children, vin_struct,
       "Struct(vin: Utf8) array: expected 1 children, got 0"},
      {"bad struct child", struct_with_bad_child, vin_struct,
       "Utf8 array: offsets decrease at slot 1 (2 then 1)"},
      {"null type with a buffer", CArraySpec{1, 1, 0, {testing::Bytes{0}}}, type_of(TypeId::Null),
       "Null array: expected 0 buffers, got 1"},
      {"null type with two buffers", CArraySpec{1, 1, 0, {std::nullopt, std::nullopt}},
       type_of(TypeId::Null), "Null array: expected 0 buffers, got 2"},
  };
  // Every refusal must be InvalidArgument, and it must still release each struct the producer
  // made, leaving the top-level release null.
  for (const auto& c : cases) {
    Producer p;
    ArrowArray array;
    p.array(c.spec, &array);
    auto imported = import_array(&array, c.type);
    ASSERT_FALSE(imported.ok()) << c.what;
    EXPECT_EQ(imported.error().message, c.message) << c.what;
    EXPECT_EQ(imported.error().kind, ErrorKind::InvalidArgument);
    EXPECT_TRUE(array.release == nullptr) << c.what;
    EXPECT_EQ(p.releases, testing::struct_count(c.spec)) << c.what;
  }
}

// The null slot's view is overwritten with length 1000, buffer index 7 and offset 99, all out of
// range. Import must still succeed because null slots are not checked, and reading the slot gives
// an empty value.
TEST(ImportArrayTest, NullSlotsMayHoldGarbageViewsAndIndices) {
  CArraySpec views = view_spec({std::nullopt, "ok"});
  const int32_t garbage[4] = {1000, 0, 7, 99};
  std::memcpy(views.buffers[1]->data(), garbage, 16);
  import_and_check(views, type_of(TypeId::Utf8View), [](const ArrayData& a) {
    auto reader = StringReader::make(a);
    EXPECT_EQ(reader->value(0), "");  // out of bounds: read as empty, never followed
    EXPECT_EQ(reader->value(1), "ok");
  });
  CArraySpec indices = fixed_spec<int32_t>({std::nullopt, 0});
  // 0x7F in every byte gives a huge index at a null slot; with a one-value dictionary it would
  // fail if it were checked, and it is not.
  std::memset(indices.buffers[1]->data(), 0x7F, 4);
  indices.dictionary = std::make_shared<CArraySpec>(string_spec({"A"}));
  import_and_check(indices, dictionary(int32(), utf8()), [](const ArrayData&) {});
}

TEST(ImportArrayTest, TheProducerIsReleasedWhenTheLastSliceDies) {
  Producer p;
  ArrowArray c;
  p.array(CArraySpec{3, 0, 0, {std::nullopt}, {string_spec({"x", "y", "z"})}}, &c);
  ArrayPtr child;
  {
    auto root = import_array(&c, struct_type({make_field("vin", utf8())}));
    ASSERT_TRUE(root.ok());
    // The slice of the child is all that remains once `root` leaves scope, and it alone keeps the
    // producer's structs alive.
    child = *slice((*root)->children[0], 1, 1);
  }
  EXPECT_EQ(p.releases, 0);
  EXPECT_EQ(read_strings(*child), (Strings{"y"}));
  child.reset();
  // 2 counts the root and its child, which go together when the last slice is dropped.
  EXPECT_EQ(p.releases, 2);  // the root's release, which releases its child
  // A zero-initialised array has a null release, which import_array treats as already released.
  ArrowArray released{};
  EXPECT_EQ(import_array(&released, utf8()).error().message, "the array is released");
}

TEST(ImportBatchTest, AStructBecomesABatchAndAnythingElseAVinColumn) {
  Producer p;
  ArrowSchema schema;
  ArrowArray array;
  // The root's name and metadata do not reach the batch schema; only the child fields become
  // columns.
  CSchemaSpec root = with_children("+s", {leaf("u", "VIN"), leaf("l", "year")});
  root.name = "dropped";
  root.metadata = encode_metadata({{"dropped", "too"}});
  p.schema(root, &schema);
  // Length 2 at offset 1 over children of 3 slots, so the batch has 2 rows, starting at "b" and 2.
  p.array(CArraySpec{2,
                     0,
                     1,
                     {std::nullopt},
                     {string_spec({"a", "b", "c"}), fixed_spec<int64_t>({1, 2, 3})}},
          &array);
  {
    auto batch = import_batch(&schema, &array);
    ASSERT_TRUE(batch.ok()) << batch.error().message;
    EXPECT_EQ(batch->num_rows, 2);
    EXPECT_EQ(batch->schema->fields[0]->name, "VIN");
    EXPECT_TRUE(batch->schema->metadata.empty());
    EXPECT_EQ(read_strings(*batch->columns[0]), (Strings{"b", "c"}));
    EXPECT_EQ(integer_at(*batch->columns[1], 0), 2);
  }

  // A non-struct root becomes a one-column batch whose field is named "vin" and is nullable,
  // whatever name the C field had, and keeps the imported type.
  p.schema(leaf("vu", "whatever"), &schema);
  p.array(view_spec({"1HGCM82633A004352"}), &array);
  {
    auto batch = import_batch(&schema, &array);
    ASSERT_TRUE(batch.ok());
    const Field& f = *batch->schema->fields[0];
    EXPECT_EQ(f.name, "vin");
    EXPECT_TRUE(f.nullable);
    EXPECT_EQ(f.type->id, TypeId::Utf8View);
  }

  // Top-level nulls: an error, and both structs are still released.
  p.schema(with_children("+s", {leaf("u", "vin")}), &schema);
  p.array(CArraySpec{2, 1, 0, {bitmap({1, 0})}, {string_spec({"a", "b"})}}, &array);
  EXPECT_EQ(import_batch(&schema, &array).error().message,
            "a struct array with null entries at the top level cannot become a record batch");

  // A schema that cannot be imported releases the array too.
  p.schema(leaf(""), &schema);
  p.array(string_spec({"a"}), &array);
  EXPECT_FALSE(import_batch(&schema, &array).ok());
  EXPECT_TRUE(array.release == nullptr);
  // The total of 14 is 3 + 3 for the first schema and array, 1 + 1 for the view pair, 2 + 2 for
  // the pair with top-level nulls, and 1 + 1 for the last pair, which is released even though the
  // schema is refused.
  EXPECT_EQ(p.releases, 3 + 3 + 2 + 2 + 2 + 1 + 1);
}

}  // namespace
}  // namespace kestrano::arrow
