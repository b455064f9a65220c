// The two result shapes of a decode handed to callers: DecodeResult with its
// DecodedElements, and the attributes shape FlatResult.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/text.h"

namespace kestrano {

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
