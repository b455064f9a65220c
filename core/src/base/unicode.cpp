// UTF-8 decoding, trimming and lossy conversion (see unicode.h).
#include "base/unicode.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrano {
namespace {

constexpr bool in_range(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

}  // namespace

// Requires pos < text.size(), since s[0] is read unchecked. On an error the length is the first
// byte plus the continuation bytes accepted before the failure, so callers skip exactly the bad
// prefix and resume at the byte that broke it.
Utf8Step decode_utf8_at(std::string_view text, size_t pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data()) + pos;
  const size_t avail = text.size() - pos;
  const uint8_t b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};

  // Number of continuation bytes and the allowed range of the first one; the
  // narrowed ranges exclude overlong forms, surrogates and values past U+10FFFF.
  uint32_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (in_range(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (in_range(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in_range(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5-FF and a lone continuation byte 80-BF start no valid sequence; each is one
    // invalid step of length 1.
    return {REPLACEMENT_CHARACTER, 1, false};
  }
  for (uint32_t i = 1; i <= need; ++i) {
    // Running out of bytes mid-sequence reports the i bytes seen as one invalid step.
    if (i >= avail) return {REPLACEMENT_CHARACTER, i, false};
    const uint8_t b = s[i];
    if (!in_range(b, lo, hi)) return {REPLACEMENT_CHARACTER, i, false};
    // For E2 82 AC: cp starts at 2, becomes (2 << 6) | 2 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC,
    // with length 3.
    cp = (cp << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, need + 1, true};
}

void append_utf8(std::string& out, char32_t c) {
  // Values past U+10FFFF and surrogates have no UTF-8 form, so REPLACEMENT_CHARACTER is written
  // instead.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT_CHARACTER;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// An invalid sequence also ends the trim, so invalid leading bytes are kept.
std::string_view trim_start_white_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8_at(text, pos);
    if (!step.valid || !is_white_space(step.code_point)) break;
    pos += step.length;
  }
  return text.substr(pos);
}

std::string_view trim_end_white_space(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Find the start of the last character: back over at most three
    // continuation bytes, then check that a valid character spans exactly
    // up to `end`.
    size_t start = end - 1;
    // At most three continuation bytes are stepped over, as no character is longer than four
    // bytes; a stray continuation byte then fails the span check below and ends the trim.
    while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    // Decoding within text.substr(0, end) keeps the step from reading past end, so a character cut
    // off at end is invalid rather than joined to later bytes.
    const Utf8Step step = decode_utf8_at(text.substr(0, end), start);
    if (!step.valid || start + step.length != end || !is_white_space(step.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view first_chars(std::string_view text, size_t max_chars) {
  if (text.size() <= max_chars) return text;  // no more characters than bytes
  // The first max_chars bytes all ASCII: they are the characters.
  constexpr uint64_t HIGHS = 0x8080808080808080ull;
  size_t ascii = 0;
  // Whole words are tested for any high bit; the byte loop finishes the remainder or stops at the
  // first non-ASCII byte.
  for (; ascii + 8 <= max_chars; ascii += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + ascii, 8);
    if ((w & HIGHS) != 0) break;
  }
  while (ascii < max_chars && static_cast<uint8_t>(text[ascii]) < 0x80) ++ascii;
  if (ascii == max_chars) return text.substr(0, max_chars);
  size_t pos = 0;
  // Each step is one character, an invalid sequence counting as one of its step length, the same
  // way char_count counts.
  for (size_t n = 0; n < max_chars && pos < text.size(); ++n) {
    const auto b = static_cast<uint8_t>(text[pos]);
    pos += b < 0x80 ? 1 : decode_utf8_at(text, pos).length;
  }
  return text.substr(0, pos);
}

// Counts decode steps, so C3 41 counts 2: C3 is an invalid step of length 1 because 41 is no
// continuation byte, then A.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); ++n) {
    const auto b = static_cast<uint8_t>(text[pos]);
    pos += b < 0x80 ? 1 : decode_utf8_at(text, pos).length;
  }
  return n;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Step step = decode_utf8_at(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

// Valid runs are copied in one append each, and each invalid step becomes one
// REPLACEMENT_CHARACTER: E2 82 41 gives the replacement then A, since E2 82 is one step of length
// 2.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t run = 0;  // start of the current run of valid bytes
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Step step = decode_utf8_at(bytes, pos);
    if (!step.valid) {
      out.append(bytes.substr(run, pos - run));
      append_utf8(out, REPLACEMENT_CHARACTER);
      run = pos + step.length;
    }
    pos += step.length;
  }
  out.append(bytes.substr(run));
  return out;
}

void ascii_upper_in_place(std::string& text) {
  for (char& c : text) c = ascii_upper(c);
}

void ascii_lower_in_place(std::string& text) {
  for (char& c : text) c = ascii_lower(c);
}

// Read 16 bytes at a time (the last block overlapping the one before),
// short texts byte by byte.
bool has_tab_or_line_break(std::string_view v) {
  const size_t n = v.size();
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    auto block_has = [&](const char* at) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, tab), _mm_cmpeq_epi8(b, line_feed)),
                       _mm_cmpeq_epi8(b, carriage_return));
      return _mm_movemask_epi8(hits) != 0;
    };
    // After the full blocks, the last 16 bytes are tested again when n is not a multiple of 16:
    // for n = 20 blocks start at 0 and 4.
    for (size_t i = 0; i + 16 <= n; i += 16) {
      if (block_has(v.data() + i)) return true;
    }
    return n % 16 != 0 && block_has(v.data() + n - 16);
  }
#endif
  // Shorter texts as one or two (overlapping) words.
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGHS = 0x8080808080808080ull;
  // Subtracting ONES can set a false high bit only above a true zero byte, so the answer to
  // whether any byte is zero is exact; the XOR turns each matching byte into zero.
  auto has_zero = [](uint64_t x) { return ((x - ONES) & ~x & HIGHS) != 0; };
  auto word_has = [&](uint64_t w) {
    return has_zero(w ^ (ONES * '\t')) || has_zero(w ^ (ONES * '\n')) ||
           has_zero(w ^ (ONES * '\r'));
  };
  auto load = [](const char* p, auto word) {
    decltype(word) w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      if (word_has(load(v.data() + i, uint64_t{}))) return true;
    }
    // This last word overlaps the loop's final word when n is not a multiple of 8.
    return word_has(load(v.data() + n - 8, uint64_t{}));
  }
  if (n >= 4) {
    // Both halves read the same four bytes when n is 4; a repeat is harmless.
    return word_has(load(v.data(), uint32_t{}) |
                    (uint64_t{load(v.data() + n - 4, uint32_t{})} << 32));
  }
  for (const char c : v) {
    if (c == '\t' || c == '\n' || c == '\r') return true;
  }
  return false;
}

}  // namespace kestrano
