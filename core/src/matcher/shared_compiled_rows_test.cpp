/*
 * Builds a seeded random archive of 12 VIN schemas with 30 pattern rows each and has eight threads
 * fetch the shared compiled schema for every id at once. It then checks that all threads, and a
 * later call, saw the same pointer for each schema. It also checks that match_compiled_schema
 * returns the same row indices as filtering the schema's rows one by one with key_matches.
 */
#include "matcher/shared_compiled_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "matcher/expression_cache.h"
#include "matcher/key_match.h"
#include "testing/fixture.h"
#include "testing/random_archive.h"
#include "testing/run_together.h"

namespace kestrano {
namespace {

// Threads racing for the first compiled rows of every schema of a fresh
// archive all get one and the same compiled schema each, and it matches VIN
// keys exactly as key_matches does row by row.
TEST(SharedCompiledRows, ConcurrentFirstUseGivesOneSchemaEach) {
  const auto archive =
      testing::fixture_from_sql(testing::random_archive_sql(31, 2, 12, 30) + "-- concurrent use\n");
  const Db& db = **archive;
  std::vector<int32_t> ids;
  for (const VinSchemaRow& row : db.vin_schemas()) ids.push_back(row.id);
  ASSERT_EQ(ids.size(), 12u);

  constexpr int THREADS = 8;
  std::vector<std::vector<const CompiledSchema*>> seen(THREADS, std::vector<const CompiledSchema*>(
                                                                    ids.size()));
  testing::run_together(THREADS, [&](int t) {
    for (size_t k = 0; k < ids.size(); ++k) {
      // Each thread starts at a different index, 5t mod 12, so the threads ask for schemas in
      // differing orders and first uses collide; for example, thread 1 starts at schema 5 and
      // thread 3 at schema 3.
      const size_t i = (k + static_cast<size_t>(t) * 5) % ids.size();
      seen[t][i] = &shared_compiled_schema(db, ids[i]);
    }
  });

  std::mt19937 rng(3);
  const std::string alphabet = "ABCDHMZ0123456789|";
  ExpressionCacheBorrow cache;
  const auto flags = db.pattern_element_flags();
  size_t compiled = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    for (int t = 1; t < THREADS; ++t) ASSERT_EQ(seen[t][i], seen[0][i]);
    EXPECT_EQ(&shared_compiled_schema(db, ids[i]), seen[0][i]);
    const auto rows = db.patterns_of_schema(ids[i]);
    // Sums the open and fixed entries of every compiled schema so the final check can compare them
    // against 12 schemas of 30 rows.
    compiled += seen[0][i]->open.size() + seen[0][i]->fixed.size();
    for (int n = 0; n < 300; ++n) {
      std::string vin_key;
      // Random keys are 0 to 15 characters long, so the empty key is tried as well.
      for (size_t k = rng() % 16; k > 0; --k) vin_key += alphabet[rng() % alphabet.size()];
      std::vector<uint32_t> expected;
      for (uint32_t p = 0; p < rows.size(); ++p) {
        const PatternRow& row = rows[p];
        // A row counts only when its element id indexes the flags table and its flag is nonzero;
        // the compiled matcher is expected to return exactly those rows that also match.
        const bool decodable = row.element_id >= 0 &&
                               static_cast<size_t>(row.element_id) < flags.size() &&
                               flags[row.element_id] != 0;
        if (decodable && key_matches(*cache, row, db.text(row.keys), db.text(row.regex), vin_key)) {
          expected.push_back(p);
        }
      }
      std::vector<uint32_t> got;
      match_compiled_schema(db, *seen[0][i], rows, vin_key, got);
      EXPECT_EQ(got, expected) << ids[i] << " " << vin_key;
    }
  }
  EXPECT_EQ(compiled, 12u * 30u);  // every row is pattern-decodable here
}

}  // namespace
}  // namespace kestrano
