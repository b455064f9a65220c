// KEY_CHARS_CACHE: the calling thread's parsed pattern keys (key text ->
// allowed_chars_of_class of it), bounded by a full clear.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "matcher/charset.h"

namespace kestrano {

// At most this many keys are held; adding one more first drops them all.
inline constexpr size_t KEY_CHARS_CACHE_LIMIT = 16'384;

using KeyCharList = std::vector<KeyChar>;

// allowed_chars_of_class(key), from the calling thread's cache or parsed and
// stored. The list stays valid for its holder even when the cache is cleared.
std::shared_ptr<const KeyCharList> cached_key_chars(std::string_view key);

// Number of keys the calling thread's cache holds.
size_t key_chars_cache_size();

}  // namespace kestrano
