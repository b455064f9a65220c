/*
 * Tests reading and writing the Arrow schema in an encapsulated IPC message, plus the base64
 * codec. One test decodes a fixed message in pyarrow's layout and checks each field's name,
 * format, nullability and metadata, including a dictionary and a list. Another encodes every
 * scalar type the writer covers and decodes it again, comparing field by field, and also checks
 * that an unsupported type is refused. A third alters or truncates each byte of the fixed message
 * so that every parse path meets bad offsets.
 */
#include "parquet/ipc_schema.h"

#include <gtest/gtest.h>

#include <string>

#include "parquet/base64.h"

namespace kestrano::parquet {
namespace {

// A schema message as pyarrow serialises it: vin utf8 {element_id: 26},
// n int64 not null, cat dictionary<int8, utf8>, ts timestamp[us,
// Europe/Paris], d decimal128(12, 3), big large_binary, tags list<int32>,
// h float16, u uint16; schema metadata {origin: x}.
// clang-format off
constexpr const char* PYARROW_SCHEMA =
    "//////ACAAAQAAAAAAAKAA4ABgAFAAgACgAAAAABBAAQAAAAAAAKAAwAAAAEAAgACgAAADAAAAAEAAAAAQAAAAQAAACE/f//EAAAAAQAAAABAAAAeA"
    "AAAAYAAABvcmlnaW4AAAkAAAAsAgAA4AEAAIABAAAkAQAA5AAAALwAAABcAAAANAAAAAQAAAAE////AAABAhAAAAAYAAAABAAAAAAAAAABAAAAdQA"
    "GAAgABAAGAAAAEAAAADD///8AAAEDEAAAABQAAAAEAAAAAAAAAAEAAABoAAAA7P3//1T///8AAAEMFAAAABwAAAAEAAAAAQAAABQAAAAEAAAAdGFn"
    "cwAAAAAY/v//gP///wAAAQIQAAAAGAAAAAQAAAAAAAAABAAAAGl0ZW0AAAAACP///wAAAAEgAAAAsP///wAAARMQAAAAFAAAAAQAAAAAAAAAAwAAA"
    "GJpZwBs/v//1P///wAAAQcQAAAAFAAAAAQAAAAAAAAAAQAAAGQAAAC8/v//DAAAAAMAAAAQABQACAAGAAcADAAAABAAEAAAAAAAAQoQAAAAHAAAAA"
    "QAAAAAAAAAAgAAAHRzAAAIAAwABgAIAAgAAAAAAAIABAAAAAwAAABFdXJvcGUvUGFyaXMAAAAAEAAYAAgABgAHAAwAEAAUABAAAAAAAAEFFAAAADw"
    "AAAAcAAAABAAAAAAAAAADAAAAY2F0AAgACAAAAAQACAAAAAwAAAAIAAwACAAHAAgAAAAAAAABCAAAAEz///8QABQACAAAAAcADAAAABAAEAAAAAAA"
    "AAIQAAAAHAAAAAQAAAAAAAAAAQAAAG4AAAAIAA4ACAAHAAgAAAAAAAABQAAAAAAAEgAYAAgABgAHAAwAAAAQABQAEgAAAAAAAQUUAAAAUAAAAAgAA"
    "AAQAAAAAAAAAAMAAAB2aW4AAQAAAAwAAAAIAAwABAAIAAgAAAAQAAAABAAAAAIAAAAyNgAACgAAAGVsZW1lbnRfaWQAAAQABAAEAAAAAAAAAA==";

TEST(IpcSchema, ReadsPyarrowSchema) {
  // clang-format on
  auto s = decode_arrow_schema(PYARROW_SCHEMA);
  ASSERT_TRUE(s.ok()) << s.error().message;
  ASSERT_EQ(s->fields.size(), 9u);
  struct Want {
    const char* name;
    const char* format;
    bool nullable;
  };
  // Expected formats follow the Arrow C data interface; the dictionary column "cat" reports its
  // int8 index format "c", and its value type is checked separately below.
  const Want want[] = {{"vin", "u", true},    {"n", "l", false},
                       {"cat", "c", true},    {"ts", "tsu:Europe/Paris", true},
                       {"d", "d:12,3", true}, {"big", "Z", true},
                       {"tags", "+l", true},  {"h", "e", true},
                       {"u", "S", true}};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(s->fields[i]->name, want[i].name);
    EXPECT_EQ(s->fields[i]->type->format, want[i].format) << want[i].name;
    EXPECT_EQ(s->fields[i]->nullable, want[i].nullable) << want[i].name;
  }
  EXPECT_EQ(s->fields[0]->metadata, (arrow::Metadata{{"element_id", "26"}}));
  const auto& cat = *s->fields[2]->type;
  EXPECT_EQ(cat.id, arrow::TypeId::Dictionary);
  EXPECT_EQ(cat.index_type->id, arrow::TypeId::Int8);
  EXPECT_EQ(cat.value_type->id, arrow::TypeId::Utf8);
  ASSERT_EQ(s->fields[6]->type->children.size(), 1u);
  EXPECT_EQ(s->fields[6]->type->children[0]->type->format, "i");
  EXPECT_EQ(s->metadata, (arrow::Metadata{{"origin", "x"}}));
}

TEST(IpcSchema, WritesWhatItReads) {
  arrow::Schema s;
  // The formats cover the utf8 and binary families (small and large), bool, signed and unsigned
  // integers of each width, the three float widths, and null.
  const char* formats[] = {"u", "U", "z", "Z", "b", "c", "s", "i", "l",
                           "C", "S", "I", "L", "e", "f", "g", "n"};
  int k = 0;
  for (const char* f : formats) {
    auto field = std::make_shared<arrow::Field>();
    field->name = std::string("col") + std::to_string(k++);
    field->type = type_from_format(f);
    // k is incremented before this line, so col0 has k=1 and is not nullable, col1 (k=2) is
    // nullable, and so on alternately.
    field->nullable = k % 2 == 0;
    // Metadata lands on every third column (col2, col5, col8, …) and includes a multi-byte UTF-8
    // value.
    if (k % 3 == 0)
      field->metadata = {{"element_id", std::to_string(k)}, {"variable", "V\xc3\xa9"}};
    s.fields.push_back(field);
  }
  // An empty value and a two-byte value holding a NUL check that metadata strings are carried by
  // length, not by terminator.
  s.metadata = {{"a", ""}, {"b", std::string("\0x", 2)}};
  auto encoded = encode_arrow_schema(s);
  ASSERT_TRUE(encoded.ok());
  auto back = decode_arrow_schema(*encoded);
  ASSERT_TRUE(back.ok()) << back.error().message;
  ASSERT_EQ(back->fields.size(), s.fields.size());
  for (size_t i = 0; i < s.fields.size(); ++i) {
    EXPECT_EQ(back->fields[i]->name, s.fields[i]->name);
    EXPECT_EQ(back->fields[i]->type->format, s.fields[i]->type->format);
    EXPECT_EQ(back->fields[i]->type->id, s.fields[i]->type->id);
    EXPECT_EQ(back->fields[i]->nullable, s.fields[i]->nullable);
    EXPECT_EQ(back->fields[i]->metadata, s.fields[i]->metadata);
  }
  EXPECT_EQ(back->metadata, s.metadata);
  // The message is 8-byte aligned after its continuation word and length.
  auto msg = ipc_schema_message(s);
  EXPECT_EQ(msg->size() % 8, 0u);
  // The message opens with the 0xFFFFFFFF continuation word.
  EXPECT_EQ(msg->substr(0, 4), std::string(4, '\xff'));

  arrow::Schema bad;
  auto f = std::make_shared<arrow::Field>();
  f->name = "t";
  // A timestamp is outside the types the writer covers, so encoding must fail rather than emit a
  // partial schema.
  f->type = type_from_format("tsu:UTC");
  bad.fields.push_back(f);
  EXPECT_FALSE(encode_arrow_schema(bad).ok());
}

TEST(IpcSchema, CorruptMessagesAreErrors) {
  const std::string msg = *base64_decode(PYARROW_SCHEMA);
  // Every single-byte change and every truncation either parses or fails;
  // none reads outside the buffer (checked under the sanitizers).
  int failures = 0;
  for (size_t i = 0; i < msg.size(); ++i) {
    // Each byte position is tried with three replacement values, as well as every truncation
    // below.
    for (unsigned char v : {0x00, 0x7f, 0xff}) {
      std::string m = msg;
      m[i] = static_cast<char>(v);
      failures += parse_ipc_schema_message(m).ok() ? 0 : 1;
    }
    // The prefixes run from the empty string up to one byte short of the full message.
    failures += parse_ipc_schema_message(msg.substr(0, i)).ok() ? 0 : 1;
  }
  // At least one mutation has to be rejected, or the loop would pass even if the parser accepted
  // everything.
  EXPECT_GT(failures, 0);
  EXPECT_FALSE(decode_arrow_schema("not base64!").ok());
  EXPECT_FALSE(decode_arrow_schema("").ok());
}

TEST(Base64, RoundTripAndRejects) {
  const char* cases[][2] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c[0]), c[1]);
    EXPECT_EQ(base64_decode(c[1]), c[0]);
  }
  EXPECT_EQ(base64_decode("Zm8"), "fo");  // unpadded
  EXPECT_FALSE(base64_decode("Zm9v!"));
  // A lone character holds only 6 bits, less than one byte, so it is rejected.
  EXPECT_FALSE(base64_decode("Z"));
}

}  // namespace
}  // namespace kestrano::parquet
