// Small UTF-8 helpers: decoding one code point, the Unicode White_Space
// property, trimming, cutting a text to its first N characters, lossy
// decoding (invalid sequences become U+FFFD) and ASCII case mapping.
//
// Everything works on the bytes of a std::string_view. A "character" is a
// Unicode scalar value; an invalid sequence counts as one character (the
// U+FFFD that lossy decoding puts in its place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrano {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One step of UTF-8 decoding: the character at a byte position and the number
// of bytes it takes. An invalid sequence yields U+FFFD, `valid` false and the
// length of its maximal subpart (the longest prefix of a well-formed sequence,
// at least one byte), so decoding resumes at the byte that broke it.
struct Utf8Step {
  char32_t code_point;
  uint32_t length;
  bool valid;
};

// Decodes the character starting at byte `pos` of `text` (pos < size).
Utf8Step decode_utf8_at(std::string_view text, size_t pos);

// Appends the UTF-8 bytes of a code point. Surrogates and values above
// U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property (25 code points).
constexpr bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// ASCII white space as the VIN normaliser strips it: tab, line feed, vertical
// tab, form feed, carriage return and space.
constexpr bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `text` without leading / trailing / both Unicode white space. Invalid
// sequences are never white space.
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);
inline std::string_view trim_white_space(std::string_view text) {
  return trim_end_white_space(trim_start_white_space(text));
}

// The longest prefix of `text` holding at most `max_chars` characters; never
// ends inside a character.
std::string_view first_chars(std::string_view text, size_t max_chars);

// Number of characters of `text`.
size_t char_count(std::string_view text);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// True when some byte of the text is a tab, a line feed or a carriage return.
bool has_tab_or_line_break(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 with each maximal invalid subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

constexpr char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// In-place ASCII case mapping; every byte outside A-Z / a-z is kept.
void ascii_upper_in_place(std::string& text);
void ascii_lower_in_place(std::string& text);

}  // namespace kestrano
