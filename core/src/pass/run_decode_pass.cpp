// One decode pass and its verdict (see run_decode_pass.h).
#include "pass/run_decode_pass.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "base/panic.h"
#include "base/unicode.h"
#include "corrections/corrections.h"
#include "index/thread_indexes.h"
#include "pass/error_texts.h"
#include "record/element_ids.h"
#include "vin/vin.h"

namespace kestrano {
namespace {

// The pass's error codes: ascending, without repeats, held in place (a pass
// has at most the sixteen codes there are).
class CodeSet {
 public:
  void add(uint32_t code) {
    uint32_t* end = codes_.data() + size_;
    uint32_t* it = std::lower_bound(codes_.data(), end, code);
    if (it != end && *it == code) return;
    if (size_ == codes_.size()) KESTRANO_PANIC("more error codes than a pass can have");
    std::copy_backward(it, end, end + 1);
    *it = code;
    ++size_;
  }
  bool has(uint32_t code) const { return std::binary_search(codes().begin(), codes().end(), code); }
  std::span<const uint32_t> codes() const { return {codes_.data(), size_}; }

 private:
  std::array<uint32_t, 24> codes_{};
  size_t size_ = 0;
};

// Whether a text is that very static text (same bytes at the same address).
bool is_static_text(std::string_view text, std::string_view static_text) {
  return text.data() == static_text.data() && text.size() == static_text.size();
}

bool contains_pattern_ignoring_case(std::string_view source) {
  // Most sources are the static texts, whose answers are known.
  for (const std::string_view s : {source::PATTERN, source::FORMULA_PATTERN,
                                   source::ENGINE_MODEL_PATTERN, source::PATTERN_MODEL}) {
    if (is_static_text(source, s)) return true;
  }
  for (const std::string_view s : {source::VEH_TYPE, source::MANU_NAME, source::MANU_ID,
                                   source::MODEL_YEAR, source::MAKE, source::VEHICLE_SPECS,
                                   source::DEFAULT, source::CORRECTIONS}) {
    if (is_static_text(source, s)) return false;
  }
  static constexpr std::string_view WORD = "pattern";
  if (source.size() < WORD.size()) return false;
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
  text.reserve(prior.size() + sentence.size() + argument.size() + end.size());
  text.append(prior);
  text.append(sentence);
  text.append(argument);
  text.append(end);
  const std::string_view kept = cut_to_limit(trim_white_space(text));
  const size_t begin = static_cast<size_t>(kept.data() - text.data());
  const size_t size = kept.size();
  text.erase(begin + size);
  text.erase(0, begin);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the character at 1-based position p is invalid under the position
// rules (positions from `digits_from` on must be digits).
bool invalid_at(size_t p, char ch, size_t digits_from) {
  if (p == 9) return !(is_digit(ch) || ch == '*' || ch == 'X');
  if (p == 10) return model_year_code_index(ch) < 0;
  if (p < digits_from) return !(is_vin_char(ch) || ch == '*');
  return !(is_digit(ch) || ch == '*');
}

// Characters of a text as code points, and back.
std::u32string code_points(std::string_view text) {
  std::u32string out;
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

PassResult run_decode_pass(const Db& db, std::string_view vin, std::string_view wmi,
                           std::string_view vin_key, int64_t now_micros,
                           std::string_view descriptor, PassKind kind, PassYear year,
                           std::string_view model_year_keys, bool year_certain,
                           bool year_mismatch, SchemaMatchCache& cache) {
  PassCoreResult core = decode_pass_core(db, wmi, vin_key, year.known, year.year,
                                         model_year_keys, now_micros, cache);
  std::vector<PassElement>& elements = core.elements;
  CodeSet codes;

  // What the verdict reads of the elements, in one walk: whether any carries
  // a pattern id, the keys of the pattern sources (for the corrections), the
  // body-class findings, the first vehicle type and whether a Model exists.
  // Reused from pass to pass on the thread (only this call fills it).
  thread_local std::vector<std::string_view> matched_keys;
  matched_keys.clear();
  bool any_pattern_id = false;
  bool glider = false;
  bool off_road = false;
  bool incomplete_body_class = false;
  bool vehicle_type_seen = false;
  bool incomplete_vehicle = false;
  bool has_model = false;
  for (const PassElement& e : elements) {
    any_pattern_id = any_pattern_id || e.pattern_id != NULL_I32;
    if (!e.keys.empty() && contains_pattern_ignoring_case(e.source.view())) {
      matched_keys.push_back(e.keys.view());
    }
    if (e.element_id == ELEMENT_BODY_CLASS) {
      const std::string_view a = e.attribute_id.view();
      glider = glider || a == GLIDER_BODY_CLASS;
      off_road = off_road || one_of(a, OFF_ROAD_BODY_CLASSES);
      incomplete_body_class = incomplete_body_class || one_of(a, INCOMPLETE_BODY_CLASSES);
    } else if (e.element_id == ELEMENT_VEHICLE_TYPE && !vehicle_type_seen) {
      vehicle_type_seen = true;
      incomplete_vehicle = e.attribute_id.view() == INCOMPLETE_VEHICLE_TYPE;
    } else if (e.element_id == ELEMENT_MODEL) {
      has_model = true;
    }
  }

  // WMI, data and corrections.
  CorrectionsResult corrections;
  if (!core.wmi_found) {
    codes.add(7);
  } else if (!any_pattern_id) {
    codes.add(8);
  } else {
    const std::optional<int32_t> pass_year =
        year.known ? std::optional<int32_t>(year.year) : std::nullopt;
    corrections = find_corrections(db, vin, wmi, pass_year, matched_keys);
    for (const uint32_t code : corrections.codes) codes.add(code);
  }

  // Body-class warnings and the model year.
  if (glider) codes.add(9);
  if (off_road) codes.add(10);
  if (!year.known) codes.add(11);

  const CheckDigitExceptionRow* exception_row = db.check_digit_exception(vin);
  const bool check_digit_exception = exception_row != nullptr && exception_row->active != 0;

  // Position rules: from which position on characters must be digits, and the
  // check digit's vehicle class.
  size_t digits_from;
  uint8_t check_class;
  if (vin.size() >= 3 && vin[2] == '9') {
    digits_from = 15;
    check_class = CHECK_CLASS_OTHER;
  } else {
    const WmiRow* row = first_wmi_row(db, wmi);
    const bool car_like = row != nullptr && is_car_like(*row);
    digits_from = car_like ? 13 : 14;
    check_class = car_like ? CHECK_CLASS_CAR_LIKE : CHECK_CLASS_OTHER;
  }

  // Invalid characters, marked with "!" in the suggested VIN.
  std::string invalid_chars_text;
  std::u32string marked;
  bool marked_built = false;
  for (size_t p = 1; p <= vin.size(); ++p) {
    if (p == 9 && (off_road || check_digit_exception)) continue;
    const char ch = vin[p - 1];
    if (!invalid_at(p, ch, digits_from)) continue;
    if (!marked_built) {
      marked = code_points(corrections.suggested_vin);
      marked_built = true;
    }
    if (marked.empty()) marked = code_points(vin);
    invalid_chars_text += ", ";
    invalid_chars_text += std::to_string(p);
    invalid_chars_text += ':';
    append_utf8(invalid_chars_text, static_cast<unsigned char>(ch));
    if (marked.size() >= p) {
      marked[p - 1] = U'!';
    } else {
      marked.push_back(U'!');
    }
  }
  std::string suggested_vin = marked_built ? utf8_of(marked) : corrections.suggested_vin;
  if (!invalid_chars_text.empty()) codes.add(400);
  if (year_mismatch) codes.add(12);

  // Check digit.
  bool check_digit_valid = false;
  if (vin.size() < 17) {
    codes.add(6);
  } else {
    const int32_t expected = check_digit(vin.data(), vin.size(), static_cast<uint8_t>(vin[2]),
                                         check_class);
    if (expected != CHECK_DIGIT_NONE) {
      check_digit_valid = static_cast<unsigned char>(vin[8]) == expected;
      if (!check_digit_valid && !check_digit_exception) codes.add(1);
    }
  }

  // A clean decode: nothing but the warnings 9, 10, 12 and at most 14.
  size_t findings = 0;
  bool only_14 = true;
  for (const uint32_t code : codes.codes()) {
    if (code == 9 || code == 10 || code == 12) continue;
    ++findings;
    only_14 = only_14 && code == 14;
  }
  if (findings == 0 || (findings == 1 && only_14)) codes.add(0);
  if (codes.has(0) && !has_model) codes.add(14);

  // Additional Error Text, stage by stage.
  std::optional<std::string> additional;
  auto prior = [&]() -> std::string_view {
    return additional ? std::string_view(*additional) : std::string_view();
  };
  if (codes.has(4)) additional = std::string(POSSIBLE_VALUES_NOTE_SINGLE);
  if (codes.has(5)) additional = std::string(POSSIBLE_VALUES_NOTE_MULTI);
  if (codes.has(14)) {
    if (corrections.unused_positions) {
      additional = format_stage(prior(), UNUSED_POSITIONS_STAGE, *corrections.unused_positions,
                                STAGE_END);
    } else {
      additional.reset();
    }
  }
  if (codes.has(400)) {
    additional = format_stage(prior(), INVALID_CHARACTERS_STAGE,
                              std::string_view(invalid_chars_text).substr(2), STAGE_END);
  }
  const bool incomplete = incomplete_vehicle || incomplete_body_class;
  if (incomplete) additional = format_stage(prior(), INCOMPLETE_VEHICLE_STAGE);
  if (!year_certain) additional = format_stage(prior(), UNCERTAIN_MODEL_YEAR_STAGE);

  // Error Code and Error Text.
  std::string error_code_text;
  std::string error_text;
  constexpr std::optional<uint16_t> errorcode_table = lookup_table_number("errorcode");
  bool first = true;
  for (const uint32_t code : codes.codes()) {
    if (!error_code_text.empty()) error_code_text += ',';
    error_code_text += std::to_string(code);
    if (!errorcode_table) continue;
    const auto name = lookup_value_name_indexed(db, *errorcode_table, static_cast<int32_t>(code));
    if (!name) continue;
    if (!first) error_text += "; ";
    first = false;
    error_text += trim_white_space(*name);
    if (code == 1 && off_road) error_text += OFF_ROAD_CHECK_DIGIT_NOTE;
    if (code == 0 && check_digit_exception) error_text += CHECK_DIGIT_EXCEPTION_NOTE;
  }
  error_text.resize(cut_to_limit(error_text).size());

  push_correction_element(elements, ELEMENT_SUGGESTED_VIN, suggested_vin);
  push_correction_element(elements, ELEMENT_ERROR_CODE, error_code_text);
  push_correction_element(elements, ELEMENT_POSSIBLE_VALUES, corrections.possible_values);
  push_correction_element(elements, ELEMENT_ADDITIONAL_ERROR_TEXT,
                          additional ? std::string_view(*additional) : std::string_view());
  push_correction_element(elements, ELEMENT_ERROR_TEXT, error_text);
  push_correction_element(elements, ELEMENT_VEHICLE_DESCRIPTOR, descriptor);

  PassResult result;
  result.elements = std::move(elements);
  result.error_codes.assign(codes.codes().begin(), codes.codes().end());
  result.suggested_vin = std::move(suggested_vin);
  if (year.known) result.model_year = year.year;
  result.kind = kind;
  result.check_digit_valid = check_digit_valid;
  return result;
}

}  // namespace kestrano
