// generate_corpus: up to n VINs drawn at random (reproducibly for a seed)
// from published WMIs, the schemas they use and the schemas' pattern keys,
// narrowed by conjunctive filters. Make and year filters are met by decoding
// each candidate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "db/db.h"

namespace kestrano {

// The largest n a call accepts (the package's GENERATE_MAX).
inline constexpr uint64_t GENERATE_MAX = 10'000'000;

// The caller's filters, as given.
struct GenerateFilter {
  std::optional<std::string> wmi;   // WMI code, ASCII case ignored
  std::optional<std::string> make;  // make name the VIN must decode to
  std::optional<int32_t> year;      // exact model year
  std::optional<int32_t> min_year;  // inclusive bounds
  std::optional<int32_t> max_year;
  std::optional<int32_t> vehicle_type;  // WmiRow.vehicle_type_id
};

// The ids of the rows of lookup table `table` whose name equals `name`
// ignoring ASCII case, in table order.
std::vector<int32_t> lookup_ids_by_name(const Db& db, uint16_t table, std::string_view name);

// The WmiRows, in table order, that are published by `now_micros` and pass
// the WMI, vehicle-type and make filters (`make_ids` given when a make was).
std::vector<const WmiRow*> wmi_candidates(const Db& db, const GenerateFilter& filter,
                                          const std::vector<int32_t>* make_ids, int64_t now_micros);

// Up to n VINs, in the order drawn; repeats are kept. The random source
// starts at `seed`; every attempt draws, in order, a WMI, a schema link, a
// model year (unless `year` fixes it), a key, then the draws of synthesis.
// Stops after max(64n, 4096) attempts or 4096 failed attempts in a row.
std::vector<std::string> generate_corpus(const Db& db, uint64_t n, uint64_t seed,
                                         const GenerateFilter& filter, const Clock& clock);

}  // namespace kestrano
