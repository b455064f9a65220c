/*
 * Tests the compact-protocol reader and writer, and the page-header and file-metadata codecs built
 * on them. It checks round trips of integers and structs, known byte encodings, and that malformed
 * or cut-short input sets `failed` or returns an error instead of reading past the data. It also
 * checks that unknown fields of each wire type are skipped while the known fields are still read.
 */
#include "parquet/thrift.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "parquet/metadata.h"

namespace kestrano::parquet {
namespace {

TEST(Thrift, VarintsAndZigzagRoundTrip) {
  // Values at the limits of each width, including both signs, so zigzag's sign folding and the
  // ten-byte varint path are both exercised.
  const int64_t values[] = {0, 1, -1, 63, -64, 64, 300, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN};
  ThriftWriter w;
  for (int64_t v : values) w.zigzag(v);
  ThriftReader r(w.bytes());
  for (int64_t v : values) EXPECT_EQ(r.zigzag(), v);
  EXPECT_FALSE(r.failed());
  // The reader must use up exactly the bytes written, no more and no fewer.
  EXPECT_EQ(r.remaining(), 0u);
  // Known encodings: zigzag maps -1 to 1 and 1 to 2; 300 needs two bytes.
  ThriftWriter k;
  k.zigzag(-1);
  k.zigzag(1);
  k.varint(300);
  // 300 is binary 100101100: the low seven bits 0x2c with the continuation bit give 0xac, and the
  // remaining 2 is the second byte.
  EXPECT_EQ(k.bytes(), (std::vector<uint8_t>{0x01, 0x02, 0xac, 0x02}));
}

TEST(Thrift, BoundsAreChecked) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    void (*read)(ThriftReader&);
  };
  // Truncated: both bytes carry the continuation bit and then the data ends. Overlong: eleven 0xff
  // bytes reach shift 63 with extra bits set. List: nibble 15 sends the count to a varint, and
  // 0xff 0xff 0x03 is 127 + 127·128 + 3·16384 = 65535, far more than the 0 bytes left. i32: the
  // varint is 2^33 − 2, which zigzags to 4294967295. 0x1d: field 1 with type code 13, which has no
  // case. 0x15 0x02: field 1 holds i32 1, and then no stop byte follows.
  const Case cases[] = {
      {"truncated varint", {0x80, 0x80}, [](ThriftReader& r) { r.varint(); }},
      {"overlong varint", std::vector<uint8_t>(11, 0xff), [](ThriftReader& r) { r.varint(); }},
      {"binary longer than data", {0x05, 'a', 'b'}, [](ThriftReader& r) { r.binary(); }},
      {"list count beyond data",
       {0xf5, 0xff, 0xff, 0x03},
       [](ThriftReader& r) { r.skip(TType::List); }},
      {"i32 out of range", {0xfe, 0xff, 0xff, 0xff, 0x1f}, [](ThriftReader& r) { r.i32(); }},
      {"unknown type", {0x1d, 0x00}, [](ThriftReader& r) { r.skip(TType::Struct); }},
      {"struct without stop", {0x15, 0x02}, [](ThriftReader& r) { r.skip(TType::Struct); }},
  };
  for (const auto& c : cases) {
    ThriftReader r(c.bytes);
    c.read(r);
    EXPECT_TRUE(r.failed()) << c.name;
  }
  // Nesting is limited rather than followed down the stack.
  std::vector<uint8_t> deep;
  // Each 0x1c opens field 1 as a nested struct, so the depth passes the limit long before the
  // 10000 bytes run out.
  for (int i = 0; i < 10000; ++i) deep.push_back(0x1c);  // field 1, struct
  ThriftReader r(deep);
  r.skip(TType::Struct);
  EXPECT_TRUE(r.failed());
}

TEST(Thrift, UnknownFieldsOfEveryTypeAreSkipped) {
  // A PageHeader with unknown fields of every type mixed in, the known ones
  // after them; a writer of a later format version does this.
  ThriftWriter w;
  w.begin_struct();
  w.field_i32(1, static_cast<int32_t>(PageType::DataPage));
  w.field_i32(2, 100);
  w.field_i32(3, 90);
  // `field` writes only the header, so the 8 bytes of the double are written by hand.
  w.field(4, TType::Double);
  for (int i = 0; i < 8; ++i) w.byte(0);
  w.field(9, TType::List);
  // Booleans inside a list take one byte each, which the reader's skip consumes.
  w.list(TType::BoolTrue, 2);
  w.byte(1);
  w.byte(2);
  w.field(10, TType::Map);
  w.varint(1);
  w.byte(0x85);  // i32 -> binary
  w.zigzag(7);
  w.binary("x");
  // An unknown struct with a bool field, whose value is carried in the type, and a list holding
  // one empty struct. This exercises nested skipping with its own id tracking.
  w.field(11, TType::Struct);
  w.begin_struct();
  w.field_bool(1, true);
  w.field(2, TType::List);
  w.list(TType::Struct, 1);
  w.begin_struct();
  w.end_struct();
  w.end_struct();
  // The outer struct's last id is 11 here, so the delta of 289 forces the long form.
  w.field(300, TType::I64);  // long-form field id
  w.zigzag(-5);
  // 301 − 300 = 1, so this header is a short delta again.
  w.field(301, TType::Struct);  // back to short deltas afterwards
  w.begin_struct();
  w.end_struct();
  w.field(302, TType::Binary);
  w.binary("later");
  w.end_struct();
  size_t size = 0;
  auto h = parse_page_header(w.bytes(), size);
  ASSERT_TRUE(h.ok()) << h.error().message;
  // The reported size covers every byte, including the final stop byte.
  EXPECT_EQ(size, w.bytes().size());
  EXPECT_EQ(h->uncompressed_page_size, 100);
  EXPECT_EQ(h->compressed_page_size, 90);
}

TEST(Thrift, PageHeadersAndFileMetadataRoundTrip) {
  PageHeader h;
  h.type = PageType::DataPageV2;
  h.uncompressed_page_size = 1234;
  h.compressed_page_size = 567;
  h.data_page_v2 = DataPageHeaderV2{10, 2, 10, Encoding::RleDictionary, 3, 0, false};
  // The header is serialized and parsed back; the checks cover the optional V2 header, its
  // encoding enum and its bool flag.
  const auto bytes = serialize_page_header(h);
  size_t size = 0;
  auto back = parse_page_header(bytes, size);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(size, bytes.size());
  ASSERT_TRUE(back->data_page_v2);
  EXPECT_EQ(back->data_page_v2->num_nulls, 2);
  EXPECT_EQ(back->data_page_v2->encoding, Encoding::RleDictionary);
  EXPECT_FALSE(back->data_page_v2->is_compressed);

  FileMetaData md;
  md.version = 2;
  SchemaElement root;
  root.name = "arrow_schema";
  root.num_children = 1;
  SchemaElement col;
  col.name = "n";
  col.type = PhysicalType::Int32;
  col.repetition = Repetition::Optional;
  col.logical.kind = LogicalKind::Integer;
  col.logical.bit_width = 8;
  col.logical.is_signed = false;
  md.schema = {root, col};
  md.num_rows = 3;
  RowGroup rg;
  rg.num_rows = 3;
  ColumnChunk cc;
  cc.meta_data = ColumnMetaData{};
  cc.meta_data->path_in_schema = {"n"};
  cc.meta_data->codec = Codec::Zstd;
  cc.meta_data->data_page_offset = 4;
  cc.meta_data->null_count = 1;
  rg.columns.push_back(cc);
  md.row_groups.push_back(rg);
  md.key_value_metadata.push_back({"k", "v"});
  md.created_by = "kestrano 2.1.0";
  // Serialize and parse again, so logical-type fields, codec, the optional column metadata,
  // key-value pairs and `created_by` must all survive.
  auto parsed = parse_file_metadata(serialize_file_metadata(md));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  ASSERT_EQ(parsed->schema.size(), 2u);
  EXPECT_EQ(parsed->schema[1].logical.kind, LogicalKind::Integer);
  EXPECT_EQ(parsed->schema[1].logical.bit_width, 8);
  EXPECT_FALSE(parsed->schema[1].logical.is_signed);
  EXPECT_EQ(parsed->row_groups.at(0).columns.at(0).meta_data->codec, Codec::Zstd);
  EXPECT_EQ(parsed->row_groups[0].columns[0].meta_data->null_count, 1);
  EXPECT_EQ(parsed->key_value_metadata.at(0).value, "v");
  EXPECT_EQ(parsed->created_by, "kestrano 2.1.0");
}

TEST(Thrift, CorruptMetadataIsAnErrorAtEveryCut) {
  FileMetaData md;
  SchemaElement root;
  root.name = "r";
  md.schema = {root};
  md.key_value_metadata.push_back({"key", "value"});
  const auto bytes = serialize_file_metadata(md);
  // Every strict prefix, including the empty one, must be an error. A parse that stops early must
  // not accept part of a footer.
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto r = parse_file_metadata(std::span<const uint8_t>(bytes.data(), n));
    EXPECT_FALSE(r.ok()) << n;
  }
}

}  // namespace
}  // namespace kestrano::parquet
