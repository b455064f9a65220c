/*
 * Exercises the casts on arrays imported through the C data interface, the way a foreign producer
 * hands them over, rather than on arrays built in memory. The fixture's make turns a CArraySpec
 * into a C struct through its Producer, imports it with a given type and can slice it, while dict
 * attaches a values spec as the dictionary. Each test walks a table of cases, casts every input
 * and decodes the output with strings_of or ints_of. The decoded optional values are compared with
 * the expected ones, so nulls are checked slot by slot.
 */
#include "arrow/cast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "arrow/array.h"
#include "arrow/array_view.h"
#include "arrow/c_import.h"
#include "testing/arrow_producer.h"

namespace kestrano::arrow {
namespace {

using testing::CArraySpec;
using testing::Producer;
using Strings = std::vector<std::optional<std::string>>;
using Ints = std::vector<std::optional<int64_t>>;

// Arrays as a producer hands them over: imported (and so validated) from
// hand-made C structs. The producer outlives every array of a test.
class CastTest : public ::testing::Test {
 protected:
  // A nonzero slice_offset keeps the tail of the array from that slot to the end; for example,
  // offset 2 of four values leaves two.
  ArrayPtr make(const CArraySpec& spec, const DataTypePtr& type, int64_t slice_offset = 0) {
    ArrowArray c;
    producer_.array(spec, &c);
    auto a = import_array(&c, type);
    EXPECT_TRUE(a.ok()) << a.error().message;
    if (slice_offset == 0) return *a;
    return *slice(*a, slice_offset, (*a)->length - slice_offset);
  }
  ArrayPtr dict(const CArraySpec& indices, const DataTypePtr& index_type, const CArraySpec& values,
                const DataTypePtr& value_type) {
    // The indices spec is copied, so the caller's spec is left without a dictionary.
    CArraySpec spec = indices;
    spec.dictionary = std::make_shared<CArraySpec>(values);
    return make(spec, dictionary(index_type, value_type));
  }

  Producer producer_;
};

Strings strings_of(const ArrayData& a) {
  EXPECT_EQ(a.type->id, TypeId::Utf8);
  auto reader = StringReader::make(a);
  Strings out;
  for (int64_t i = 0; i < a.length; ++i) {
    // get gives an empty optional for a null slot, which becomes nullopt here, so a null and an
    // empty string stay distinct.
    auto v = reader->get(i);
    out.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
  }
  return out;
}

template <class T>
Ints ints_of(const ArrayData& a) {
  auto reader = PrimitiveReader<T>::make(a);
  EXPECT_TRUE(reader.ok());
  Ints out;
  for (int64_t i = 0; i < a.length; ++i) {
    auto v = reader->get(i);
    // Every T is widened to int64_t, so one expected table serves both the Int32 and the Int64
    // outputs.
    out.push_back(v ? std::optional<int64_t>(*v) : std::nullopt);
  }
  return out;
}

TEST_F(CastTest, StringLikeToUtf8WithInvalidUtf8AsNull) {
  const Strings text = {"1HGCM82633A004352", std::nullopt, "", "Škoda — twelve+ bytes"};
  const Strings bytes = {"ok",          std::string("\xC3\x28", 2),
                         std::nullopt,  "\xED\xA0\x80",
                         "caf\xC3\xA9", "\xF0\x9F\x9A\x97 a long binary value"};
  // Holds the same values as bytes, with each value the cast must reject replaced by null; the
  // third slot is already a null input.
  const Strings bytes_cast = {"ok",         std::nullopt,  std::nullopt,
                              std::nullopt, "caf\xC3\xA9", "\xF0\x9F\x9A\x97 a long binary value"};
  struct Case {
    ArrayPtr input;
    Strings expected;
  };
  // Text types come back with their values unchanged, while the three binary layouts share one
  // expected table, so each layout must reject the same values.
  const Case cases[] = {
      {make(testing::string_spec(text), utf8()), text},
      {make(testing::string_spec<int64_t>(text), type_of(TypeId::LargeUtf8)), text},
      {make(testing::view_spec(text), type_of(TypeId::Utf8View)), text},
      {make(testing::string_spec(bytes), type_of(TypeId::Binary)), bytes_cast},
      {make(testing::string_spec<int64_t>(bytes), type_of(TypeId::LargeBinary)), bytes_cast},
      {make(testing::view_spec(bytes, 16), type_of(TypeId::BinaryView)), bytes_cast},
      // Slices start two slots in.
      {make(testing::string_spec(text), utf8(), 2), Strings(text.begin() + 2, text.end())},
      {make(testing::view_spec(text), type_of(TypeId::Utf8View), 2),
       Strings(text.begin() + 2, text.end())},
      {make(testing::string_spec(bytes), type_of(TypeId::Binary), 2),
       Strings(bytes_cast.begin() + 2, bytes_cast.end())},
      {make(testing::string_spec<int64_t>(bytes), type_of(TypeId::LargeBinary), 2),
       Strings(bytes_cast.begin() + 2, bytes_cast.end())},
      {make(CArraySpec{3, 0, 0, {}}, type_of(TypeId::Null)), Strings(3)},
  };
  // The input's type name is attached to each failure so the failing case can be identified.
  for (const auto& c : cases) {
    auto out = cast_to_utf8(c.input);
    ASSERT_TRUE(out.ok()) << c.input->type->to_string();
    EXPECT_EQ(strings_of(**out), c.expected) << c.input->type->to_string();
    // The output's null count must match the nulls of the expected table, so a value nulled for
    // bad UTF-8 must also be counted, not only read back as null.
    EXPECT_EQ((*out)->null_count, std::count(c.expected.begin(), c.expected.end(), std::nullopt));
  }
}

TEST_F(CastTest, Utf8IsReturnedAsIsAndValidBinaryKeepsItsBuffers) {
  const ArrayPtr text = make(testing::string_spec({"a", "b"}), utf8());
  // Pointer equality: a Utf8 input is returned itself, not copied.
  EXPECT_EQ(*cast_to_utf8(text), text);
  // Slicing two values at 1 leaves only the null slot, which passes the validity scan, so the
  // Binary array is relabelled: its value buffer is shared and its offset stays 1.
  const ArrayPtr binary =
      make(testing::string_spec({"a", std::nullopt}), type_of(TypeId::Binary), 1);
  const ArrayPtr relabelled = *cast_to_utf8(binary);
  EXPECT_EQ(relabelled->buffers[1], binary->buffers[1]);
  EXPECT_EQ(relabelled->offset, 1);
  EXPECT_EQ(strings_of(*relabelled), (Strings{std::nullopt}));
}

TEST_F(CastTest, DictionariesOfStringsToUtf8) {
  const auto values = testing::string_spec({"HONDA", std::nullopt, "FORD"});
  const auto bad_values = testing::string_spec({"ok", "\xFF"});
  struct Case {
    ArrayPtr input;
    Strings expected;
  };
  // A two-level dictionary: the outer Int8 indices select entries of a UInt16-indexed dictionary
  // whose values are Utf8View strings; outer index 0 reads inner index 1, the long string, and
  // outer index 1 reads inner index 0.
  CArraySpec inner = testing::fixed_spec<uint16_t>({1, 0});
  inner.dictionary =
      std::make_shared<CArraySpec>(testing::view_spec({"inner-a", "inner-b is long"}));
  CArraySpec outer = testing::fixed_spec<int8_t>({0, std::nullopt, 1, 1});
  outer.dictionary = std::make_shared<CArraySpec>(inner);
  // In the first case, index 1 names the null dictionary entry, so it gives null just like the
  // null index; in the Binary case, index 1 names the value that fails validation.
  const Case cases[] = {
      {dict(testing::fixed_spec<int8_t>({0, 2, std::nullopt, 1, 2}), type_of(TypeId::Int8), values,
            utf8()),
       {"HONDA", "FORD", std::nullopt, std::nullopt, "FORD"}},
      {dict(testing::fixed_spec<uint64_t>({2, 0}), type_of(TypeId::UInt64), values, utf8()),
       {"FORD", "HONDA"}},
      {dict(testing::fixed_spec<int32_t>({1, 0, 1}), int32(), bad_values, type_of(TypeId::Binary)),
       {std::nullopt, "ok", std::nullopt}},
      {make(outer, dictionary(type_of(TypeId::Int8),
                              dictionary(type_of(TypeId::UInt16), type_of(TypeId::Utf8View)))),
       {"inner-b is long", std::nullopt, "inner-a", "inner-a"}},
  };
  for (const auto& c : cases) {
    auto out = cast_to_utf8(c.input);
    ASSERT_TRUE(out.ok()) << c.input->type->to_string() << ": " << out.error().message;
    EXPECT_EQ(strings_of(**out), c.expected) << c.input->type->to_string();
  }
  // Slicing the first input at 3 for 2 slots leaves indices 1 and 2, so the null dictionary value
  // and then the third value are expected.
  const ArrayPtr sliced = *slice(cases[0].input, 3, 2);
  EXPECT_EQ(strings_of(**cast_to_utf8(sliced)), (Strings{std::nullopt, "FORD"}));
}

TEST_F(CastTest, NumbersToInt32AndInt64WithOutOfRangeAsNull) {
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    ArrayPtr input;
    Ints to32;
    Ints to64;
  };
  // Integers outside Int32, such as 2^31 and -2^31 - 1, are null only in to32, and UInt64 values
  // above the int64 maximum are null in both; floats follow truncate, so 2147483648.0 is null for
  // Int32 but kept for Int64.
  const Case cases[] = {
      {make(testing::fixed_spec<int8_t>({-128, std::nullopt, 127}), type_of(TypeId::Int8)),
       {-128, std::nullopt, 127},
       {-128, std::nullopt, 127}},
      {make(testing::fixed_spec<uint16_t>({65535, 2021}), type_of(TypeId::UInt16)),
       {65535, 2021},
       {65535, 2021}},
      {make(testing::fixed_spec<int64_t>(
                {2021, int64_t{1} << 31, -(int64_t{1} << 31), -(int64_t{1} << 31) - 1, kMin64}),
            int64()),
       {2021, std::nullopt, -(int64_t{1} << 31), std::nullopt, std::nullopt},
       {2021, int64_t{1} << 31, -(int64_t{1} << 31), -(int64_t{1} << 31) - 1, kMin64}},
      {make(testing::fixed_spec<uint32_t>({4294967295u, 7}), type_of(TypeId::UInt32)),
       {std::nullopt, 7},
       {4294967295, 7}},
      {make(testing::fixed_spec<uint64_t>({uint64_t(kMax64), uint64_t(kMax64) + 1, 3}),
            type_of(TypeId::UInt64)),
       {std::nullopt, std::nullopt, 3},
       {kMax64, std::nullopt, 3}},
      {make(testing::fixed_spec<double>({1.9, -1.9, 2021.0, nan, inf, -inf, 2147483647.9,
                                         2147483648.0, -2147483648.9, -2147483649.0,
                                         9223372036854775808.0, -9223372036854775808.0}),
            float64()),
       {1, -1, 2021, std::nullopt, std::nullopt, std::nullopt, 2147483647, std::nullopt,
        -2147483648, std::nullopt, std::nullopt, std::nullopt},
       {1, -1, 2021, std::nullopt, std::nullopt, std::nullopt, 2147483647, 2147483648, -2147483648,
        -2147483649, std::nullopt, kMin64}},
      {make(testing::fixed_spec<float>({2021.5f, std::nullopt, -0.5f}), type_of(TypeId::Float32)),
       {2021, std::nullopt, 0},
       {2021, std::nullopt, 0}},
      // Float16 bits of 2020, 1.5, NaN and -inf.
      {make(testing::fixed_spec<uint16_t>({0x67E4, 0x3E00, 0x7E00, 0xFC00}),
            type_of(TypeId::Float16)),
       {2020, 1, std::nullopt, std::nullopt},
       {2020, 1, std::nullopt, std::nullopt}},
      {make(testing::fixed_spec<int32_t>({1, 2, 3}), int32(), 1), {2, 3}, {2, 3}},
      {make(testing::fixed_spec<double>({0.5, 1e300, 3.7}), float64(), 1),
       {std::nullopt, 3},
       {std::nullopt, 3}},
      {dict(testing::fixed_spec<int16_t>({1, 0, std::nullopt, 2}), type_of(TypeId::Int16),
            testing::fixed_spec<double>({1999.0, 2021.9, 1e12}), float64()),
       {2021, 1999, std::nullopt, std::nullopt},
       {2021, 1999, std::nullopt, 1000000000000}},
      {make(CArraySpec{2, 0, 0, {}}, type_of(TypeId::Null)),
       {std::nullopt, std::nullopt},
       {std::nullopt, std::nullopt}},
  };
  // to32 goes through cast_to_int32 directly and to64 through the generic cast, so both the entry
  // point and the dispatch are covered.
  for (const auto& c : cases) {
    const std::string what = c.input->type->to_string();
    auto to32 = cast_to_int32(c.input);
    ASSERT_TRUE(to32.ok()) << what;
    EXPECT_EQ(ints_of<int32_t>(**to32), c.to32) << what;
    auto to64 = cast(c.input, int64());
    ASSERT_TRUE(to64.ok()) << what;
    EXPECT_EQ(ints_of<int64_t>(**to64), c.to64) << what;
  }
  // A same-type cast hands back the very input pointer.
  const ArrayPtr same = make(testing::fixed_spec<int32_t>({1}), int32());
  EXPECT_EQ(*cast_to_int32(same), same);
}

TEST_F(CastTest, RefusesInputsItCannotCast) {
  struct Case {
    ArrayPtr input;
    DataTypePtr to;
    std::string message;
  };
  // Each pair is refused: Utf8 is not parsed into integers, a dictionary is judged by its Utf8
  // values, and Float64 is not a target, so each message names both types as DataType::to_string
  // prints them.
  const Case cases[] = {
      {make(testing::fixed_spec<int64_t>({1}), int64()), utf8(),
       "unsupported cast from Int64 to Utf8"},
      {make(CArraySpec{1, 0, 0, {std::nullopt, testing::Bytes{1}}}, type_of(TypeId::Boolean)),
       int32(), "unsupported cast from Boolean to Int32"},
      {make(testing::string_spec({"2021"}), utf8()), int64(),
       "unsupported cast from Utf8 to Int64"},
      {make(CArraySpec{1, 0, 0, {std::nullopt, testing::Bytes{'a', 'b'}}}, fixed_size_binary(2)),
       utf8(), "unsupported cast from FixedSizeBinary(2) to Utf8"},
      {dict(testing::fixed_spec<int32_t>({0}), int32(), testing::string_spec({"x"}), utf8()),
       int32(), "unsupported cast from Dictionary(Int32, Utf8) to Int32"},
      {make(testing::fixed_spec<int32_t>({1}), int32()), float64(),
       "unsupported cast from Int32 to Float64"},
  };
  for (const auto& c : cases) {
    // can_cast must agree with cast on every refused pair.
    EXPECT_FALSE(can_cast(*c.input->type, *c.to));
    auto out = cast(c.input, c.to);
    ASSERT_FALSE(out.ok()) << c.message;
    EXPECT_EQ(out.error().message, c.message);
  }
  // A dictionary of BinaryView unwraps to a string-like type, and Float16 counts as floating.
  EXPECT_TRUE(can_cast(*dictionary(int32(), type_of(TypeId::BinaryView)), *utf8()));
  EXPECT_TRUE(can_cast(*type_of(TypeId::Float16), *int32()));
  // A null array is refused by the checked guard rather than dereferenced.
  EXPECT_FALSE(cast_to_utf8(nullptr).ok());
}

}  // namespace
}  // namespace kestrano::arrow
