// Compiled rows shared by every thread (see shared_compiled_rows.h).
#include "matcher/shared_compiled_rows.h"

#include <array>
#include <mutex>
#include <vector>

#include "db/per_db.h"
#include "db/schema_slots.h"
#include "matcher/expression_cache.h"

namespace kestrano {
namespace {

// The archive's compiled expressions, in shards by string id so that threads
// compiling different schemas at once seldom wait for each other.
class SharedExpressions {
 public:
  const CompiledExpression& get(StrId id, std::string_view text) {
    Shard& shard = shards_[id % SHARDS];
    std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.cache.get(id, text);
  }

 private:
  static constexpr size_t SHARDS = 16;
  struct Shard {
    std::mutex mutex;  // guards `cache`
    ExpressionCache cache;
  };
  std::array<Shard, SHARDS> shards_;
};

struct CompiledSchemas {
  explicit CompiledSchemas(const Db& db) : schemas(db) {}

  SchemaSlots<CompiledSchema> schemas;
  SharedExpressions expressions;
};

}  // namespace

const CompiledSchema& shared_compiled_schema(const Db& db, int32_t vin_schema_id) {
  CompiledSchemas& shared = per_db<CompiledSchemas>(db);
  return shared.schemas.get(vin_schema_id, [&] {
    return split_by_first_byte(
        compile_rows(db, db.patterns_of_schema(vin_schema_id), db.pattern_element_flags(),
                     [&](StrId id, std::string_view text) -> const CompiledExpression& {
                       return shared.expressions.get(id, text);
                     }));
  });
}

}  // namespace kestrano
