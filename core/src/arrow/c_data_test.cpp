/*
 * Checks two C-data helpers. The metadata encoding must round-trip any bytes, including empty
 * keys, embedded NULs and 0xFF, and must refuse negative counts and lengths. OwnedArray must call
 * the producer's release exactly once however the struct is moved, handed out or replaced, which
 * the Producer's releases counter records.
 */
#include "arrow/c_data.h"

#include <gtest/gtest.h>

#include "testing/arrow_producer.h"

namespace kestrano::arrow {
namespace {

TEST(MetadataTest, EncodesAndDecodesBytesExactly) {
  const Metadata cases[] = {
      {},
      {{"element_id", "26"}, {"variable", "Make"}},
      {{"", ""}, {std::string("k\0y", 3), std::string("\xFF\x00v", 3)}},
  };
  for (const auto& m : cases) {
    const std::string encoded = encode_metadata(m);
    EXPECT_EQ(encoded.empty(), m.empty());
    // An empty encoding stands for no metadata, so it is decoded from a null pointer, as a C
    // consumer would see it.
    auto decoded = decode_metadata(encoded.empty() ? nullptr : encoded.data());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, m);
  }
  const int32_t negative_count[] = {-1};
  EXPECT_EQ(decode_metadata(reinterpret_cast<const char*>(negative_count)).error().message,
            "metadata has a negative entry count");
  const int32_t negative_key[] = {1, -5};
  EXPECT_EQ(decode_metadata(reinterpret_cast<const char*>(negative_key)).error().message,
            "metadata key has a negative length");
}

TEST(COwnedTest, ReleasesOnceWhateverPathTheStructTakes) {
  testing::Producer p;
  ArrowArray c;
  {
    p.array(testing::string_spec({"a"}), &c);
    OwnedArray owned(&c);
    EXPECT_EQ(c.release, nullptr);
    OwnedArray moved(std::move(owned));
    EXPECT_TRUE(owned.released());
    OwnedArray assigned;
    assigned = std::move(moved);
    EXPECT_EQ(p.releases, 0);
  }
  EXPECT_EQ(p.releases, 1);

  p.array(testing::string_spec({"b"}), &c);
  OwnedArray owned(&c);
  ArrowArray out;
  // After move_to the duty to release lies with out, so reset releases nothing and only
  // out.release raises the count.
  owned.move_to(&out);
  owned.reset();
  EXPECT_EQ(p.releases, 1);
  out.release(&out);
  EXPECT_EQ(p.releases, 2);

  p.array(testing::string_spec({"c"}), &c);
  OwnedArray replaced(&c);
  p.array(testing::string_spec({"d"}), &c);
  replaced = OwnedArray(&c);  // the first is released on assignment
  EXPECT_EQ(p.releases, 3);
}

}  // namespace
}  // namespace kestrano::arrow
