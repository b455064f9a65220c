// Compact JSON of the two result shapes, members in dict order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/output_values.h"
#include "record/decode_result.h"

namespace kestrano {

// Compact JSON of the two shapes, members in dict order.
std::string write_decode_result_json(const DecodeResult& result);
std::string write_flat_result_json(const FlatResult& result);
// The attributes shape's JSON of a decode's header fields (`elements` not
// read) and its output values.
std::string write_flat_json(const DecodeResult& header, std::vector<OutputValue> values);

// The "error_codes" member: a "," when a member came before, the name, ":"
// and the array.
void write_error_codes_json(std::string& out, const std::vector<uint32_t>& codes,
                            bool after_member);

}  // namespace kestrano
