// Matching VIN keys against pattern rows (see key_match.h).
#include "matcher/key_match.h"

namespace kestrano {

bool key_matches(const Db& db, const PatternRow& row, std::string_view vin_key) {
  if (row.has_class == 0) return plain_key_matches(db.text(row.keys), vin_key);
  ExpressionCacheBorrow cache;
  return expression_matches(cache->get(row.regex, db.text(row.regex)), vin_key);
}

}  // namespace kestrano
