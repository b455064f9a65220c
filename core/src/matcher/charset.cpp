// Pattern-key character sets (see charset.h).
#include "matcher/charset.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/unicode.h"
#include "matcher/simple_class.h"
#include "vin/vin.h"

namespace kestrano {
namespace {

// The characters of one closed class, its brackets included, appended to
// `out` as (unit, character) pairs.
void class_chars(std::string_view class_text, uint32_t unit, std::vector<KeyChar>& out) {
  // Upper-cased in a stack buffer when it fits (classes are short).
  char buffer[64];
  std::string heap;
  std::string_view upper;
  if (class_text.size() <= sizeof buffer) {
    for (size_t i = 0; i < class_text.size(); ++i) {
      const char c = class_text[i];
      buffer[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    upper = std::string_view(buffer, class_text.size());
  } else {
    heap.assign(class_text);
    ascii_upper_in_place(heap);
    upper = heap;
  }

  if (upper.find_first_of("-^") != std::string_view::npos) {
    // A range or a negation: the VIN characters the class admits, as the
    // regular-expression engine reads it. A class that does not compile
    // (such as a reversed range) admits none. Plain classes are read
    // directly; any other goes to the engine.
    if (const auto simple = evaluate_simple_class(upper)) {
      if (!simple->compiles) return;
      for (size_t i = 0; i < VIN_ALPHABET.size(); ++i) {
        if ((simple->admitted >> i) & 1) {
          out.push_back({unit, static_cast<uint32_t>(static_cast<unsigned char>(VIN_ALPHABET[i]))});
        }
      }
      return;
    }
    RE2::Options options;
    options.set_log_errors(false);
    std::string pattern;
    pattern.reserve(upper.size() + 2);
    pattern += '^';
    pattern.append(upper);
    pattern += '$';
    const RE2 re(pattern, options);
    if (!re.ok()) return;
    for (char c : VIN_ALPHABET) {
      if (RE2::FullMatch(std::string_view(&c, 1), re)) {
        out.push_back({unit, static_cast<uint32_t>(static_cast<unsigned char>(c))});
      }
    }
    return;
  }

  // The characters as written, brackets removed; "*" and "|" stand for none.
  for (size_t pos = 0; pos < upper.size();) {
    const auto b = static_cast<uint8_t>(upper[pos]);
    const Utf8Step step = b < 0x80 ? Utf8Step{b, 1, true} : decode_utf8_at(upper, pos);
    pos += step.length;
    const char32_t c = step.code_point;
    if (c == '[' || c == ']' || c == '*' || c == '|') continue;
    out.push_back({unit, static_cast<uint32_t>(c)});
  }
}

bool is_ascii_alnum(uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::vector<KeyChar> allowed_chars_of_class(std::string_view key) {
  std::vector<KeyChar> out;
  append_allowed_chars_of_class(key, out);
  return out;
}

void append_allowed_chars_of_class(std::string_view key, std::vector<KeyChar>& out) {
  uint32_t unit = 0;
  size_t class_start = 0;
  bool in_class = false;
  for (size_t pos = 0; pos < key.size();) {
    const auto b = static_cast<uint8_t>(key[pos]);
    const Utf8Step step = b < 0x80 ? Utf8Step{b, 1, true} : decode_utf8_at(key, pos);
    const char32_t c = step.code_point;
    if (in_class) {
      if (c == ']') {
        ++unit;
        class_chars(key.substr(class_start, pos + 1 - class_start), unit, out);
        in_class = false;
      }
    } else if (c == '[') {
      class_start = pos;
      in_class = true;
    } else {
      ++unit;
      if (c == '#') {
        for (uint32_t d = '0'; d <= '9'; ++d) out.push_back({unit, d});
      } else if (c != '*') {
        out.push_back({unit, static_cast<uint32_t>(c)});
      }
    }
    pos += step.length;
  }
}

bool charset_order(uint32_t a, uint32_t b) {
  const bool a_alnum = is_ascii_alnum(a);
  const bool b_alnum = is_ascii_alnum(b);
  if (a_alnum != b_alnum) return !a_alnum;
  return a < b;
}

std::string char_set_to_string(std::span<const uint32_t> chars) {
  std::vector<uint32_t> sorted(chars.begin(), chars.end());
  std::sort(sorted.begin(), sorted.end(), charset_order);
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string out;
  out.reserve(sorted.size());
  for (uint32_t c : sorted) append_utf8(out, c);
  return out;
}

}  // namespace kestrano
