// The compiled rows of each VIN schema (compile_rows, split by first byte),
// built once for the whole process by the first thread that needs them and
// then shared, immutable, by every thread: a read is one atomic load, with no
// lock. The class expressions they point to are compiled once per archive
// into shared ExpressionCaches, under locks taken only while a schema is
// being compiled; they live as long as the process. A forked child compiles
// its own (per_db.h): a parent thread may have held one of those locks, or
// the internal lock of a shared regular expression, at the fork.
#pragma once

#include <cstdint>

#include "db/db.h"
#include "matcher/compiled_rows.h"

namespace kestrano {

// The schema's pattern-decodable rows compiled for matching. The reference
// stays valid for the life of the process.
const CompiledSchema& shared_compiled_schema(const Db& db, int32_t vin_schema_id);

}  // namespace kestrano
