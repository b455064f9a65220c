// Decoding one VIN: up to three model-year passes, scored, the best kept and
// turned into a DecodeResult; and the entries that go from the kept pass
// straight to the attributes shape or its JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "record/decode_result.h"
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
                                          int32_t current_year, std::optional<int32_t> caller_year,
                                          DecodeResult& result);

// flatten_result(decode_vin(...)), built straight from the kept pass without
// the DecodedElements; and its single-VIN entry, as decode_with_clock.
FlatResult decode_flat(const Db& db, std::string_view vin, int64_t now_micros, int32_t current_year,
                       std::optional<int32_t> caller_year);
FlatResult decode_flat_with_clock(std::string_view vin, std::optional<int32_t> caller_year);

// write_flat_result_json(flatten_result(decode_vin(...))), written straight
// from the kept pass without the intermediate records; and its single-VIN
// entry, as decode_with_clock.
std::string decode_flat_json(const Db& db, std::string_view vin, int64_t now_micros,
                             int32_t current_year, std::optional<int32_t> caller_year);
std::string decode_flat_json_with_clock(std::string_view vin, std::optional<int32_t> caller_year);

}  // namespace kestrano
