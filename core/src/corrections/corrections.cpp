// Corrections of a decode pass (see corrections.h): positions in error against
// the characters the WMI's keys allow, the suggested VIN and possible values,
// the incomplete WMI and the positions no matched key uses.
#include "corrections/corrections.h"

#include <algorithm>
#include <array>
#include <memory>

#include "base/unicode.h"
#include "corrections/allowed_chars.h"
#include "corrections/key_chars_cache.h"
#include "corrections/key_unit_masks.h"
#include "vin/vin.h"

namespace kestrano {
namespace {

// Positions 4-8 and 11: the ones checked for characters no matched key uses.
constexpr std::array<uint32_t, 6> UNUSED_CHECK_POSITIONS = {4, 5, 6, 7, 8, 11};

// The first characters of a text as byte slices with their code points, and
// the number of characters of the whole text. No VIN position past 20 is
// ever read.
struct Chars {
  static constexpr size_t HELD = 20;
  std::array<std::string_view, HELD> slice;
  std::array<uint32_t, HELD> code{};
  size_t count = 0;

  // Character at 1-based position p (p <= min(count, HELD)).
  std::string_view at(size_t p) const { return slice[p - 1]; }
};

Chars split_chars(std::string_view text) {
  Chars out;
  for (size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<uint8_t>(text[pos]);
    const Utf8Step step = b < 0x80 ? Utf8Step{b, 1, true} : decode_utf8_at(text, pos);
    if (out.count < Chars::HELD) {
      out.slice[out.count] = text.substr(pos, step.length);
      out.code[out.count] = step.code_point;
    }
    ++out.count;
    pos += step.length;
  }
  return out;
}

// Characters [first, first + count) of a text (0-based, clipped to its end).
std::string_view char_range(std::string_view text, size_t first, size_t count) {
  size_t begin = text.size();
  size_t end = text.size();
  size_t index = 0;
  for (size_t pos = 0; pos < text.size(); ++index) {
    if (index == first) begin = pos;
    if (index == first + count) {
      end = pos;
      break;
    }
    pos += decode_utf8_at(text, pos).length;
  }
  return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

void append_piece(std::string& out, uint32_t position, std::string_view chars) {
  out += '(';
  out += std::to_string(position);
  out += ':';
  out += chars;
  out += ')';
}

// The VIN with "!" in the positions in error: the WMI's first characters, the
// middle text (positions 4 onwards as walked), the WMI's last three
// characters unless the WMI is exactly three long, then at most three more
// characters of the VIN.
std::string marked_vin(const Chars& vin, std::string_view wmi, size_t wmi_chars,
                       std::string_view middle, size_t middle_chars) {
  std::string out;
  size_t built = middle_chars;
  if (wmi_chars == 3) {
    out += wmi;
    out += middle;
    built += 3;
  } else {
    const size_t edge = std::min<size_t>(wmi_chars, 3);
    out += char_range(wmi, 0, edge);
    out += middle;
    out += char_range(wmi, wmi_chars - edge, edge);
    built += 2 * edge;
  }
  const size_t last = std::min({vin.count, built + 3, Chars::HELD});
  for (size_t p = built + 1; p <= last; ++p) out += vin.at(p);
  return out;
}

// A candidate VIN: positions 1-17 of the VIN with one position replaced. Only
// a candidate of 17 single-byte characters can have a check digit, so any
// other VIN yields a candidate that never passes.
class Candidate {
 public:
  Candidate(const Chars& vin, uint32_t position) : position_(position) {
    usable_ = vin.count >= 17 && position >= 1 && position <= 17;
    for (size_t p = 1; usable_ && p <= 17; ++p) {
      if (p == position) continue;
      if (vin.at(p).size() != 1) usable_ = false;
      else bytes_[p - 1] = vin.at(p)[0];
    }
  }

  // Whether the candidate with `c` in place has a check digit equal to its
  // ninth character (tested in place, under the correction vehicle class).
  bool passes(uint32_t c) {
    if (!usable_ || c >= 0x80) return false;
    bytes_[position_ - 1] = static_cast<char>(c);
    const int32_t digit = check_digit(bytes_.data(), bytes_.size(), static_cast<uint8_t>(bytes_[2]),
                                      CHECK_CLASS_CANDIDATE);
    return digit != CHECK_DIGIT_NONE && digit != CHECK_DIGIT_FORBIDDEN &&
           digit == static_cast<unsigned char>(bytes_[8]);
  }

 private:
  std::array<char, 17> bytes_{};
  uint32_t position_;
  bool usable_ = false;
};

}  // namespace

CorrectionsResult find_corrections(const Db& db, std::string_view vin, std::string_view wmi,
                                   std::optional<int32_t> year,
                                   std::span<const std::string_view> matched_keys) {
  CorrectionsResult result;
  const Chars chars = split_chars(vin);
  const size_t n = chars.count;
  const size_t wmi_chars = char_count(wmi);
  if (wmi_chars <= 2) result.codes.push_back(ErrorCode::IncompleteVin);

  // Without a model year no position can be judged.
  const PositionChars* allowed = year ? &allowed_chars_for(db, wmi, *year) : nullptr;

  // The walk over positions 4 to 14 (11 with a six-character WMI, whose last
  // three characters are positions 12-14).
  const size_t limit = std::min<size_t>(wmi_chars == 6 ? 11 : 14, n);
  std::string middle;
  size_t middle_chars = 0;
  uint32_t errors = 0;
  uint32_t last_position = 0;
  for (uint32_t p = 4; p <= limit; ++p) {
    ++middle_chars;
    if (p != 9 && p != 10 && allowed) {
      if (allowed->has(p) && !allowed->allows(p, chars.code[p - 1])) {
        std::string& out = result.possible_values;
        out += '(';
        out += std::to_string(p);
        out += ':';
        allowed->append_text(p, out);
        out += ')';
        ++errors;
        last_position = p;
        middle += '!';
        continue;
      }
    }
    middle += chars.at(p);
  }

  if (errors == 1) {
    const std::string text = allowed->text(last_position);
    if (char_count(text) == 1) {
      result.codes.push_back(ErrorCode::CorrectedOnePosition);
      result.suggested_vin = splice_vin_position(vin, last_position, text);
    } else {
      Candidate candidate(chars, last_position);
      uint32_t passing = 0;
      uint32_t passed_char = 0;
      for (size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decode_utf8_at(text, pos);
        if (candidate.passes(step.code_point)) {
          ++passing;
          passed_char = step.code_point;
        }
        pos += step.length;
      }
      if (passing == 1) {
        std::string replacement;
        append_utf8(replacement, passed_char);
        result.codes.push_back(ErrorCode::CorrectedAssumingCheckDigit);
        result.suggested_vin = splice_vin_position(vin, last_position, replacement);
        result.possible_values.clear();
        append_piece(result.possible_values, last_position, replacement);
      } else {
        result.codes.push_back(ErrorCode::CorrectedMultipleMatches);
        result.suggested_vin = marked_vin(chars, wmi, wmi_chars, middle, middle_chars);
      }
    }
  } else if (errors >= 2) {
    result.codes.push_back(ErrorCode::ErrorsInFewPositions);
    result.suggested_vin = marked_vin(chars, wmi, wmi_chars, middle, middle_chars);
  }

  // Positions 4-8 and 11 whose character no matched key names at that unit.
  const size_t unused_limit = std::min<size_t>(n, 11);
  std::array<bool, 12> used{};
  KeyUnitMasksReader reader(db);
  KeyUnitMasks scratch;
  for (const std::string_view key : matched_keys) {
    const KeyUnitMasks& masks = reader.get(key, scratch);
    if (masks.exact) {
      for (const uint32_t p : UNUSED_CHECK_POSITIONS) {
        if (p <= unused_limit && masks.names(p - 3, chars.code[p - 1])) used[p] = true;
      }
      continue;
    }
    for (const KeyChar& kc : *cached_key_chars(key)) {
      if (kc.character == '|' || kc.position > 8) continue;
      const uint32_t p = kc.position + 3;
      if (p <= unused_limit && kc.character == chars.code[p - 1]) used[p] = true;
    }
  }
  std::string unused;
  for (const uint32_t p : UNUSED_CHECK_POSITIONS) {
    if (p > unused_limit || used[p]) continue;
    if (!unused.empty()) unused += ',';
    unused += std::to_string(p);
  }
  if (!unused.empty()) {
    result.unused_positions = std::move(unused);
    result.codes.push_back(ErrorCode::UnusedPositions);
  }
  return result;
}

void push_correction_element(std::vector<PassElement>& elements, uint32_t element_id,
                             std::string_view value) {
  PassElement element;
  element.attribute_id = Text::copy_of(value);
  element.value = Text::copy_of(value);
  element.source = Text::borrowed(source::CORRECTIONS);
  element.element_id = element_id;
  element.priority = 999;
  elements.push_back(std::move(element));
}

std::string splice_vin_position(std::string_view vin, uint32_t position,
                                std::string_view replacement) {
  std::string out;
  out.reserve(std::min<size_t>(vin.size(), 17) + replacement.size());
  size_t index = 0;  // 1-based position of the character at `pos`
  bool placed = false;
  for (size_t pos = 0; pos < vin.size();) {
    ++index;
    const uint32_t length = decode_utf8_at(vin, pos).length;
    if (index > 17) break;
    if (index >= position && !placed) {
      out += replacement;
      placed = true;
    }
    if (index != position) out.append(vin.substr(pos, length));
    pos += length;
  }
  if (!placed) out += replacement;
  return out;
}

}  // namespace kestrano
