// The records of a decode: the elements a pass gathers (PassElement), what a
// pass returns (PassCoreResult, PassResult), and the two result shapes handed
// to callers (DecodeResult with DecodedElements, FlatResult).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/archive.h"
#include "decode/text.h"

namespace kestrano {

// Element ids with a fixed role in the decoder.
inline constexpr uint32_t ELEMENT_BODY_CLASS = 5;
inline constexpr uint32_t ELEMENT_ENGINE_MODEL = 18;
inline constexpr uint32_t ELEMENT_MAKE = 26;
inline constexpr uint32_t ELEMENT_MANUFACTURER_NAME = 27;
inline constexpr uint32_t ELEMENT_MODEL = 28;
inline constexpr uint32_t ELEMENT_MODEL_YEAR = 29;
inline constexpr uint32_t ELEMENT_VEHICLE_TYPE = 39;
inline constexpr uint32_t ELEMENT_SUGGESTED_VIN = 142;
inline constexpr uint32_t ELEMENT_ERROR_CODE = 143;
inline constexpr uint32_t ELEMENT_POSSIBLE_VALUES = 144;
inline constexpr uint32_t ELEMENT_ADDITIONAL_ERROR_TEXT = 156;
inline constexpr uint32_t ELEMENT_MANUFACTURER_ID = 157;
inline constexpr uint32_t ELEMENT_ERROR_TEXT = 191;
inline constexpr uint32_t ELEMENT_VEHICLE_DESCRIPTOR = 196;

// The value a later step resolves through a lookup table.
inline constexpr std::string_view LOOKUP_SENTINEL = "XXX";
// The year the decoder reads for an open-ended WmiSchemaRow.
inline constexpr int32_t DECODE_OPEN_YEAR_TO = 2999;
// Keys text of the ModelYear element when no caller year was decoded with.
inline constexpr std::string_view MODEL_YEAR_KEYS = "***X*|Y";

// Element source texts.
namespace source {
inline constexpr std::string_view PATTERN = "Pattern";
inline constexpr std::string_view ENGINE_MODEL_PATTERN = "EngineModelPattern";
inline constexpr std::string_view VEH_TYPE = "VehType";
inline constexpr std::string_view MANU_NAME = "Manu. Name";
inline constexpr std::string_view MANU_ID = "Manu. Id";
inline constexpr std::string_view MODEL_YEAR = "ModelYear";
inline constexpr std::string_view FORMULA_PATTERN = "Formula Pattern";
inline constexpr std::string_view MAKE = "Make";
inline constexpr std::string_view PATTERN_MODEL = "pattern - model";
inline constexpr std::string_view VEHICLE_SPECS = "Vehicle Specs";
inline constexpr std::string_view DEFAULT = "Default";
inline constexpr std::string_view CORRECTIONS = "Corrections";
}  // namespace source

// One element value found by a pass, with its provenance. (The empty
// constructor body keeps value-initialisation, as in emplace_back(), from
// zero-filling the record before the member initialisers run.)
struct PassElement {
  PassElement() noexcept {}

  Text keys;
  Text attribute_id;
  Text value;
  Text source;
  int64_t created_on = NULL_TIME;
  int32_t pattern_id = NULL_I32;
  int32_t vin_schema_id = NULL_I32;
  int32_t wmi_id = NULL_I32;
  uint32_t element_id = 0;
  int32_t priority = 0;
  bool to_be_qced = false;
};

struct PassCoreResult {
  std::vector<PassElement> elements;
  bool wmi_found = false;
};

enum class PassKind : int32_t { CallerYear = 2, DecodedYear = 3, AlternateYear = 4 };

struct PassResult {
  std::vector<PassElement> elements;
  std::vector<uint32_t> error_codes;  // ascending, no repeats
  std::string suggested_vin;
  std::optional<int32_t> model_year;
  PassKind kind = PassKind::DecodedYear;
  bool check_digit_valid = false;
};

struct DecodedElement {
  DecodedElement() noexcept {}
  // Every field at once (texts moved in, none default-made first).
  DecodedElement(std::string_view group_name, std::string_view variable, Text&& value,
                 int32_t element_id, Text&& attribute_id, std::string_view code,
                 std::string_view data_type, std::string_view decode, Text&& source,
                 std::optional<int32_t> pattern_id, std::optional<int32_t> vin_schema_id,
                 Text&& keys, std::optional<int64_t> created_on, std::optional<int32_t> wmi_id,
                 bool to_be_qced) noexcept
      : group_name(group_name),
        variable(variable),
        value(std::move(value)),
        element_id(element_id),
        attribute_id(std::move(attribute_id)),
        code(code),
        data_type(data_type),
        decode(decode),
        source(std::move(source)),
        pattern_id(pattern_id),
        vin_schema_id(vin_schema_id),
        keys(std::move(keys)),
        created_on(created_on),
        wmi_id(wmi_id),
        to_be_qced(to_be_qced) {}

  std::string_view group_name;  // archive texts
  std::string_view variable;
  Text value;
  int32_t element_id = 0;
  Text attribute_id;
  std::string_view code;
  std::string_view data_type;
  std::string_view decode;
  Text source;
  std::optional<int32_t> pattern_id;
  std::optional<int32_t> vin_schema_id;
  Text keys;
  std::optional<int64_t> created_on;
  std::optional<int32_t> wmi_id;
  bool to_be_qced = false;
};

struct DecodeResult {
  std::string vin;
  std::string wmi;
  std::string descriptor;
  std::optional<int32_t> model_year;
  std::vector<uint32_t> error_codes;
  bool check_digit_valid = false;
  std::string corrected_vin;
  std::vector<DecodedElement> elements;
};

// One text, or a list of texts for the multi-valued elements.
using FlatValue = std::variant<Text, std::vector<Text>>;

struct FlatAttribute {
  std::string_view variable;  // archive text
  FlatValue value;
};

struct FlatResult {
  std::string vin;
  std::string wmi;
  std::string descriptor;
  std::optional<int32_t> model_year;
  std::vector<uint32_t> error_codes;
  bool check_digit_valid = false;
  std::string corrected_vin;
  std::vector<FlatAttribute> attributes;
};

}  // namespace kestrano
