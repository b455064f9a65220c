// Decoding one VIN: the model-year passes, their scores, the choice, and the
// DecodeResult built from the best pass (see decode.h).
#include <algorithm>
#include <string>
#include <vector>

#include "db/panic.h"
#include "decode/decode.h"
#include "decode/lookup_tables.h"
#include "decode/pass_score.h"
#include "decode/thread_indexes.h"
#include "errors/run_decode_pass.h"
#include "lib/clock.h"
#include "wmi/model_year.h"
#include "wmi/vin.h"

namespace kestrano {
namespace {

// Lists up to this long are sorted by insertion.
constexpr size_t INSERTION_SORT_LIMIT = 20;

// Tab, line feed and carriage return each become one space.
Text clean_value(Text value) {
  const std::string_view v = value.view();
  if (std::none_of(v.begin(), v.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; })) {
    return value;
  }
  std::string owned(v);
  for (char& c : owned) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return Text(std::move(owned));
}

std::optional<int32_t> optional_id(int32_t id) {
  return id == NULL_I32 ? std::nullopt : std::optional<int32_t>(id);
}

// An element's sort key: (group rank, element id), and its place in the
// unsorted list.
struct Keyed {
  uint32_t rank;
  int32_t element_id;
  uint32_t index;
};

// Sorts the elements stably by (group rank, element id); `keys` holds one
// entry per element, in order.
void sort_for_output(std::vector<DecodedElement>& elements, std::vector<Keyed>& keys) {
  auto before = [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.element_id < b.element_id;
  };
  if (keys.size() <= INSERTION_SORT_LIMIT) {
    for (size_t i = 1; i < keys.size(); ++i) {
      for (size_t j = i; j > 0 && before(keys[j], keys[j - 1]); --j) std::swap(keys[j], keys[j - 1]);
    }
  } else {
    // Equal keys keep their order through the index: a plain sort is stable
    // here, and needs no buffer.
    std::sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.rank != b.rank || a.element_id != b.element_id) return before(a, b);
      return a.index < b.index;
    });
  }
  bool in_order = true;
  for (size_t i = 0; i < keys.size() && in_order; ++i) in_order = keys[i].index == i;
  if (in_order) return;
  std::vector<DecodedElement> sorted;
  sorted.reserve(elements.size());
  for (const Keyed& k : keys) sorted.push_back(std::move(elements[k.index]));
  elements = std::move(sorted);
}

// The output elements of the kept pass: to-be-QCed values dropped, lookup
// values resolved, elements without an output row dropped, values cleaned,
// sorted for output.
std::vector<DecodedElement> output_elements(const Db& db, std::vector<PassElement>& pass) {
  std::vector<DecodedElement> out;
  out.reserve(pass.size());
  std::vector<Keyed> keys;
  keys.reserve(pass.size());
  const ArchiveIndex& index = archive_index(db);
  for (PassElement& e : pass) {
    if (e.to_be_qced) continue;
    const ElementInfo* info = index.element(e.element_id);
    if (info == nullptr || !info->in_output) continue;
    keys.push_back({info->group_rank, static_cast<int32_t>(e.element_id),
                    static_cast<uint32_t>(out.size())});
    Text value = e.value == LOOKUP_SENTINEL ? resolve_lookup_value(db, e.element_id, e.attribute_id)
                                            : std::move(e.value);
    DecodedElement& d = out.emplace_back();
    d.group_name = info->group_name;
    d.variable = info->name;
    d.value = clean_value(std::move(value));
    d.element_id = static_cast<int32_t>(e.element_id);
    d.attribute_id = std::move(e.attribute_id);
    d.code = info->code;
    d.data_type = info->data_type;
    d.decode = info->decode;
    d.source = std::move(e.source);
    d.pattern_id = optional_id(e.pattern_id);
    d.vin_schema_id = optional_id(e.vin_schema_id);
    d.keys = std::move(e.keys);
    d.created_on = e.created_on == NULL_TIME ? std::nullopt : std::optional<int64_t>(e.created_on);
    d.wmi_id = optional_id(e.wmi_id);
    d.to_be_qced = e.to_be_qced;
  }
  sort_for_output(out, keys);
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
