/*
 * Checks export against import. A test Producer builds C structs from specs, and import_field or
 * import_array takes them. The result is exported again and compared twice: as raw C structs
 * (format, name, flags, metadata presence, children, dictionary) and after a second import. Schema
 * cases cover a long list of format strings, dictionaries, nested types, map flags and metadata
 * with odd bytes; array cases cover strings, views, slices, dictionaries and builder output. The
 * batch tests check the struct root without validity and that a child moved out of an export
 * outlives its parent.
 */
#include "arrow/c_export.h"

#include <gtest/gtest.h>

#include <functional>

#include "arrow/array_view.h"
#include "arrow/builder.h"
#include "arrow/c_import.h"
#include "testing/arrow_producer.h"

namespace kestrano::arrow {
namespace {

using testing::CArraySpec;
using testing::CSchemaSpec;
using testing::Producer;
using Strings = std::vector<std::optional<std::string>>;

CSchemaSpec leaf(std::string format, std::string name = "x") {
  return CSchemaSpec{std::move(format), std::move(name)};
}
CSchemaSpec with_children(std::string format, std::vector<CSchemaSpec> children) {
  CSchemaSpec s = leaf(std::move(format));
  s.children = std::move(children);
  return s;
}

// The exported struct must say what the producer's said, field by field.
void expect_same_c_schema(const ArrowSchema& a, const CSchemaSpec& spec) {
  EXPECT_STREQ(a.format, spec.format.c_str());
  EXPECT_STREQ(a.name, spec.name.c_str());
  EXPECT_EQ(a.flags, spec.flags) << spec.format;
  // Only presence is compared here; the metadata bytes are compared after the re-import.
  EXPECT_EQ(a.metadata == nullptr, spec.metadata.empty());
  ASSERT_EQ(a.n_children, static_cast<int64_t>(spec.children.size()));
  for (size_t i = 0; i < spec.children.size(); ++i)
    expect_same_c_schema(*a.children[i], spec.children[i]);
  // Only the dictionary's format is compared, not its nested fields.
  ASSERT_EQ(a.dictionary != nullptr, spec.dictionary != nullptr);
  if (spec.dictionary) {
    EXPECT_STREQ(a.dictionary->format, spec.dictionary->format.c_str());
  }
}

TEST(ExportSchemaTest, EveryFormatStringRoundTrips) {
  // Builds a dictionary spec whose format is the index type. The value spec hangs off dictionary
  // with an empty name, matching what export writes for dictionary values.
  const auto dict = [](std::string index, CSchemaSpec values) {
    CSchemaSpec s = leaf(std::move(index));
    values.name = "";
    s.dictionary = std::make_shared<CSchemaSpec>(std::move(values));
    return s;
  };
  CSchemaSpec ordered = dict("I", leaf("vu"));
  // Assigning replaces the flags, so this dictionary is ordered and not nullable.
  ordered.flags = ARROW_FLAG_DICTIONARY_ORDERED;
  CSchemaSpec map =
      with_children("+m", {with_children("+s", {leaf("u", "key"), leaf("l", "value")})});
  map.flags |= ARROW_FLAG_MAP_KEYS_SORTED;
  // The map has sorted keys while its entries struct and its key are not nullable, so three
  // distinct flag values are checked.
  map.children[0].flags = 0;
  map.children[0].children[0].flags = 0;
  CSchemaSpec with_metadata = leaf("u", "Make");
  with_metadata.metadata =
      encode_metadata({{"element_id", "26"}, {"variable", "Make"}, {"", std::string("\0\x01", 2)}});

  std::vector<CSchemaSpec> cases;
  for (const char* f : {"n",   "b",      "c",           "C",        "s",        "S",
                        "i",   "I",      "l",           "L",        "e",        "f",
                        "g",   "z",      "Z",           "vz",       "u",        "U",
                        "vu",  "w:16",   "tdD",         "tdm",      "tts",      "ttm",
                        "ttu", "ttn",    "tss:",        "tsm:UTC",  "tsu:",     "tsn:Asia/Tokyo",
                        "tDs", "tDm",    "tDu",         "tDn",      "tiM",      "tiD",
                        "tin", "d:10,2", "d:38,10,256", "d:9,3,32", "d:18,4,64"}) {
    cases.push_back(leaf(f));
  }
  cases.push_back(dict("c", leaf("u")));
  // A dictionary whose values are themselves dictionary-encoded exercises the recursive dictionary
  // export.
  cases.push_back(dict("L", dict("s", leaf("z"))));
  cases.push_back(ordered);
  cases.push_back(with_children("+s", {leaf("u", "vin"), leaf("i", "year")}));
  cases.push_back(with_children("+l", {leaf("l", "item")}));
  cases.push_back(with_children("+L", {dict("i", leaf("U"))}));
  cases.push_back(with_children("+vl", {leaf("g", "item")}));
  cases.push_back(with_children("+vL", {leaf("g", "item")}));
  cases.push_back(with_children("+w:3", {leaf("f", "item")}));
  cases.push_back(map);
  // Union formats carry parameters after the colon; the importer keeps them as Other with the
  // format unchanged, so export must give the string back verbatim.
  cases.push_back(with_children("+ud:0,1", {leaf("i", "a"), leaf("u", "b")}));
  cases.push_back(with_children("+us:4", {leaf("b", "a")}));
  cases.push_back(with_children("+r", {leaf("i", "run_ends"), leaf("u", "values")}));
  cases.push_back(with_metadata);
  CSchemaSpec not_nullable = leaf("l");
  not_nullable.flags = 0;
  cases.push_back(not_nullable);

  for (const auto& spec : cases) {
    Producer p;
    ArrowSchema produced;
    // Each case gets its own Producer, so its structs and release counts are independent.
    p.schema(spec, &produced);
    auto field = import_field(&produced);
    ASSERT_TRUE(field.ok()) << spec.format << ": " << field.error().message;

    ArrowSchema exported;
    ASSERT_TRUE(export_field(**field, &exported).ok()) << spec.format;
    expect_same_c_schema(exported, spec);
    auto again = import_field(&exported);
    ASSERT_TRUE(again.ok()) << spec.format;
    // Comparing the two imports, not the spec, checks that export loses nothing the import read.
    EXPECT_TRUE(**again == **field) << spec.format;
    EXPECT_EQ((*again)->metadata, (*field)->metadata);  // order kept, bytes kept
  }
}

TEST(ExportSchemaTest, ASchemaExportsAsAStructRootWithFieldMetadata) {
  const Schema schema{{make_field("vin", utf8()), make_field("decoded_model_year", int32()),
                       make_field("Make", utf8(), true,
                                  {{"element_id", "26"}, {"variable", "Make"}})},
                      {{"origin", "test"}}};
  ArrowSchema c;
  ASSERT_TRUE(export_schema(schema, &c).ok());
  EXPECT_STREQ(c.format, "+s");
  EXPECT_STREQ(c.name, "");
  EXPECT_EQ(c.flags, 0);
  ASSERT_EQ(c.n_children, 3);
  EXPECT_EQ(c.children[2]->flags, ARROW_FLAG_NULLABLE);
  EXPECT_EQ(*decode_metadata(c.children[2]->metadata),
            (Metadata{{"element_id", "26"}, {"variable", "Make"}}));
  // A field without metadata exports a null metadata pointer, not an empty encoding.
  EXPECT_EQ(c.children[0]->metadata, nullptr);

  // A consumer may move a child out and release it on its own.
  ArrowSchema child;
  // After the move the child owns its own private block, so releasing the parent must not free the
  // child's name.
  move_c_struct(c.children[1], &child);
  c.release(&c);
  EXPECT_STREQ(child.name, "decoded_model_year");
  child.release(&child);

  ArrowSchema again;
  ASSERT_TRUE(export_schema(schema, &again).ok());
  auto imported = import_schema(&again);
  ASSERT_TRUE(imported.ok());
  EXPECT_TRUE(**imported == schema);
}

TEST(ExportSchemaTest, RefusesTypesItCannotName) {
  ArrowSchema c;
  // A missing type fails and leaves the struct released.
  EXPECT_FALSE(export_field(Field{"x", nullptr, true, {}}, &c).ok());
  EXPECT_EQ(c.release, nullptr);
  auto broken = std::make_shared<DataType>();
  broken->id = TypeId::Other;  // no format string
  // The first field exports fine, so this checks that the partly filled root is released when the
  // second field fails.
  const Schema schema{{make_field("ok", utf8()), make_field("bad", broken)}, {}};
  EXPECT_EQ(export_schema(schema, &c).error().message, "cannot export type Unknown(\"\")");
  EXPECT_EQ(c.release, nullptr);
}

// Reads every slot through StringReader and maps nulls to nullopt, so nulls and valid empty
// strings stay distinct.
Strings read_strings(const ArrayData& a) {
  auto reader = StringReader::make(a);
  EXPECT_TRUE(reader.ok());
  Strings out;
  for (int64_t i = 0; i < a.length; ++i) {
    auto v = reader->get(i);
    out.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
  }
  return out;
}

// Exports `array`, imports the export back and hands it to `check`; the
// export must be released exactly when the re-import dies.
void round_trip(const ArrayPtr& array, const std::function<void(const ArrayData&)>& check) {
  ArrowArray c;
  ASSERT_TRUE(export_array(array, &c).ok());
  // import_array takes c, so the export is released when back goes out of scope at the end of this
  // function.
  auto back = import_array(&c, array->type);
  ASSERT_TRUE(back.ok()) << array->type->to_string() << ": " << back.error().message;
  EXPECT_EQ((*back)->offset, array->offset);
  EXPECT_EQ((*back)->null_count, array->null_count);
  check(**back);
}

TEST(ExportArrayTest, ImportedArraysRoundTrip) {
  const Strings values = {"1HGCM82633A004352", std::nullopt, "", "a value longer than twelve"};
  struct Case {
    CArraySpec spec;
    DataTypePtr type;
  };
  // A slice of a view array: offset 1 and length 3 skip the first value, leaving one null among
  // three.
  CArraySpec sliced_view = testing::view_spec(values, 20);
  sliced_view.offset = 1;
  sliced_view.length = 3;
  sliced_view.null_count = 1;
  // Int16 indices into a two-string dictionary; slot 1 is null and slot 3 holds index 1, which is
  // "B".
  CArraySpec dict = testing::fixed_spec<int16_t>({1, std::nullopt, 0, 1});
  dict.dictionary = std::make_shared<CArraySpec>(testing::string_spec({"A", "B"}));
  const Case cases[] = {
      {testing::string_spec(values), utf8()},
      {testing::string_spec<int64_t>(values), type_of(TypeId::LargeBinary)},
      {testing::view_spec(values), type_of(TypeId::Utf8View)},
      {sliced_view, type_of(TypeId::BinaryView)},
      {dict, dictionary(type_of(TypeId::Int16), utf8())},
  };
  for (const auto& c : cases) {
    Producer p;
    ArrowArray produced;
    p.array(c.spec, &produced);
    auto imported = import_array(&produced, c.type);
    ASSERT_TRUE(imported.ok());
    // original is an imported array, so exporting it re-exports memory the producer still owns.
    const ArrayPtr original = std::move(imported).value();
    round_trip(original, [&](const ArrayData& back) {
      if (c.type->id == TypeId::Dictionary) {
        EXPECT_EQ(read_strings(*back.dictionary), (Strings{"A", "B"}));
        EXPECT_EQ(integer_at(back, 3), 1);
        EXPECT_FALSE(back.is_valid(1));
      } else {
        EXPECT_EQ(read_strings(back), read_strings(*original));
      }
    });
    // The re-export held original's ArrayData, not the producer's struct, so releasing it did not
    // reach the producer.
    EXPECT_EQ(p.releases, 0);  // the original import is still alive
  }
}

TEST(ExportArrayTest, BuiltArraysRoundTrip) {
  StringBuilder strings;
  strings.append("Honda");
  strings.append_null();
  strings.append("");
  // A StringBuilder's own buffers are exported here rather than a producer's.
  const ArrayPtr text = *strings.finish();
  round_trip(text, [](const ArrayData& a) {
    EXPECT_EQ(read_strings(a), (Strings{"Honda", std::nullopt, ""}));
  });

  Float64Builder floats;
  floats.append(1.5);
  floats.append_null();
  round_trip(floats.finish(), [](const ArrayData& a) {
    EXPECT_EQ(float_at(a, 0), 1.5);
    EXPECT_FALSE(a.is_valid(1));
  });
}

TEST(ExportBatchTest, ABatchIsAStructWithoutValidity) {
  Int32Builder years;
  years.append(2003);
  years.append_null();
  StringBuilder vins;
  vins.append("1HGCM82633A004352");
  vins.append("bad");
  auto schema = std::make_shared<Schema>(
      Schema{{make_field("vin", utf8()), make_field("year", int32())}, {}});
  auto batch = make_record_batch(schema, {*vins.finish(), years.finish()});
  ASSERT_TRUE(batch.ok());

  ArrowArray c;
  ArrowSchema s;
  ASSERT_TRUE(export_batch(*batch, &c).ok());
  // The single buffer is the absent validity bitmap that export_batch writes.
  EXPECT_EQ(c.n_buffers, 1);
  EXPECT_EQ(c.buffers[0], nullptr);
  EXPECT_EQ(c.null_count, 0);
  EXPECT_EQ(c.length, 2);
  ASSERT_TRUE(export_schema(*schema, &s).ok());
  // import_batch takes both structs; the struct root becomes a batch whose schema must equal the
  // one exported.
  auto back = import_batch(&s, &c);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_TRUE(*back->schema == *schema);
  EXPECT_EQ(read_strings(*back->columns[0]), (Strings{"1HGCM82633A004352", "bad"}));
  EXPECT_EQ(integer_at(*back->columns[1], 0), 2003);
  EXPECT_FALSE(back->columns[1]->is_valid(1));
}

TEST(ExportBatchTest, ChildrenMovedOutOutliveTheParent) {
  StringBuilder vins;
  vins.append("kept");
  auto schema = std::make_shared<Schema>(Schema{{make_field("vin", utf8())}, {}});
  auto batch = make_record_batch(schema, {*vins.finish()});
  ArrowArray parent, child;
  ASSERT_TRUE(export_batch(*batch, &parent).ok());
  // The child is moved out before the parent is released, so only the child's own ArrayPrivate
  // keeps the column's ArrayData alive.
  move_c_struct(parent.children[0], &child);
  parent.release(&parent);
  // Overwriting the batch drops the test's references to the columns, leaving the moved child as
  // their sole owner.
  batch = Error::invalid("gone");  // drop our own references as well
  auto imported = import_array(&child, utf8());
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(read_strings(**imported), (Strings{"kept"}));
}

}  // namespace
}  // namespace kestrano::arrow
