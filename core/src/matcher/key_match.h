// Matching a VIN key (positions 4-8, "|", positions 10-17) against the key of
// a PatternRow: plain keys byte by byte ("*" and "_" match any byte), keys
// with a class through the row's stored expression, compiled once per thread.
#pragma once

#include <string_view>

#include "db/db.h"
#include "matcher/expression_cache.h"

namespace kestrano {

// A key without a class: the VIN key is at least as long, and each key byte
// is "*", "_" or equal to the VIN key's byte ("#" is a plain character here).
inline bool plain_key_matches(std::string_view keys, std::string_view vin_key) {
  if (vin_key.size() < keys.size()) return false;
  for (size_t i = 0; i < keys.size(); ++i) {
    const char k = keys[i];
    if (k != '*' && k != '_' && k != vin_key[i]) return false;
  }
  return true;
}

// Whether the row's key matches the VIN key. Borrows the calling thread's
// ExpressionCache for rows with a class.
bool key_matches(const Db& db, const PatternRow& row, std::string_view vin_key);

// The same with the cache already borrowed and the row's texts at hand
// (`keys` for a row without a class, `regex` for one with a class).
inline bool key_matches(ExpressionCache& cache, const PatternRow& row, std::string_view keys,
                        std::string_view regex, std::string_view vin_key) {
  if (row.has_class == 0) return plain_key_matches(keys, vin_key);
  return expression_matches(cache.get(row.regex, regex), vin_key);
}

}  // namespace kestrano
