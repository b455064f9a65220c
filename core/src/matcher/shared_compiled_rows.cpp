// Compiled rows shared by every thread (see shared_compiled_rows.h).
#include "matcher/shared_compiled_rows.h"

#include <mutex>
#include <vector>

#include "db/per_db.h"
#include "db/schema_slots.h"
#include "matcher/expression_cache.h"

namespace kestrano {
namespace {

struct CompiledSchemas {
  explicit CompiledSchemas(const Db& db) : schemas(db) {}

  SchemaSlots<CompiledSchema> schemas;
  std::mutex expressions_mutex;  // guards `expressions`
  ExpressionCache expressions;
};

}  // namespace

const CompiledSchema& shared_compiled_schema(const Db& db, int32_t vin_schema_id) {
  CompiledSchemas& shared = per_db<CompiledSchemas>(db);
  return shared.schemas.get(vin_schema_id, [&] {
    std::vector<CompiledRow> rows;
    {
      std::lock_guard<std::mutex> lock(shared.expressions_mutex);
      rows = compile_rows(db, db.patterns_of_schema(vin_schema_id), db.pattern_element_flags(),
                          shared.expressions);
    }
    return split_by_first_byte(std::move(rows));
  });
}

}  // namespace kestrano
