// Pass scores (see pass_score.h).
#include "pass/pass_score.h"

#include "base/element_id_map.h"
#include "index/thread_indexes.h"
#include "pass/element_sources.h"
#include "record/element_ids.h"

#include <algorithm>

namespace kestrano {

namespace {
// Added to the Model Year value when it equals the caller's year: a decoded 2010 with caller year
// 2010 scores 12010, so it outranks a plain 2010 from another pass.
constexpr int64_t CALLER_YEAR_BONUS = 10000;

// Whether the source is exactly "Pattern", "Formula Pattern" or
// "EngineModelPattern" (the static texts themselves are known at once).
bool is_pattern_source(std::string_view source) {
  for (const std::string_view s :
       {source::PATTERN, source::FORMULA_PATTERN, source::ENGINE_MODEL_PATTERN}) {
    // First compares pointers, so a source that is one of the static texts is recognised without
    // reading its bytes; other views fall through to the byte comparison below.
    if (source.data() == s.data() && source.size() == s.size()) return true;
  }
  return source == source::PATTERN || source == source::FORMULA_PATTERN ||
         source == source::ENGINE_MODEL_PATTERN;
}
}  // namespace

// Linear scan of the twelve listed pairs, matching the reported number against each code's number;
// an unlisted number returns 0.
int32_t error_code_penalty(uint32_t code) {
  for (const auto& [c, penalty] : ERROR_CODE_PENALTIES) {
    if (code_number(c) == code) return penalty;
  }
  return 0;
}

PassScore score_pass(const Db& db, const PassResult& pass, std::optional<int32_t> caller_year) {
  PassScore score;
  score.kind = pass.kind;
  // Every listed penalty is negative, so each reported code lowers the sum, and score_beats
  // prefers the greater (less negative) total.
  for (const uint32_t code : pass.error_codes) score.penalty += error_code_penalty(code);

  const ArchiveIndex& index = archive_index(db);
  ElementIdMap weighed;
  bool year_seen = false;
  for (const PassElement& e : pass.elements) {
    const std::string_view value = e.value.view();
    // `weighed` records element ids already counted, so an id adds its weight at most once per
    // pass even when several elements share it; an empty value neither adds weight nor marks the
    // id.
    if (!value.empty() && weighed.insert(e.element_id, 0)) {
      // An id of 2^31 or more reads as negative and has no row.
      const ElementInfo* info = index.element(e.element_id);
      if (info != nullptr) score.weight_sum += info->weight;
    }
    if (!value.empty() && is_pattern_source(e.source.view()) && value != "Not Applicable") {
      ++score.pattern_count;
    }
    // Only the first Model Year element is read: year_seen is set before parsing, so an unparsable
    // first value leaves year_score empty even if a later one would parse.
    if (!year_seen && e.element_id == ELEMENT_MODEL_YEAR) {
      year_seen = true;
      if (const std::optional<int32_t> y = parse_i32(value)) {
        // The caller's year earns a bonus (saturating at the 32-bit limit).
        const int64_t bonus = caller_year && *caller_year == *y ? CALLER_YEAR_BONUS : 0;
        score.year_score = static_cast<int32_t>(std::min<int64_t>(int64_t{*y} + bonus, INT32_MAX));
      }
    }
  }
  return score;
}

// Strict order: equal scores of equal kind return false both ways.
bool score_beats(const PassScore& a, const PassScore& b) {
  if (a.penalty != b.penalty) return a.penalty > b.penalty;
  if (a.weight_sum != b.weight_sum) return a.weight_sum > b.weight_sum;
  if (a.pattern_count != b.pattern_count) return a.pattern_count > b.pattern_count;
  if (a.year_score.has_value() != b.year_score.has_value()) return a.year_score.has_value();
  if (a.year_score && *a.year_score != *b.year_score) return *a.year_score > *b.year_score;
  return static_cast<int32_t>(a.kind) < static_cast<int32_t>(b.kind);
}

}  // namespace kestrano
