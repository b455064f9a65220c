// The verdict of a decode pass on its VIN, step by step: what the verdict
// reads of the pass's elements, the position rules, the invalid characters,
// the check digit, the codes of a clean decode, and the texts (Error Code,
// Error Text, Additional Error Text). run_decode_pass runs the steps in order
// and writes their texts into the "Corrections" elements.
//
// Every step is a pure function of its arguments and the archive: no state,
// no failure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "record/error_code.h"
#include "record/pass_element.h"
#include "vin/vin.h"

namespace kestrano {

// The error codes of one pass: ascending, without repeats, held in place in
// room for 24 codes (more than the fifteen there are).
class CodeSet {
 public:
  void add(ErrorCode code);
  bool has(ErrorCode code) const;
  std::span<const ErrorCode> codes() const { return {codes_.data(), size_}; }

 private:
  std::array<ErrorCode, 24> codes_{};
  size_t size_ = 0;
};

// What the verdict reads of the pass's elements, in one walk.
struct ElementScan {
  bool any_pattern_id = false;         // some element carries a pattern id
  bool glider = false;                 // a Body Class of a glider
  bool off_road = false;               // a Body Class of an off-road vehicle
  bool incomplete_body_class = false;  // a Body Class of an incomplete vehicle
  bool incomplete_vehicle = false;     // the first Vehicle Type is "Incomplete Vehicle"
  bool has_model = false;              // some element is a Model
};

// Scans the elements; appends to `matched_keys` the keys of the elements of a
// pattern source (whose source text contains "pattern" in any letter case)
// with non-empty keys, in element order, for the corrections.
ElementScan scan_elements(std::span<const PassElement> elements,
                          std::vector<std::string_view>& matched_keys);

// From which 1-based position on the VIN's characters must be digits, and
// the check digit's vehicle class.
struct PositionRules {
  size_t digits_from = 14;
  uint8_t check_class = CHECK_CLASS_OTHER;
};

// Third character "9": digits from 15; otherwise the first WMI row of the
// code (published or not) decides: car-like gives 13 and the car-like class,
// anything else (no row too) 14.
PositionRules position_rules(const Db& db, std::string_view vin, std::string_view wmi);

struct InvalidCharacters {
  // ", {position}:{character}" for each invalid position, ascending.
  std::string text;
  // The suggested VIN: the corrections' suggestion (else the VIN) with "!" at
  // every invalid position; the corrections' suggestion unchanged when no
  // character is invalid.
  std::string suggested_vin;
};

// The characters not allowed at their position under `rules` (position 9 is
// not looked at when `skip_check_digit` holds).
InvalidCharacters find_invalid_characters(std::string_view vin, PositionRules rules,
                                          bool skip_check_digit,
                                          std::string_view corrections_suggested_vin);

// Whether the check digit is right: false for a VIN of other than 17
// characters. Adds IncompleteVin to a VIN shorter than 17, and CheckDigit to
// a wrong check digit unless the VIN has a check-digit exception.
bool check_check_digit(std::string_view vin, uint8_t check_class, bool check_digit_exception,
                       CodeSet& codes);

// Adds Clean when the codes, leaving out the warnings Glider, OffRoad and
// ModelYearMismatch, are none or only UnusedPositions; then UnusedPositions
// to a clean decode without a Model.
void add_clean_decode(CodeSet& codes, bool has_model);

// What the Additional Error Text is made of besides the codes.
struct AdditionalTextFacts {
  std::optional<std::string_view> unused_positions;  // the corrections'
  std::string_view invalid_characters;               // InvalidCharacters::text
  bool incomplete = false;                           // incomplete vehicle type or body class
  bool year_certain = true;
};

// The Additional Error Text, stage by stage; absent when no stage applies.
std::optional<std::string> additional_error_text(const CodeSet& codes,
                                                 const AdditionalTextFacts& facts);

// The Error Code text ("1,400") and the Error Text (the codes' texts from the
// "errorcode" table, with the off-road and check-digit-exception notes).
struct ErrorTexts {
  std::string error_code;
  std::string error_text;
};
ErrorTexts error_texts(const Db& db, const CodeSet& codes, bool off_road,
                       bool check_digit_exception);

}  // namespace kestrano
