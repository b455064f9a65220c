/*
 * Builds Utf8, Int32, Int64 and Float64 arrays through the builders and checks them with
 * validate_array and the typed readers. The checks cover nulls, bitmaps left out, 64-byte
 * alignment, reuse after finish, and make_null_array for each supported type plus one unsupported
 * type.
 */
#include "arrow/builder.h"

#include <gtest/gtest.h>

#include "arrow/array_view.h"
#include "arrow/validate.h"

namespace kestrano::arrow {
namespace {

// True only for addresses that are multiples of 64.
bool aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

TEST(BuilderTest, Utf8WithAndWithoutNulls) {
  StringBuilder b;
  b.append("1HGCM82633A004352");
  b.append_null();
  b.append("");
  b.append_optional(std::string_view("x"));
  b.append_optional(std::nullopt);
  auto a = b.finish();
  ASSERT_TRUE(a.ok());
  const ArrayData& data = **a;
  EXPECT_TRUE(validate_array(data).ok());
  EXPECT_EQ(data.length, 5);
  EXPECT_EQ(data.null_count, 2);
  auto r = StringReader::make(data);
  EXPECT_EQ(r->get(0), "1HGCM82633A004352");
  EXPECT_EQ(r->get(1), std::nullopt);
  EXPECT_EQ(r->get(2), "");
  EXPECT_EQ(r->get(3), "x");
  EXPECT_EQ(r->get(4), std::nullopt);
  // This includes the offsets buffer and a bitmap, since this array has nulls.
  for (const void* buffer : data.buffers) EXPECT_TRUE(aligned(buffer));

  // The builder starts over; an array without nulls has no bitmap, and an
  // empty one still has non-null buffers.
  b.append("only");
  auto second = *b.finish();
  EXPECT_EQ(second->length, 1);
  // No nulls were appended, so finish leaves out the bitmap.
  EXPECT_EQ(second->buffers[0], nullptr);
  // Calling finish with nothing appended yields a length-0 array.
  auto empty = *b.finish();
  EXPECT_EQ(empty->length, 0);
  EXPECT_NE(empty->buffers[1], nullptr);
  EXPECT_NE(empty->buffers[2], nullptr);
  EXPECT_TRUE(validate_array(*empty).ok());
}

TEST(BuilderTest, NumbersWithNulls) {
  Int32Builder i32;
  Int64Builder i64;
  Float64Builder f64;
  for (int i = 0; i < 20; ++i) {
    // Slots 3, 10 and 17 are null, which gives the 3 nulls checked below.
    const bool null = i % 7 == 3;
    null ? i32.append_null() : i32.append(i);
    // Shifting by 40 puts values outside int32 range, so the Int64 width is really exercised.
    i64.append_optional(null ? std::nullopt : std::optional<int64_t>(int64_t{i} << 40));
    null ? f64.append_null() : f64.append(i / 4.0);
  }
  const ArrayPtr a32 = i32.finish(), a64 = i64.finish(), af = f64.finish();
  for (const auto& a : {a32, a64, af}) {
    EXPECT_EQ(a->length, 20);
    EXPECT_EQ(a->null_count, 3);
    EXPECT_TRUE(validate_array(*a).ok());
  }
  EXPECT_EQ(a32->type->id, TypeId::Int32);
  EXPECT_EQ(a64->type->id, TypeId::Int64);
  EXPECT_EQ(af->type->id, TypeId::Float64);
  auto r = PrimitiveReader<int64_t>::make(*a64);
  EXPECT_EQ(r->get(19), int64_t{19} << 40);
  EXPECT_EQ(r->get(10), std::nullopt);
  // Slot 18 holds 18 / 4.0 = 4.5.
  EXPECT_EQ(PrimitiveReader<double>::make(*af)->get(18), 4.5);
  // A reader of another width refuses the array rather than reinterpreting it.
  EXPECT_FALSE(PrimitiveReader<int32_t>::make(*a64).ok());
}

TEST(BuilderTest, NullArrays) {
  for (const auto& type : {utf8(), int32(), int64(), float64(), type_of(TypeId::Null)}) {
    auto a = make_null_array(type, 3);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ((*a)->type, type);
    EXPECT_EQ((*a)->null_count, 3);
    EXPECT_FALSE((*a)->is_valid(1));
    EXPECT_TRUE(validate_array(**a).ok());
  }
  // Boolean is outside the supported types.
  EXPECT_FALSE(make_null_array(type_of(TypeId::Boolean), 1).ok());
}

}  // namespace
}  // namespace kestrano::arrow
