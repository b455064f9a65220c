// The steps of a pass's verdict (see verdict.h).
#include "pass/verdict.h"

#include <algorithm>

#include "base/panic.h"
#include "base/unicode.h"
#include "index/thread_indexes.h"
#include "pass/error_texts.h"
#include "record/element_ids.h"

namespace kestrano {
namespace {

// Whether a text is that very static text (same bytes at the same address).
bool is_static_text(std::string_view text, std::string_view static_text) {
  // Compares address and length, not bytes, so a copy of a static text with equal content does not
  // count and is left to the letter-by-letter search below.
  return text.data() == static_text.data() && text.size() == static_text.size();
}

// Static texts are answered by address first, so the byte search below runs only for texts kept
// somewhere else.
bool contains_pattern_ignoring_case(std::string_view source) {
  // Most sources are the static texts, whose answers are known.
  for (const std::string_view s : {source::PATTERN, source::FORMULA_PATTERN,
                                   source::ENGINE_MODEL_PATTERN, source::PATTERN_MODEL}) {
    if (is_static_text(source, s)) return true;
  }
  for (const std::string_view s :
       {source::VEH_TYPE, source::MANU_NAME, source::MANU_ID, source::MODEL_YEAR, source::MAKE,
        source::VEHICLE_SPECS, source::DEFAULT, source::CORRECTIONS}) {
    if (is_static_text(source, s)) return false;
  }
  static constexpr std::string_view WORD = "pattern";
  // A source shorter than the seven bytes of "pattern" cannot hold it.
  if (source.size() < WORD.size()) return false;
  // Slides a seven-byte window over each start, so a 9-byte source is tested at starts 0, 1 and 2.
  for (size_t i = 0; i + WORD.size() <= source.size(); ++i) {
    if (eq_ignore_ascii_case_fast(source.substr(i, WORD.size()), WORD)) return true;
  }
  return false;
}

template <size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

// The first ERROR_TEXT_LIMIT characters of a text (a text of no more bytes
// than that has no more characters either).
std::string_view cut_to_limit(std::string_view text) {
  return text.size() <= ERROR_TEXT_LIMIT ? text : first_chars(text, ERROR_TEXT_LIMIT);
}

// A stage of the Additional Error Text: the pieces joined, the text trimmed
// and cut to ERROR_TEXT_LIMIT characters (in place, in one string).
std::string format_stage(std::string_view prior, std::string_view sentence,
                         std::string_view argument = {}, std::string_view end = {}) {
  std::string text;
  // The view `kept` is taken only after the appends, so the reserve saves reallocations but does
  // not protect that view.
  text.reserve(prior.size() + sentence.size() + argument.size() + end.size());
  text.append(prior);
  text.append(sentence);
  text.append(argument);
  text.append(end);
  const std::string_view kept = cut_to_limit(trim_white_space(text));
  // `kept` points into `text`, so the pointer difference is its start offset within the string.
  const size_t begin = static_cast<size_t>(kept.data() - text.data());
  const size_t size = kept.size();
  // The tail is erased before the head so that `begin` still indexes the kept bytes; the other
  // order would shift them first.
  text.erase(begin + size);
  text.erase(0, begin);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the character at 1-based position p is invalid under the position
// rules (positions from `digits_from` on must be digits).
bool invalid_at(size_t p, char ch, size_t digits_from) {
  // Position 9 (check digit) allows a digit, "*" or "X", whatever `digits_from` says.
  if (p == 9) return !(is_digit(ch) || ch == '*' || ch == 'X');
  // Position 10 must be a model-year code, and "*" is not accepted here.
  if (p == 10) return model_year_code_index(ch) < 0;
  // Before `digits_from`, any VIN alphabet character or "*" passes; from it on, only digits or
  // "*".
  if (p < digits_from) return !(is_vin_char(ch) || ch == '*');
  return !(is_digit(ch) || ch == '*');
}

// Characters of a text as code points, and back.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8_at(text, pos);
    out.push_back(step.code_point);
    pos += step.length;
  }
  return out;
}

std::string utf8_of(const std::u32string& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

}  // namespace

// Keeps the array sorted by inserting at the lower bound. For example, adding 6 to {1, 14} shifts
// 14 right and gives {1, 6, 14}.
void CodeSet::add(ErrorCode code) {
  ErrorCode* end = codes_.data() + size_;
  ErrorCode* it = std::lower_bound(codes_.data(), end, code);
  // A repeat returns before the capacity check, so re-adding a code to a full set does not panic.
  if (it != end && *it == code) return;
  if (size_ == codes_.size()) KESTRANO_PANIC("more error codes than a pass can have");
  std::copy_backward(it, end, end + 1);
  *it = code;
  ++size_;
}

bool CodeSet::has(ErrorCode code) const {
  // Binary search is valid because add keeps the codes ascending.
  return std::binary_search(codes().begin(), codes().end(), code);
}

ElementScan scan_elements(std::span<const PassElement> elements,
                          std::vector<std::string_view>& matched_keys) {
  ElementScan scan;
  bool vehicle_type_seen = false;
  for (const PassElement& e : elements) {
    // The flags are ORed across all elements, so one match anywhere sets them.
    scan.any_pattern_id = scan.any_pattern_id || e.pattern_id != NULL_I32;
    if (!e.keys.empty() && contains_pattern_ignoring_case(e.source.view())) {
      matched_keys.push_back(e.keys.view());
    }
    if (e.element_id == ELEMENT_BODY_CLASS) {
      const std::string_view a = e.attribute_id.view();
      scan.glider = scan.glider || a == GLIDER_BODY_CLASS;
      scan.off_road = scan.off_road || one_of(a, OFF_ROAD_BODY_CLASSES);
      scan.incomplete_body_class = scan.incomplete_body_class || one_of(a, INCOMPLETE_BODY_CLASSES);
    } else if (e.element_id == ELEMENT_VEHICLE_TYPE && !vehicle_type_seen) {
      vehicle_type_seen = true;
      scan.incomplete_vehicle = e.attribute_id.view() == INCOMPLETE_VEHICLE_TYPE;
    } else if (e.element_id == ELEMENT_MODEL) {
      scan.has_model = true;
    }
  }
  return scan;
}

PositionRules position_rules(const Db& db, std::string_view vin, std::string_view wmi) {
  // A third character "9" gives digits from position 15 without looking up the WMI at all.
  if (vin.size() >= 3 && vin[2] == '9') return PositionRules{15, CHECK_CLASS_OTHER};
  const WmiRow* row = first_wmi_row(db, wmi);
  const bool car_like = row != nullptr && is_car_like(*row);
  return car_like ? PositionRules{13, CHECK_CLASS_CAR_LIKE} : PositionRules{14, CHECK_CLASS_OTHER};
}

InvalidCharacters find_invalid_characters(std::string_view vin, PositionRules rules,
                                          bool skip_check_digit,
                                          std::string_view corrections_suggested_vin) {
  InvalidCharacters out;
  std::u32string marked;
  bool marked_built = false;
  for (size_t p = 1; p <= vin.size(); ++p) {
    if (p == 9 && skip_check_digit) continue;
    const char ch = vin[p - 1];
    if (!invalid_at(p, ch, rules.digits_from)) continue;
    // The marked copy is decoded only at the first invalid character, so a VIN with none never
    // decodes the suggestion.
    if (!marked_built) {
      marked = code_points(corrections_suggested_vin);
      marked_built = true;
    }
    // An empty suggestion falls back to the VIN itself. After that, `marked` is non-empty unless
    // the VIN is empty.
    if (marked.empty()) marked = code_points(vin);
    // For example, an "O" at 9 and an "I" at 12 give ", 9:O, 12:I".
    out.text += ", ";
    out.text += std::to_string(p);
    out.text += ':';
    // The byte value is appended as a code point.
    append_utf8(out.text, static_cast<unsigned char>(ch));
    // When the suggestion has fewer than p characters, "!" is appended at its end rather than at
    // position p. For example, a 10-character suggestion with an invalid position 12 gets "!" as
    // its 11th character.
    if (marked.size() >= p) {
      marked[p - 1] = U'!';
    } else {
      marked.push_back(U'!');
    }
  }
  out.suggested_vin = marked_built ? utf8_of(marked) : std::string(corrections_suggested_vin);
  return out;
}

bool check_check_digit(std::string_view vin, uint8_t check_class, bool check_digit_exception,
                       CodeSet& codes) {
  if (vin.size() < 17) {
    codes.add(ErrorCode::IncompleteVin);
    return false;
  }
  const int32_t expected =
      check_digit(vin.data(), vin.size(), static_cast<uint8_t>(vin[2]), check_class);
  // A VIN longer than 17 gets no check digit (CHECK_DIGIT_NONE), so it returns false without a
  // code.
  if (expected == CHECK_DIGIT_NONE) return false;
  // check_digit answers with a character code, so it is compared directly to the byte at position
  // 9.
  const bool valid = static_cast<unsigned char>(vin[8]) == expected;
  // With the exception, a wrong digit still returns false but adds no code.
  if (!valid && !check_digit_exception) codes.add(ErrorCode::CheckDigit);
  return valid;
}

void add_clean_decode(CodeSet& codes, bool has_model) {
  size_t findings = 0;
  bool only_unused_positions = true;
  for (const ErrorCode code : codes.codes()) {
    if (code == ErrorCode::Glider || code == ErrorCode::OffRoad ||
        code == ErrorCode::ModelYearMismatch) {
      continue;
    }
    ++findings;
    // For example, {10, 14} counts one finding, UnusedPositions only, so Clean is added and gives
    // {0, 10, 14}.
    only_unused_positions = only_unused_positions && code == ErrorCode::UnusedPositions;
  }
  if (findings == 0 || (findings == 1 && only_unused_positions)) codes.add(ErrorCode::Clean);
  // This runs after Clean may have been added, so a clean decode without a Model also gets
  // UnusedPositions.
  if (codes.has(ErrorCode::Clean) && !has_model) codes.add(ErrorCode::UnusedPositions);
}

std::optional<std::string> additional_error_text(const CodeSet& codes,
                                                 const AdditionalTextFacts& facts) {
  std::optional<std::string> additional;
  auto prior = [&]() -> std::string_view {
    return additional ? std::string_view(*additional) : std::string_view();
  };
  if (codes.has(ErrorCode::CorrectedMultipleMatches)) {
    additional = std::string(POSSIBLE_VALUES_NOTE_SINGLE);
  }
  if (codes.has(ErrorCode::ErrorsInFewPositions)) {
    // This replaces the single-match note when both codes are present; neither note is kept with
    // the other.
    additional = std::string(POSSIBLE_VALUES_NOTE_MULTI);
  }
  if (codes.has(ErrorCode::UnusedPositions)) {
    if (facts.unused_positions) {
      additional =
          format_stage(prior(), UNUSED_POSITIONS_STAGE, *facts.unused_positions, STAGE_END);
    } else {
      // UnusedPositions without a corrections' text drops any note set above it.
      additional.reset();
    }
  }
  if (codes.has(ErrorCode::InvalidCharacters)) {
    // The list without its leading ", ", so that it reads like 9:O, 12:I.
    additional = format_stage(prior(), INVALID_CHARACTERS_STAGE, facts.invalid_characters.substr(2),
                              STAGE_END);
  }
  // The incomplete and uncertain-year stages go last, in that order, each building on the text
  // before it.
  if (facts.incomplete) additional = format_stage(prior(), INCOMPLETE_VEHICLE_STAGE);
  if (!facts.year_certain) additional = format_stage(prior(), UNCERTAIN_MODEL_YEAR_STAGE);
  return additional;
}

ErrorTexts error_texts(const Db& db, const CodeSet& codes, bool off_road,
                       bool check_digit_exception) {
  ErrorTexts out;
  // The table number is fixed at compile time; without it, only the numbers are written.
  constexpr std::optional<uint16_t> errorcode_table = lookup_table_number("errorcode");
  bool first = true;
  for (const ErrorCode code : codes.codes()) {
    // Codes are ascending, so {1, 400} gives "1,400"; this text is not cut to the limit.
    if (!out.error_code.empty()) out.error_code += ',';
    out.error_code += std::to_string(code_number(code));
    if (!errorcode_table) continue;
    const auto name =
        lookup_value_name_indexed(db, *errorcode_table, static_cast<int32_t>(code_number(code)));
    // A code with no row keeps its number but adds no text.
    if (!name) continue;
    if (!first) out.error_text += "; ";
    first = false;
    out.error_text += trim_white_space(*name);
    if (code == ErrorCode::CheckDigit && off_road) out.error_text += OFF_ROAD_CHECK_DIGIT_NOTE;
    if (code == ErrorCode::Clean && check_digit_exception) {
      out.error_text += CHECK_DIGIT_EXCEPTION_NOTE;
    }
  }
  // The cut view is a prefix of the string, so resizing to its byte length ends on a character
  // boundary.
  out.error_text.resize(cut_to_limit(out.error_text).size());
  return out;
}

}  // namespace kestrano
