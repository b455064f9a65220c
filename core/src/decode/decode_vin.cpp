// Decoding one VIN: the model-year passes, their scores, the choice, and the
// DecodeResult built from the best pass (see decode_vin.h).
#include "decode/decode_vin.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/panic.h"
#include "decode/flatten.h"
#include "decode/json_writer.h"
#include "decode/output_values.h"
#include "index/thread_indexes.h"
#include "pass/model_year.h"
#include "pass/pass_score.h"
#include "pass/run_decode_pass.h"
#include "record/error_code.h"
#include "vin/vin.h"

namespace kestrano {
namespace {

// Maps the NULL_I32 sentinel to an empty optional, so an id a pass element never got comes out as
// null in the DecodedElement; every other value, 0 included, is kept as it is.
std::optional<int32_t> optional_id(int32_t id) {
  return id == NULL_I32 ? std::nullopt : std::optional<int32_t>(id);
}

// The output elements of the kept pass, each built once in its place.
std::vector<DecodedElement> output_elements(const Db& db, std::vector<PassElement>& pass) {
  // Each OutputValue points back into `pass` through `element` and at its element info through
  // `info`, so `pass` must stay alive and unmoved while this loop runs.
  std::vector<OutputValue> values = output_values(db, pass);
  std::vector<DecodedElement> out;
  out.reserve(values.size());
  for (OutputValue& v : values) {
    // The attribute id, source and keys are moved out of `e`, so the kept pass is spent once this
    // loop ends; this is why `pass` is taken by non-const reference.
    PassElement& e = *v.element;
    const ElementInfo& info = *v.info;
    out.emplace_back(info.group_name, info.name, std::move(v.value),
                     static_cast<int32_t>(e.element_id), std::move(e.attribute_id), info.code,
                     info.data_type, info.decode, std::move(e.source), optional_id(e.pattern_id),
                     optional_id(e.vin_schema_id), std::move(e.keys),
                     e.created_on == NULL_TIME ? std::nullopt
                                               : std::optional<int64_t>(e.created_on),
                     optional_id(e.wmi_id), e.to_be_qced);
  }
  return out;
}

}  // namespace

// Normalizes the VIN and reads its model year once, then runs up to three passes that share one
// PassInput and one SchemaMatchCache: a caller-year pass, a decoded-year pass and an
// alternate-year pass, in that order. Each pass is scored, and only the best one fills the header
// fields and gives back its elements.
std::vector<PassElement> decode_kept_pass(const Db& db, std::string_view input, int64_t now_micros,
                                          int32_t current_year, std::optional<int32_t> caller_year,
                                          DecodeResult& result) {
  result.vin = normalize_vin(input);
  result.wmi = wmi_of(result.vin);
  result.descriptor = descriptor_of(result.vin);
  const std::string vin_key = vin_key_of(result.vin);
  const ModelYearReading reading = read_model_year(db, result.vin, result.wmi, current_year);

  SchemaMatchCache cache;
  // Declared at function scope, outside the branch below, so the keys text lives through every
  // pass that is given it.
  std::string caller_year_keys;
  // What every pass decodes; each pass sets its kind, year and year flags.
  PassInput pass{.vin = result.vin,
                 .wmi = result.wmi,
                 .vin_key = vin_key,
                 .descriptor = result.descriptor,
                 .now_micros = now_micros};

  std::vector<PassResult> passes;
  passes.reserve(3);
  // Only the kind and the year change between passes; the year flags and the ModelYear keys carry
  // over from one pass to the next. An absent year becomes PassYear{false, 0}.
  auto run = [&](PassKind kind, std::optional<int32_t> year) {
    pass.kind = kind;
    pass.year = PassYear{year.has_value(), year.value_or(0)};
    passes.push_back(run_decode_pass(db, pass, cache));
  };

  bool caller_pass = false;
  // The caller year is widened to int64 so `current_year + 2` cannot overflow. With current_year
  // 2026, 1980 through 2028 get their own pass and 1979 or 2029 do not. A year equal to the
  // decoded or the alternate year also gets no pass of its own, because that pass runs anyway.
  if (caller_year && *caller_year >= 1980 && int64_t{*caller_year} <= int64_t{current_year} + 2 &&
      reading.decoded_year != caller_year && reading.alternate_year != caller_year) {
    // The caller's year is the ModelYear keys of this and every later pass.
    caller_year_keys = std::to_string(*caller_year);
    pass.model_year_keys = caller_year_keys;
    pass.year_certain = true;
    pass.year_mismatch = true;
    run(PassKind::CallerYear, caller_year);
    caller_pass = true;
  }
  // passes.front() is the caller pass here. The decoded passes still run after it only when the
  // VIN has a decoded year and that caller pass reported NoDetailedData. binary_search assumes
  // error_codes is sorted ascending.
  const bool decoded_pass =
      !caller_pass ||
      (reading.decoded_year.has_value() &&
       std::binary_search(passes.front().error_codes.begin(), passes.front().error_codes.end(),
                          code_number(ErrorCode::NoDetailedData)));
  if (decoded_pass) {
    pass.year_certain = reading.year_certain;
    // This is false when there is no caller year or no decoded year. It is true for a caller year
    // outside the range above, which is compared here without having had a pass of its own.
    pass.year_mismatch = caller_year && reading.decoded_year &&
                         *caller_year != *reading.decoded_year;
    run(PassKind::DecodedYear, reading.decoded_year);
    if (reading.alternate_year) {
      // year_certain carries over from the decoded-year pass; only the mismatch flag is worked out
      // again against the alternate year.
      pass.year_mismatch = caller_year && *caller_year != *reading.alternate_year;
      run(PassKind::AlternateYear, reading.alternate_year);
    }
  }
  // The branches above cannot leave `passes` empty: when no caller pass ran, decoded_pass is true.
  if (passes.empty()) KESTRANO_PANIC("at least one pass ran");

  // The first pass is the starting best, and a later pass replaces it only when score_beats holds,
  // so any tie is settled by score_beats alone.
  size_t best = 0;
  PassScore best_score = score_pass(db, passes[0], caller_year);
  for (size_t i = 1; i < passes.size(); ++i) {
    PassScore score = score_pass(db, passes[i], caller_year);
    if (score_beats(score, best_score)) {
      best = i;
      best_score = score;
    }
  }
  PassResult& kept = passes[best];
  result.model_year = kept.model_year;
  result.error_codes = std::move(kept.error_codes);
  result.check_digit_valid = kept.check_digit_valid;
  result.corrected_vin = std::move(kept.suggested_vin);
  return std::move(kept.elements);
}

DecodeResult decode_vin(const Db& db, std::string_view input, int64_t now_micros,
                        int32_t current_year, std::optional<int32_t> caller_year) {
  DecodeResult result;
  std::vector<PassElement> kept =
      decode_kept_pass(db, input, now_micros, current_year, caller_year, result);
  result.elements = output_elements(db, kept);
  return result;
}

DecodeResult decode_with_clock(std::string_view vin, std::optional<int32_t> caller_year) {
  // The clock is read once, so now_micros and current_year come from the same moment.
  const Db& db = ensure_real_artifact();
  const Clock clock = read_clock();
  return decode_vin(db, vin, clock.now_micros, clock.current_year, caller_year);
}

FlatResult decode_flat(const Db& db, std::string_view vin, int64_t now_micros, int32_t current_year,
                       std::optional<int32_t> caller_year) {
  DecodeResult header;
  std::vector<PassElement> kept =
      decode_kept_pass(db, vin, now_micros, current_year, caller_year, header);
  // The DecodedElement records are skipped: the output values go straight into the attributes
  // shape, and the header's fields are moved into the FlatResult.
  return flatten_values(std::move(header), output_values(db, kept));
}

FlatResult decode_flat_with_clock(std::string_view vin, std::optional<int32_t> caller_year) {
  const Db& db = ensure_real_artifact();
  const Clock clock = read_clock();
  return decode_flat(db, vin, clock.now_micros, clock.current_year, caller_year);
}

std::string decode_flat_json(const Db& db, std::string_view vin, int64_t now_micros,
                             int32_t current_year, std::optional<int32_t> caller_year) {
  DecodeResult header;
  std::vector<PassElement> kept =
      decode_kept_pass(db, vin, now_micros, current_year, caller_year, header);
  return write_flat_json(header, output_values(db, kept));
}

std::string decode_flat_json_with_clock(std::string_view vin, std::optional<int32_t> caller_year) {
  const Db& db = ensure_real_artifact();
  const Clock clock = read_clock();
  return decode_flat_json(db, vin, clock.now_micros, clock.current_year, caller_year);
}

}  // namespace kestrano
