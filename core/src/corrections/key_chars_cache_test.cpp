#include "corrections/key_chars_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kestrano {
namespace {

TEST(KeyCharsCache, ParsesOnceAndClearsWhenFull) {
  // A fresh thread starts with an empty cache.
  std::thread([] {
    const auto first = cached_key_chars("**###");
    EXPECT_EQ(first->size(), 30u);
    EXPECT_EQ(cached_key_chars("**###"), first);
    EXPECT_EQ(key_chars_cache_size(), 1u);

    for (size_t i = 1; i < KEY_CHARS_CACHE_LIMIT; ++i) cached_key_chars(std::to_string(i) + "K");
    EXPECT_EQ(key_chars_cache_size(), KEY_CHARS_CACHE_LIMIT);
    EXPECT_EQ(cached_key_chars("**###"), first);  // a hit adds nothing
    EXPECT_EQ(key_chars_cache_size(), KEY_CHARS_CACHE_LIMIT);

    // One more key: everything is dropped first, then the new key is kept.
    const auto next = cached_key_chars("[A-C]");
    EXPECT_EQ(key_chars_cache_size(), 1u);
    EXPECT_EQ(next->size(), 3u);
    EXPECT_EQ(first->size(), 30u);  // still held by its owner
    EXPECT_NE(cached_key_chars("**###"), first);
    EXPECT_EQ(key_chars_cache_size(), 2u);
  }).join();
}

}  // namespace
}  // namespace kestrano
