/*
 * Checks the exact compact JSON of both result shapes and of the error_codes member, including how
 * texts are escaped: quotes, backslashes and control bytes are escaped, while '/' and bytes from
 * 0x7f up are written unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json_escape.h"
#include "decode/flatten.h"
#include "decode/json_writer.h"

namespace kestrano {
namespace {

// A result with one element whose texts need escaping; model_year, pattern_id and vin_schema_id
// stay unset, so they print as null.
DecodeResult sample() {
  DecodeResult r;
  r.vin = "1HG\"\\";
  r.wmi = "1HG";
  r.descriptor = "1HG********";
  r.error_codes = {1, 400};
  r.corrected_vin = "1HG!";
  DecodedElement& e = r.elements.emplace_back();
  e.group_name = "";
  e.variable = "Make";
  e.value = Text::copy_of(
      "a\"b\\c\td\x1b"
      "e/\x7f\xC3\xA9&");
  e.element_id = 26;
  e.attribute_id = Text::copy_of("-5");
  e.code = "Make";
  e.data_type = "lookup";
  e.decode = "WMI, Pattern";
  e.source = Text::borrowed("Make");
  e.keys = Text::copy_of("1HG");
  // Negative times and ids are written as plain signed integers.
  e.created_on = -1000000;
  e.wmi_id = -3;
  return r;
}

TEST(JsonWriter, FullShape) {
  EXPECT_EQ(write_decode_result_json(sample()),
            "{\"vin\":\"1HG\\\"\\\\\",\"wmi\":\"1HG\",\"descriptor\":\"1HG********\","
            "\"model_year\":null,\"error_codes\":[1,400],\"check_digit_valid\":false,"
            "\"corrected_vin\":\"1HG!\",\"elements\":[{\"group_name\":\"\",\"variable\":\"Make\","
            "\"value\":\"a\\\"b\\\\c\\td\\u001be/\x7f\xC3\xA9&\",\"element_id\":26,"
            "\"attribute_id\":\"-5\",\"code\":\"Make\",\"data_type\":\"lookup\","
            "\"decode\":\"WMI, Pattern\",\"source\":\"Make\",\"pattern_id\":null,"
            "\"vin_schema_id\":null,\"keys\":\"1HG\",\"created_on\":-1000000,\"wmi_id\":-3,"
            "\"to_be_qced\":false}]}");
  // A default result prints empty strings and an empty elements array; setting model_year and
  // check_digit_valid shows their non-null forms.
  DecodeResult empty;
  empty.model_year = 2003;
  empty.check_digit_valid = true;
  EXPECT_EQ(write_decode_result_json(empty),
            "{\"vin\":\"\",\"wmi\":\"\",\"descriptor\":\"\",\"model_year\":2003,\"error_codes\":[],"
            "\"check_digit_valid\":true,\"corrected_vin\":\"\",\"elements\":[]}");
}

TEST(JsonWriter, AttributesShape) {
  // Make comes out as a single string while the added one-item list still prints as an array:
  // write_flat_result_json chooses by the variant alternative, not by the element.
  FlatResult flat = flatten_result(sample());
  FlatAttribute& note = flat.attributes.emplace_back();
  note.variable = "Note";
  note.value = std::vector<Text>{Text::copy_of("only \n one")};
  EXPECT_EQ(write_flat_result_json(flat),
            "{\"vin\":\"1HG\\\"\\\\\",\"wmi\":\"1HG\",\"descriptor\":\"1HG********\","
            "\"model_year\":null,\"error_codes\":[1,400],\"check_digit_valid\":false,"
            "\"corrected_vin\":\"1HG!\",\"attributes\":{\"Make\":\"a\\\"b\\\\c\\td\\u001be/"
            "\x7f\xC3\xA9&\","
            "\"Note\":[\"only \\n one\"]}}");
  EXPECT_EQ(write_flat_result_json(FlatResult{}),
            "{\"vin\":\"\",\"wmi\":\"\",\"descriptor\":\"\",\"model_year\":null,\"error_codes\":[],"
            "\"check_digit_valid\":false,\"corrected_vin\":\"\",\"attributes\":{}}");
}

TEST(JsonWriter, ErrorCodesMember) {
  std::string out;
  // With after_member false the leading comma is dropped; appending twice shows that nothing else
  // is added between calls.
  write_error_codes_json(out, {0}, false);
  write_error_codes_json(out, {6, 7, 11}, true);
  EXPECT_EQ(out, "\"error_codes\":[0],\"error_codes\":[6,7,11]");
}

// Each of 24 positions gets each of five bytes that need escaping; the expected text comes from
// append_json_string itself.
TEST(JsonWriter, EveryControlByteIsEscaped) {
  // Texts long enough for the word-at-a-time scan, a control byte in each
  // place of a word.
  for (size_t at = 0; at < 24; ++at) {
    for (const char c : {'\x01', '\x1f', '"', '\\', '\n'}) {
      DecodeResult r;
      r.vin = std::string(24, 'A');
      r.vin[at] = c;
      std::string escaped;
      append_json_string(escaped, r.vin);
      ASSERT_NE(escaped.find('\\'), std::string::npos);
      // Offset 7 skips the seven bytes of {"vin": so the slice is exactly the escaped vin string.
      EXPECT_EQ(write_decode_result_json(r).substr(7, escaped.size()), escaped)
          << at << " " << int(c);
    }
  }
}

}  // namespace
}  // namespace kestrano
