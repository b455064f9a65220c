/*
 * Draws random VINs for generate_corpus: the filters first narrow the WMIs to candidates, then
 * each attempt picks a candidate, one of its schema links (only links that overlap the year bounds
 * when bounds are set), a model year and a pattern key, and synthesises a VIN from them. A VIN is
 * kept only when it carries the check digit the decoder will expect and, when a make or year
 * filter is set, its decode meets that filter. DrawCache keeps the per-candidate and per-schema
 * lookups, so repeated attempts query the Db once per item. The loop ends on n VINs, on the
 * attempt budget, or on a run of misses.
 */
#include "generate/generate.h"

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_map>

#include "base/interrupt.h"
#include "base/split_mix64.h"
#include "decode/decode_vin.h"
#include "keyspec/corpus_year.h"
#include "keyspec/synthesize.h"
#include "record/decode_result.h"
#include "record/element_ids.h"
#include "vin/vin.h"

namespace kestrano {

namespace {

// Floor of the attempt budget, so a small n still gets many tries: n = 10 gives max(640, 4096) =
// 4096 attempts.
constexpr uint64_t MIN_ATTEMPT_LIMIT = 4096;
// Every attempt counts as a miss until it yields a VIN, which resets the count; this many failures
// in a row end the call.
constexpr uint64_t MAX_MISSES_IN_A_ROW = 4096;
// Sentinels for an open bound; constrained() compares against them, so a filter equal to these
// extremes counts as no bound.
constexpr int32_t NO_LOWER = std::numeric_limits<int32_t>::min();
constexpr int32_t NO_UPPER = std::numeric_limits<int32_t>::max();
// The latest year a position-10 code can stand for.
constexpr int32_t LAST_CODED_YEAR = 2039;

// The inclusive model-year bounds of the filters.
struct YearBounds {
  int32_t lower = NO_LOWER;
  int32_t upper = NO_UPPER;
  bool constrained() const { return lower != NO_LOWER || upper != NO_UPPER; }
};

// The bounds are intersected: min_year 2016 with year 2018 gives [2018, 2018]; year 2020 with
// max_year 2019 gives lower 2020 above upper 2019, an empty range that generate_corpus rejects
// before drawing.
YearBounds fold_year_bounds(const GenerateFilter& f) {
  YearBounds b;
  if (f.min_year) b.lower = *f.min_year;
  if (f.max_year) b.upper = *f.max_year;
  if (f.year) {
    b.lower = std::max(*f.year, b.lower);
    b.upper = std::min(*f.year, b.upper);
  }
  return b;
}

// A NULL year_to means the link is open-ended and is read as OPEN_YEAR_TO.
int32_t open_year_to(int32_t year_to) { return year_to == NULL_I32 ? OPEN_YEAR_TO : year_to; }

// The model year of an attempt whose year is not fixed: a draw between the
// link's years and the bounds, capped at two years ahead and 2039; without
// such a year, the nearest end.
int32_t draw_model_year(const WmiSchemaRow& link, const YearBounds& b, int32_t current_year,
                        SplitMix64& rng) {
  // Computed in 64 bits so current_year + 2 and hi - lo + 1 cannot overflow int32.
  const int64_t year_to = open_year_to(link.year_to);
  const int64_t hi =
      std::min<int64_t>({year_to, b.upper, int64_t{current_year} + 2, LAST_CODED_YEAR});
  const int64_t lo = std::max<int64_t>({link.year_from, b.lower, MODEL_YEAR_CYCLE_START});
  // With lo 2016 and hi 2021 the draw is 2016 + below(6), one random draw; the fallback below
  // makes no draw.
  if (lo <= hi) {
    return static_cast<int32_t>(
        lo + static_cast<int64_t>(rng.below(static_cast<uint64_t>(hi - lo + 1))));
  }
  // Empty range: an upper end before the cycle start is returned as is; otherwise the later of the
  // link's first year and the lower bound, so min_year 2030 in 2025 (hi 2027, lo 2030) yields
  // 2030.
  const int64_t end = std::min<int64_t>(year_to, b.upper);
  if (end < MODEL_YEAR_CYCLE_START) return static_cast<int32_t>(end);
  return std::max(link.year_from, b.lower);
}

// What the attempts of one call look up again and again, found once: the
// links of each candidate WMI, the row that `Db::wmi_by_code` gives for its
// code, and the patterns of each schema drawn.
class DrawCache {
 public:
  // Keeps a reference to `candidates`, which must outlive the cache; one lazily filled slot per
  // candidate.
  DrawCache(const Db& db, const std::vector<const WmiRow*>& candidates)
      : db_(db), candidates_(candidates), per_candidate_(candidates.size()) {}

  std::span<const WmiSchemaRow> links(size_t candidate) { return filled(candidate).links; }
  const WmiRow* row_of_code(size_t candidate) { return filled(candidate).row_of_code; }

  std::span<const PatternRow> patterns(int32_t vin_schema_id) {
    // try_emplace inserts an empty span first and fills it once; a schema with no patterns stays
    // cached as an empty span.
    auto [it, added] = patterns_.try_emplace(vin_schema_id);
    if (added) it->second = db_.patterns_of_schema(vin_schema_id);
    return it->second;
  }

 private:
  struct Candidate {
    bool filled = false;
    std::span<const WmiSchemaRow> links;
    const WmiRow* row_of_code = nullptr;
  };
  Candidate& filled(size_t i) {
    Candidate& c = per_candidate_[i];
    // The links and the row of the code are looked up together on first use of a candidate.
    if (!c.filled) {
      c.links = db_.schemas_of_wmi(candidates_[i]->id);
      c.row_of_code = db_.wmi_by_code(db_.text(candidates_[i]->code));
      c.filled = true;
    }
    return c;
  }

  const Db& db_;
  const std::vector<const WmiRow*>& candidates_;
  std::vector<Candidate> per_candidate_;
  std::unordered_map<int32_t, std::span<const PatternRow>> patterns_;
};

// The check digit the decoder will expect, by the car-like rule of the VIN's
// own WMI (almost always the drawn WMI's code, whose row is cached).
bool check_digit_confirmed(const Db& db, const std::string& vin, std::string_view drawn_code,
                           const WmiRow* row_of_drawn_code) {
  const std::string code = wmi_of(vin);
  // The row is looked up again only when the VIN's WMI differs from the drawn code; an unknown WMI
  // counts as not car-like.
  const WmiRow* row = code == drawn_code ? row_of_drawn_code : db.wmi_by_code(code);
  const bool car_like = row != nullptr && is_car_like(*row);
  const int32_t digit = check_digit(vin, car_like ? CHECK_CLASS_CAR_LIKE : CHECK_CLASS_OTHER);
  // CHECK_DIGIT_NONE never confirms; vin[8] is VIN position 9, where the check digit sits.
  return digit != CHECK_DIGIT_NONE && vin.size() >= 9 && digit == static_cast<uint8_t>(vin[8]);
}

// Whether the decode of `vin` meets the make and year filters.
bool decode_meets_filters(const Db& db, const std::string& vin, const GenerateFilter& filter,
                          const YearBounds& bounds, const Clock& clock) {
  const DecodeResult result =
      decode_vin(db, vin, clock.now_micros, clock.current_year, std::nullopt);
  // Under year bounds a decode that gives no model year fails the filter.
  if (bounds.constrained()) {
    if (!result.model_year) return false;
    if (*result.model_year < bounds.lower || *result.model_year > bounds.upper) return false;
  }
  if (filter.make) {
    // The make filter passes when any decoded make element equals the name, ignoring ASCII case.
    const bool found =
        std::any_of(result.elements.begin(), result.elements.end(), [&](const DecodedElement& e) {
          return e.element_id == static_cast<int32_t>(ELEMENT_MAKE) &&
                 eq_ignore_ascii_case_fast(e.value.view(), *filter.make);
        });
    if (!found) return false;
  }
  return true;
}

}  // namespace

std::vector<int32_t> lookup_ids_by_name(const Db& db, uint16_t table, std::string_view name) {
  std::vector<int32_t> ids;
  // A linear scan over every lookup value row; several rows may share one name.
  for (const LookupValueRow& row : db.lookup_values()) {
    if (row.table == table && eq_ignore_ascii_case_fast(db.text(row.name), name)) {
      ids.push_back(row.id);
    }
  }
  return ids;
}

std::vector<const WmiRow*> wmi_candidates(const Db& db, const GenerateFilter& filter,
                                          const std::vector<int32_t>* make_ids,
                                          int64_t now_micros) {
  std::vector<const WmiRow*> out;
  for (const WmiRow& row : db.wmis()) {
    // Rows with no publication date, or one after `now_micros`, are never candidates.
    if (row.public_availability_date == NULL_TIME || row.public_availability_date > now_micros) {
      continue;
    }
    if (filter.wmi && !eq_ignore_ascii_case_fast(db.text(row.code), *filter.wmi)) continue;
    if (filter.vehicle_type && row.vehicle_type_id != *filter.vehicle_type) continue;
    // A null `make_ids` means no make filter; an empty list excludes every WMI.
    if (make_ids != nullptr) {
      const auto makes = db.makes_of_wmi_id(row.id);
      const bool linked = std::any_of(makes.begin(), makes.end(), [&](const WmiMakeRow& m) {
        return std::find(make_ids->begin(), make_ids->end(), m.make_id) != make_ids->end();
      });
      if (!linked) continue;
    }
    out.push_back(&row);
  }
  return out;
}

std::vector<std::string> generate_corpus(const Db& db, uint64_t n, uint64_t seed,
                                         const GenerateFilter& filter, const Clock& clock) {
  std::vector<std::string> out;
  // The reservation is capped so a large n does not allocate its whole result up front.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(n, 65536)));

  std::optional<std::vector<int32_t>> make_ids;
  if (filter.make) {
    make_ids = lookup_ids_by_name(db, *lookup_table_number("make"), *filter.make);
  }
  const auto candidates =
      wmi_candidates(db, filter, make_ids ? &*make_ids : nullptr, clock.now_micros);
  if (candidates.empty()) return out;

  const YearBounds bounds = fold_year_bounds(filter);
  if (bounds.lower > bounds.upper) return out;
  // Decoding is costly, so it runs only when a make or year filter needs it.
  const bool verify = filter.make.has_value() || bounds.constrained();

  SplitMix64 rng{seed};
  DrawCache cache(db, candidates);
  std::vector<const WmiSchemaRow*> kept_links;
  const uint64_t attempt_limit = std::max<uint64_t>(64 * n, MIN_ATTEMPT_LIMIT);
  uint64_t produced = 0;
  uint64_t misses = 0;
  for (uint64_t attempts = 0; produced < n; ++attempts) {
    if (attempts >= attempt_limit || misses >= MAX_MISSES_IN_A_ROW) break;
    // Checks for interruption on the first attempt and every 1024th after it.
    if (attempts % 1024 == 0) interruption_point();
    const size_t candidate = rng.below(candidates.size());
    const WmiRow& wmi = *candidates[candidate];
    const auto links = cache.links(candidate);
    ++misses;

    const WmiSchemaRow* link = nullptr;
    // A link is kept when its years [year_from, year_to] overlap the bounds; a candidate with no
    // kept link is a miss.
    if (bounds.constrained()) {
      kept_links.clear();
      for (const WmiSchemaRow& s : links) {
        if (s.year_from <= bounds.upper && open_year_to(s.year_to) >= bounds.lower) {
          kept_links.push_back(&s);
        }
      }
      if (kept_links.empty()) continue;
      link = kept_links[rng.below(kept_links.size())];
    } else {
      if (links.empty()) continue;
      link = &links[rng.below(links.size())];
    }

    // A fixed year makes no draw, which shifts every later draw of the attempt in the random
    // stream.
    const int32_t year = filter.year ? *filter.year
                                     : draw_model_year(*link, bounds, clock.current_year, rng);

    const auto patterns = cache.patterns(link->vin_schema_id);
    // A schema without patterns takes FREE_DESCRIPTOR_KEY and makes no key draw.
    const std::string_view key =
        patterns.empty() ? FREE_DESCRIPTOR_KEY : db.text(patterns[rng.below(patterns.size())].keys);

    const std::string_view code = db.text(wmi.code);
    // The random source is passed on, so synthesis's own draws follow the key draw; a failed
    // synthesis is a miss.
    std::optional<std::string> vin = synthesize_vin(code, key, year, &rng);
    if (!vin) continue;
    if (!check_digit_confirmed(db, *vin, code, cache.row_of_code(candidate))) continue;
    if (verify && !decode_meets_filters(db, *vin, filter, bounds, clock)) continue;

    out.push_back(std::move(*vin));
    ++produced;
    misses = 0;
  }
  return out;
}

}  // namespace kestrano
