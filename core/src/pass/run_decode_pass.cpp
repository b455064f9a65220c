// One decode pass and its verdict (see run_decode_pass.h).
#include "pass/run_decode_pass.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corrections/corrections.h"
#include "pass/verdict.h"
#include "record/element_ids.h"

namespace kestrano {

// Runs the pass core first. Its elements feed the scan, and the scan's findings choose the data
// codes and corrections. The position rules, the check digit and the clean-decode code follow,
// then the texts. The six correction elements are appended after the core's elements last, and the
// whole vector is moved into the result.
PassResult run_decode_pass(const Db& db, const PassInput& input, SchemaMatchCache& cache) {
  const std::string_view vin = input.vin;
  PassCoreResult core = decode_pass_core(db, input.wmi, input.vin_key, input.year.known,
                                         input.year.year, input.model_year_keys, input.now_micros,
                                         cache);
  std::vector<PassElement>& elements = core.elements;
  CodeSet codes;

  // Reused from pass to pass on the thread (only this call fills it).
  thread_local std::vector<std::string_view> matched_keys;
  // Cleared on every call, so keys from a previous pass on this thread never reach
  // find_corrections.
  matched_keys.clear();
  const ElementScan scan = scan_elements(elements, matched_keys);

  // WMI, data and corrections.
  CorrectionsResult corrections;
  // Exactly one branch runs: an unknown WMI gives WmiNotRegistered; a found WMI with no pattern-id
  // element gives NoDetailedData. Corrections are searched only in the last branch, so otherwise
  // they keep their defaults: no suggested VIN and no unused positions.
  if (!core.wmi_found) {
    codes.add(ErrorCode::WmiNotRegistered);
  } else if (!scan.any_pattern_id) {
    codes.add(ErrorCode::NoDetailedData);
  } else {
    const std::optional<int32_t> pass_year =
        input.year.known ? std::optional<int32_t>(input.year.year) : std::nullopt;
    corrections = find_corrections(db, vin, input.wmi, pass_year, matched_keys);
    for (const ErrorCode code : corrections.codes) codes.add(code);
  }

  // Body-class warnings and the model year.
  if (scan.glider) codes.add(ErrorCode::Glider);
  if (scan.off_road) codes.add(ErrorCode::OffRoad);
  if (!input.year.known) codes.add(ErrorCode::IncorrectModelYear);

  const CheckDigitExceptionRow* exception_row = db.check_digit_exception(vin);
  // A check-digit exception counts only when its row exists and is active.
  const bool check_digit_exception = exception_row != nullptr && exception_row->active != 0;

  // Invalid characters under the position rules, marked with "!" in the
  // suggested VIN.
  const PositionRules rules = position_rules(db, vin, input.wmi);
  // An off-road body class or an active exception is passed as one flag. The corrections'
  // suggested VIN is the base text, and it is empty when corrections were not searched.
  InvalidCharacters invalid = find_invalid_characters(vin, rules,
                                                      scan.off_road || check_digit_exception,
                                                      corrections.suggested_vin);
  if (!invalid.text.empty()) codes.add(ErrorCode::InvalidCharacters);
  if (input.year_mismatch) codes.add(ErrorCode::ModelYearMismatch);

  // Uses the check class from the position rules, which the position tests show as the car-like
  // class for car-like WMIs and the other class otherwise. It receives the codes gathered so far.
  const bool check_digit_valid =
      check_check_digit(vin, rules.check_class, check_digit_exception, codes);
  // Placed after every other code is added, together with whether a Model element was found.
  add_clean_decode(codes, scan.has_model);

  // The texts.
  AdditionalTextFacts facts;
  facts.unused_positions = corrections.unused_positions;
  facts.invalid_characters = invalid.text;
  facts.incomplete = scan.incomplete_vehicle || scan.incomplete_body_class;
  facts.year_certain = input.year_certain;
  const std::optional<std::string> additional = additional_error_text(codes, facts);
  const ErrorTexts texts = error_texts(db, codes, scan.off_road, check_digit_exception);

  // Fixed append order: Suggested VIN, Error Code, Possible Values, Additional Error Text, Error
  // Text, Vehicle Descriptor. A missing additional text is passed as an empty view.
  push_correction_element(elements, ELEMENT_SUGGESTED_VIN, invalid.suggested_vin);
  push_correction_element(elements, ELEMENT_ERROR_CODE, texts.error_code);
  push_correction_element(elements, ELEMENT_POSSIBLE_VALUES, corrections.possible_values);
  push_correction_element(elements, ELEMENT_ADDITIONAL_ERROR_TEXT,
                          additional ? std::string_view(*additional) : std::string_view());
  push_correction_element(elements, ELEMENT_ERROR_TEXT, texts.error_text);
  push_correction_element(elements, ELEMENT_VEHICLE_DESCRIPTOR, input.descriptor);

  PassResult result;
  result.elements = std::move(elements);
  result.error_codes.reserve(codes.codes().size());
  // Codes are stored as their numbers, in the order the CodeSet yields them.
  for (const ErrorCode code : codes.codes()) result.error_codes.push_back(code_number(code));
  result.suggested_vin = std::move(invalid.suggested_vin);
  // Left at its default when the pass's year is unknown.
  if (input.year.known) result.model_year = input.year.year;
  result.kind = input.kind;
  result.check_digit_valid = check_digit_valid;
  return result;
}

}  // namespace kestrano
