// The attributes shape of a decode (FlatResult): one value per variable, a
// list for the multi-valued elements.
#pragma once

#include <vector>

#include "decode/output_values.h"
#include "record/decode_result.h"

namespace kestrano {

// The attributes shape: one value per variable (a list for the multi-valued
// elements), first value wins otherwise.
FlatResult flatten_result(DecodeResult&& result);

// The attributes shape of a decode's header fields (`elements` not read) and
// its output values, which are moved out.
FlatResult flatten_values(DecodeResult&& header, std::vector<OutputValue>&& values);

}  // namespace kestrano
