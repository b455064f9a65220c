// JsonOut: the output buffer of the JSON writers. Writes go through a cursor
// into a buffer that grows by doubling, so a member name or a text costs one
// bounds test and one copy. Strings are scanned a word or 16 bytes at a time
// for bytes that need an escape; texts without any (nearly all) are copied in
// one piece, the others go through append_json_string.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json_escape.h"

namespace kestrano {

class JsonOut {
 public:
  explicit JsonOut(size_t expected) {
    buffer_.resize(std::max<size_t>(expected, 64));
    cursor_ = buffer_.data();
    end_ = cursor_ + buffer_.size();
  }

  // Bytes written as they are.
  void raw(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    cursor_ += bytes.size();
  }
  void put(char c) {
    *room(1) = c;
    ++cursor_;
  }
  void integer(int64_t value) {
    char* at = room(24);
    cursor_ = std::to_chars(at, at + 24, value).ptr;
  }
  void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }

  // `text` as a JSON string, quotes included. Texts under 16 bytes (most
  // of them) are tested and copied here; longer ones out of line.
  void string(std::string_view text) {
    const size_t n = text.size();
    if (n >= 16) return long_string(text);
    const char* p = text.data();
    bool escape;
    if (n >= 8) {
      escape = word_needs_escape(load<uint64_t>(p)) || word_needs_escape(load<uint64_t>(p + n - 8));
    } else if (n >= 4) {
      escape = word_needs_escape(load<uint32_t>(p) | (uint64_t{load<uint32_t>(p + n - 4)} << 32));
    } else {
      escape = false;
      for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(p[i]);
        escape = escape || b < 0x20 || b == '"' || b == '\\';
      }
    }
    if (escape) return escaped_string(text);
    char* at = room(n + 2);
    at[0] = '"';
    copy(at + 1, p, n);
    at[n + 1] = '"';
    cursor_ = at + n + 2;
  }

  // The text written, handed over.
  std::string take() && {
    buffer_.resize(static_cast<size_t>(cursor_ - buffer_.data()));
    return std::move(buffer_);
  }

 private:
  __attribute__((noinline)) void long_string(std::string_view text) {
    if (needs_escape(text)) return escaped_string(text);
    char* at = room(text.size() + 2);
    at[0] = '"';
    std::memcpy(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
    cursor_ = at + text.size() + 2;
  }
  __attribute__((noinline)) void escaped_string(std::string_view text) {
    std::string escaped;
    append_json_string(escaped, text);
    raw(escaped);
  }

  // Room for `n` more bytes at the cursor.
  char* room(size_t n) {
    if (static_cast<size_t>(end_ - cursor_) < n) grow(n);
    return cursor_;
  }
  void grow(size_t n) {
    const size_t used = static_cast<size_t>(cursor_ - buffer_.data());
    buffer_.resize(std::max(buffer_.size() * 2, used + n));
    cursor_ = buffer_.data() + used;
    end_ = buffer_.data() + buffer_.size();
  }

  // True when some byte of the word is below 0x20, a double quote or a
  // backslash (exact for "some byte"; bytes of 0x80 and above never are).
  static bool word_needs_escape(uint64_t w) {
    constexpr uint64_t ONES = 0x0101010101010101ull;
    constexpr uint64_t HIGHS = 0x8080808080808080ull;
    auto has_zero = [](uint64_t x) { return ((x - ONES) & ~x & HIGHS) != 0; };
    const bool below_space = ((w - ONES * 0x20) & ~w & HIGHS) != 0;
    return below_space || has_zero(w ^ (ONES * '"')) || has_zero(w ^ (ONES * '\\'));
  }
  template <class T>
  static T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <class T>
  static void store(char* p, T v) {
    std::memcpy(p, &v, sizeof v);
  }

  // memcpy, with the short texts (most of them) copied as two overlapping
  // words instead of a call.
  static void copy(char* to, const char* from, size_t n) {
    if (n >= 8 && n <= 16) {
      const auto head = load<uint64_t>(from);
      const auto tail = load<uint64_t>(from + n - 8);
      store(to, head);
      store(to + n - 8, tail);
    } else if (n >= 4 && n < 8) {
      const auto head = load<uint32_t>(from);
      const auto tail = load<uint32_t>(from + n - 4);
      store(to, head);
      store(to + n - 4, tail);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
  }

  // True when some byte is below 0x20, a double quote or a backslash. Texts
  // of 4 bytes or more are read in (possibly overlapping) words.
  static bool needs_escape(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    if (n >= 16) {
#if defined(__SSE2__)
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i below_space = _mm_set1_epi8(0x1F);
      auto block_needs_escape = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // max(v, 0x1F) == 0x1F exactly for the bytes 0x00-0x1F (unsigned).
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space));
        return _mm_movemask_epi8(hits) != 0;
      };
      for (size_t i = 0; i + 16 <= n; i += 16) {
        if (block_needs_escape(p + i)) return true;
      }
      return n % 16 != 0 && block_needs_escape(p + n - 16);
#else
      for (size_t i = 0; i + 8 <= n; i += 8) {
        if (word_needs_escape(load<uint64_t>(p + i))) return true;
      }
      return word_needs_escape(load<uint64_t>(p + n - 8));
#endif
    }
    if (n >= 8) {
      return word_needs_escape(load<uint64_t>(p)) || word_needs_escape(load<uint64_t>(p + n - 8));
    }
    if (n >= 4) {
      return word_needs_escape(load<uint32_t>(p) | (uint64_t{load<uint32_t>(p + n - 4)} << 32));
    }
    for (size_t i = 0; i < n; ++i) {
      const auto b = static_cast<uint8_t>(p[i]);
      if (b < 0x20 || b == '"' || b == '\\') return true;
    }
    return false;
  }

  std::string buffer_;
  char* cursor_;
  char* end_;
};

}  // namespace kestrano
