#include "base/element_id_map.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrano {
namespace {

// Ids on both sides of the array's end, repeated inserts and absent ids
// answer as an IdMap does.
TEST(ElementIdMap, AnswersAsAnIdMap) {
  ElementIdMap map;
  IdMap reference;
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    uint32_t id = rng() % 600;
    if (i % 50 == 0) id = 0xFFFFFFF0u + rng() % 16;  // negative ids read as unsigned
    const uint32_t value = rng();
    EXPECT_EQ(map.insert(id, value), reference.insert(id, value)) << id;
    const uint32_t probe = rng() % 700;
    const uint32_t* got = map.find(probe);
    const uint32_t* want = reference.find(probe);
    ASSERT_EQ(got != nullptr, want != nullptr) << probe;
    if (got != nullptr) {
      EXPECT_EQ(*got, *want);
    }
    EXPECT_EQ(map.size(), reference.size());
  }
  uint32_t* at = map.find(255);
  if (at == nullptr) {
    map.insert(255, 1);
    at = map.find(255);
  }
  *at = 77;  // values are changed in place
  EXPECT_EQ(*map.find(255), 77u);
  EXPECT_EQ(map.contains(256), reference.contains(256));
}

}  // namespace
}  // namespace kestrano
