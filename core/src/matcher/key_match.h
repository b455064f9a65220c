// Matching a VIN key (positions 4-8, "|", positions 10-17) against the key of
// a PatternRow: plain keys byte by byte ("*" and "_" match any byte), keys
// with a class through the row's stored expression, compiled once per thread.
#pragma once

#include <string_view>

#include "db/db.h"

namespace kestrano {

// A key without a class: the VIN key is at least as long, and each key byte
// is "*", "_" or equal to the VIN key's byte ("#" is a plain character here).
bool plain_key_matches(std::string_view keys, std::string_view vin_key);

// Whether the row's key matches the VIN key. Uses the calling thread's
// ExpressionCache for rows with a class.
bool key_matches(const Db& db, const PatternRow& row, std::string_view vin_key);

}  // namespace kestrano
