// Per-thread cache of parsed pattern keys (see key_chars_cache.h).
#include "corrections/key_chars_cache.h"

#include <functional>
#include <string>
#include <unordered_map>

namespace kestrano {
namespace {

// The transparent hash, with std::equal_to<> below, lets find look up a string_view without
// building a std::string on each hit.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

thread_local std::unordered_map<std::string, std::shared_ptr<const KeyCharList>, TextHash,
                                std::equal_to<>>
    KEY_CHARS_CACHE;

}  // namespace

std::shared_ptr<const KeyCharList> cached_key_chars(std::string_view key) {
  auto& cache = KEY_CHARS_CACHE;
  if (const auto hit = cache.find(key); hit != cache.end()) return hit->second;
  auto list = std::make_shared<const KeyCharList>(allowed_chars_of_class(key));
  // The map is full at KEY_CHARS_CACHE_LIMIT entries (16,384), so the next new key empties it
  // first and it never grows past the limit.
  if (cache.size() > KEY_CHARS_CACHE_LIMIT - 1) cache.clear();
  cache.emplace(std::string(key), list);
  return list;
}

size_t key_chars_cache_size() { return KEY_CHARS_CACHE.size(); }

}  // namespace kestrano
