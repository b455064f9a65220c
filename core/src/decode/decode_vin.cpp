// Decoding one VIN: the model-year passes, their scores, the choice, and the
// DecodeResult built from the best pass (see decode.h).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/panic.h"
#include "decode/decode.h"
#include "decode/lookup_tables.h"
#include "decode/pass_score.h"
#include "decode/thread_indexes.h"
#include "decode/unicode.h"
#include "errors/run_decode_pass.h"
#include "lib/clock.h"
#include "wmi/model_year.h"
#include "wmi/vin.h"

namespace kestrano {
namespace {

// Lists up to this long are sorted by insertion.
constexpr size_t INSERTION_SORT_LIMIT = 20;

// Tab, line feed and carriage return each become one space.
void clean_value(Text& value) {
  const std::string_view v = value.view();
  if (!has_tab_or_line_break(v)) return;
  std::string owned(v);
  for (char& c : owned) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  value = Text(std::move(owned));
}

std::optional<int32_t> optional_id(int32_t id) {
  return id == NULL_I32 ? std::nullopt : std::optional<int32_t>(id);
}

// An output element's sort key: (group rank, element id), and its place in
// the pass.
struct Keyed {
  uint32_t rank;
  int32_t element_id;
  uint32_t index;
};

// Sorts the keys by (group rank, element id); equal keys keep their order.
void sort_for_output(std::vector<Keyed>& keys) {
  auto before = [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.element_id < b.element_id;
  };
  if (keys.size() <= INSERTION_SORT_LIMIT) {
    for (size_t i = 1; i < keys.size(); ++i) {
      for (size_t j = i; j > 0 && before(keys[j], keys[j - 1]); --j) std::swap(keys[j], keys[j - 1]);
    }
    return;
  }
  // Equal keys keep their order through the index: a plain sort is stable
  // here, and needs no buffer.
  std::sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank || a.element_id != b.element_id) return before(a, b);
    return a.index < b.index;
  });
}

// The output elements of the kept pass: to-be-QCed values dropped, elements
// without an output row dropped, sorted for output, lookup values resolved,
// values cleaned. The order is settled first, so each element is built once
// in its place.
std::vector<DecodedElement> output_elements(const Db& db, std::vector<PassElement>& pass) {
  const ArchiveIndex& index = archive_index(db);
  std::vector<Keyed> keys;
  keys.reserve(pass.size());
  for (size_t i = 0; i < pass.size(); ++i) {
    const PassElement& e = pass[i];
    if (e.to_be_qced) continue;
    const ElementInfo* info = index.element(e.element_id);
    if (info == nullptr || !info->in_output) continue;
    keys.push_back({info->group_rank, static_cast<int32_t>(e.element_id), static_cast<uint32_t>(i)});
  }
  sort_for_output(keys);

  std::vector<DecodedElement> out;
  out.reserve(keys.size());
  for (const Keyed& k : keys) {
    PassElement& e = pass[k.index];
    const ElementInfo* info = index.element(e.element_id);
    Text value = e.value == LOOKUP_SENTINEL ? resolve_lookup_value(db, e.element_id, e.attribute_id)
                                            : std::move(e.value);
    clean_value(value);
    out.emplace_back(info->group_name, info->name, std::move(value),
                     static_cast<int32_t>(e.element_id), std::move(e.attribute_id), info->code,
                     info->data_type, info->decode, std::move(e.source), optional_id(e.pattern_id),
                     optional_id(e.vin_schema_id), std::move(e.keys),
                     e.created_on == NULL_TIME ? std::nullopt
                                               : std::optional<int64_t>(e.created_on),
                     optional_id(e.wmi_id), e.to_be_qced);
  }
  return out;
}

}  // namespace

DecodeResult decode_vin(const Db& db, std::string_view input, int64_t now_micros,
                        int32_t current_year, std::optional<int32_t> caller_year) {
  DecodeResult result;
  result.vin = normalize_vin(input);
  result.wmi = wmi_of(result.vin);
  result.descriptor = descriptor_of(result.vin);
  const std::string vin_key = vin_key_of(result.vin);
  const ModelYearReading reading = read_model_year(db, result.vin, result.wmi, current_year);

  SchemaMatchCache cache;
  std::string caller_year_keys;
  std::string_view model_year_keys = MODEL_YEAR_KEYS;

  std::vector<PassResult> passes;
  passes.reserve(3);
  auto run = [&](PassKind kind, std::optional<int32_t> year, bool year_certain, bool mismatch) {
    passes.push_back(run_decode_pass(db, result.vin, result.wmi, vin_key, now_micros,
                                     result.descriptor, kind, PassYear{year.has_value(), year.value_or(0)},
                                     model_year_keys, year_certain, mismatch, cache));
  };

  bool caller_pass = false;
  if (caller_year && *caller_year >= 1980 && int64_t{*caller_year} <= int64_t{current_year} + 2 &&
      reading.decoded_year != caller_year && reading.alternate_year != caller_year) {
    caller_year_keys = std::to_string(*caller_year);
    model_year_keys = caller_year_keys;
    run(PassKind::CallerYear, caller_year, true, true);
    caller_pass = true;
  }
  const bool decoded_pass =
      !caller_pass || (reading.decoded_year.has_value() &&
                       std::binary_search(passes.front().error_codes.begin(),
                                          passes.front().error_codes.end(), 8u));
  if (decoded_pass) {
    run(PassKind::DecodedYear, reading.decoded_year, reading.year_certain,
        caller_year && reading.decoded_year && *caller_year != *reading.decoded_year);
    if (reading.alternate_year) {
      run(PassKind::AlternateYear, reading.alternate_year, reading.year_certain,
          caller_year && *caller_year != *reading.alternate_year);
    }
  }
  if (passes.empty()) KESTRANO_PANIC("at least one pass ran");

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
  result.elements = output_elements(db, kept.elements);
  return result;
}

DecodeResult decode_with_clock(std::string_view vin, std::optional<int32_t> caller_year) {
  const Db& db = ensure_real_artifact();
  const Clock clock = read_clock();
  return decode_vin(db, vin, clock.now_micros, clock.current_year, caller_year);
}

}  // namespace kestrano
