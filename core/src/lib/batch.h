// The parallel batch drivers: decode a list of VINs on the worker pool and
// return one result per VIN, in input order (a DecodeResult, a FlatResult, or
// the JSON text of either). VINs are decoded in the order of their first
// eight bytes, so that VINs of one WMI and descriptor start run in succession.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "decode/types.h"

namespace kestrano {

// One batch, built by the caller and only read by the driver and its workers.
struct BatchDecodeJob {
  std::span<const std::string> vins;  // exactly as the caller gave them
  const Db& db;
  int64_t now_micros;
  int32_t current_year;
  // The caller's years, one entry per VIN when present; an empty entry, or a
  // VIN beyond the end of the list, decodes without a year.
  std::optional<std::span<const std::optional<int32_t>>> years;
};

// The first 8 bytes of `vin` (zero-padded when shorter) as a big-endian
// number: comparing keys compares those bytes.
uint64_t vin_prefix_key(std::string_view vin);

// The drivers. Each returns exactly job.vins.size() entries, entry k for
// vins[k]. They run their parallel steps on the pool of the calling worker,
// or on worker_pool() when called from any other thread. A batch of 2^32
// VINs or more is refused with a Panic (indices are 32-bit).
std::vector<DecodeResult> batch_decode_full(const BatchDecodeJob& job);
std::vector<FlatResult> batch_decode_flat(const BatchDecodeJob& job);
std::vector<std::string> batch_decode_json_full(const BatchDecodeJob& job);
std::vector<std::string> batch_decode_json_flat(const BatchDecodeJob& job);

}  // namespace kestrano
