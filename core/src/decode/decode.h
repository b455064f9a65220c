// Decoding one VIN: up to three model-year passes, scored, the best kept and
// turned into a DecodeResult; its attributes shape; and the JSON writers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "decode/output_values.h"
#include "record/decode_result.h"
#include "record/element_ids.h"
#include "record/pass_element.h"

namespace kestrano {

// Decodes one VIN against a clock pair. Never fails.
DecodeResult decode_vin(const Db& db, std::string_view vin, int64_t now_micros,
                        int32_t current_year, std::optional<int32_t> caller_year);

// The single-VIN entry: refuses the placeholder archive, reads the clock once
// and decodes against EMBEDDED_DB.
DecodeResult decode_with_clock(std::string_view vin, std::optional<int32_t> caller_year);

// The decode up to the choice of pass: every field of `result` but
// `elements` filled, and the kept pass's elements returned for output.
std::vector<PassElement> decode_kept_pass(const Db& db, std::string_view vin, int64_t now_micros,
                                          int32_t current_year,
                                          std::optional<int32_t> caller_year,
                                          DecodeResult& result);

// The attributes shape: one value per variable (a list for the multi-valued
// elements), first value wins otherwise.
FlatResult flatten_result(DecodeResult&& result);

// The attributes shape of a decode's header fields (`elements` not read) and
// its output values, which are moved out.
FlatResult flatten_values(DecodeResult&& header, std::vector<OutputValue>&& values);

// flatten_result(decode_vin(...)), built straight from the kept pass without
// the DecodedElements; and its single-VIN entry, as decode_with_clock.
FlatResult decode_flat(const Db& db, std::string_view vin, int64_t now_micros,
                       int32_t current_year, std::optional<int32_t> caller_year);
FlatResult decode_flat_with_clock(std::string_view vin, std::optional<int32_t> caller_year);

// write_flat_result_json(flatten_result(decode_vin(...))), written straight
// from the kept pass without the intermediate records; and its single-VIN
// entry, as decode_with_clock.
std::string decode_flat_json(const Db& db, std::string_view vin, int64_t now_micros,
                             int32_t current_year, std::optional<int32_t> caller_year);
std::string decode_flat_json_with_clock(std::string_view vin, std::optional<int32_t> caller_year);

// Compact JSON of the two shapes, members in dict order.
std::string write_decode_result_json(const DecodeResult& result);
std::string write_flat_result_json(const FlatResult& result);
// The attributes shape's JSON of a decode's header fields (`elements` not
// read) and its output values.
std::string write_flat_json(const DecodeResult& header, std::vector<OutputValue> values);

// The "error_codes" member: a "," when a member came before, the name, ":"
// and the array.
void write_error_codes_json(std::string& out, const std::vector<uint32_t>& codes, bool after_member);

}  // namespace kestrano
