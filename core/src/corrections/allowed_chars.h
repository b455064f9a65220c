// Allowed characters per VIN position: which characters the pattern keys of
// a WMI allow at each position under one model year (build_allowed_chars),
// and the process-wide store of those maps that the corrections read
// (allowed_chars_for).
//
// The store is shared by every thread and filled on first need: each
// schema's own map is built once; a WMI code's years are cut into the runs
// over which the same schemas cover it, and each run's map (the union of its
// schemas' maps) is built once and kept as one copy shared by every run, of
// any WMI, whose map is equal. Reads take no lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "corrections/position_chars.h"
#include "db/db.h"

namespace kestrano {

// Every key of every pattern of every schema that a WmiRow with exactly this
// code uses for `year` (published or not; a missing year_to counts as 2999),
// read with allowed_chars_of_class: unit u adds its characters to position
// u + 3. Excluded schemas count too, and so do schemas without a VinSchemaRow.
PositionChars build_allowed_chars(const Db& db, std::string_view wmi, int32_t year);

// The map of (wmi, year) from the store, built on first need; equal to
// build_allowed_chars(db, wmi, year). The reference stays valid for the life
// of the process (an empty map is one shared empty map).
const PositionChars& allowed_chars_for(const Db& db, std::string_view wmi, int32_t year);

// Whether the store holds a map with at least one position for (wmi, year).
bool allowed_chars_cached(const Db& db, std::string_view wmi, int32_t year);

}  // namespace kestrano
