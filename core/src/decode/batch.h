// The parallel batch drivers: decode a list of VINs on the worker pool and
// return one result per VIN, in input order (a DecodeResult, a FlatResult, or
// the JSON text of either). VINs are decoded in the order of their first
// eight bytes, so that VINs of one WMI and descriptor start run in succession.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_arena.h"
#include "db/db.h"
#include "record/decode_result.h"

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

// The JSON texts of a batch: entry k is the text for vins[k]. The bytes are
// packed in an arena, so that dropping a large batch returns its memory to
// the system at once.
struct JsonTexts {
  std::vector<std::string_view> texts;
  TextArena storage;
};

// The JSON array of a batch's texts: "[", the texts separated by ",", "]".
// Written in parallel (on the same pool as the drivers) into one allocation
// of (sum of the text lengths + one byte per text + 2) bytes; the texts are
// dropped once copied.
struct JoinedJson {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};
JoinedJson join_json_array(JsonTexts&& texts);

// The drivers. Each returns exactly job.vins.size() entries, entry k for
// vins[k]. They run their parallel steps on the pool of the calling worker,
// or on worker_pool() when called from any other thread. A batch of 2^32
// VINs or more is refused with a Panic (indices are 32-bit).
std::vector<DecodeResult> batch_decode_full(const BatchDecodeJob& job);
std::vector<FlatResult> batch_decode_flat(const BatchDecodeJob& job);
JsonTexts batch_decode_json_full(const BatchDecodeJob& job);
JsonTexts batch_decode_json_flat(const BatchDecodeJob& job);

}  // namespace kestrano
