// Matching VIN keys against pattern rows (see key_match.h).
#include "matcher/key_match.h"

#include "matcher/expression_cache.h"

namespace kestrano {

bool plain_key_matches(std::string_view keys, std::string_view vin_key) {
  if (vin_key.size() < keys.size()) return false;
  for (size_t i = 0; i < keys.size(); ++i) {
    const char k = keys[i];
    if (k != '*' && k != '_' && k != vin_key[i]) return false;
  }
  return true;
}

bool key_matches(const Db& db, const PatternRow& row, std::string_view vin_key) {
  if (row.has_class == 0) return plain_key_matches(db.text(row.keys), vin_key);
  ExpressionCacheBorrow cache;
  const CompiledExpression& expression = cache->get(row.regex, db.text(row.regex));
  return expression_matches(expression, vin_key);
}

}  // namespace kestrano
