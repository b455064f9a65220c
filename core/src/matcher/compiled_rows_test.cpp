#include "matcher/compiled_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "matcher/key_match.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

// A schema split by first byte matches exactly the rows key_matches
// accepts, in table order, for VIN keys of every length: keys with fixed
// and open first bytes, classes, "_", "#", long keys and a row whose element
// may not come from patterns (never matched).
TEST(CompiledRows, SplitSchemaMatchesAsKeyMatches) {
  const auto archive = testing::fixture_from_sql(R"sql(
INSERT INTO Element (Id, Name, Code, IsPrivate, GroupName, DataType, Decode, weight) VALUES
  (28, 'Model', 'Model', 0, 'General', 'lookup', 'Pattern', 96),
  (26, 'Make', 'Make', 0, 'General', 'lookup', 'Pattern', 1);
INSERT INTO Pattern (Id, VinSchemaId, Keys, ElementId, AttributeId, CreatedOn) VALUES
  (1, 7, 'A', 28, 'x', NULL), (2, 7, '*B', 28, 'x', NULL), (3, 7, 'A[B-D]*|*1', 28, 'x', NULL),
  (4, 7, '[AB]C', 28, 'x', NULL), (5, 7, '_', 28, 'x', NULL), (6, 7, 'B#', 28, 'x', NULL),
  (7, 7, 'AB***|*******12', 28, 'x', NULL), (8, 7, 'A', 26, 'x', NULL),
  (9, 7, '[^A]B', 28, 'x', NULL), (10, 7, 'ABCDE|ABCDEFGHIJK', 28, 'x', NULL),
  (11, 7, 'C*C', 28, 'x', NULL), (12, 7, 'B', 28, 'x', NULL);
)sql");
  const Db& db = **archive;
  const auto rows = db.patterns_of_schema(7);
  ASSERT_EQ(rows.size(), 12u);
  const auto flags = db.pattern_element_flags();
  ExpressionCacheBorrow cache;
  const CompiledSchema schema = split_by_first_byte(compile_rows(db, rows, flags, *cache));

  std::mt19937 rng(11);
  const std::string alphabet = "ABCD1#|*_";
  for (int n = 0; n < 5000; ++n) {
    std::string vin_key;
    const size_t length = rng() % 20;
    for (size_t i = 0; i < length; ++i) vin_key += alphabet[rng() % alphabet.size()];
    std::vector<uint32_t> expected;
    for (uint32_t p = 0; p < rows.size(); ++p) {
      const PatternRow& row = rows[p];
      const bool decodable = row.element_id >= 0 &&
                             static_cast<size_t>(row.element_id) < flags.size() &&
                             flags[row.element_id] != 0;
      if (decodable && key_matches(*cache, row, db.text(row.keys), db.text(row.regex), vin_key)) {
        expected.push_back(p);
      }
    }
    std::vector<uint32_t> got = {999};  // positions are appended after what is there
    match_compiled_schema(db, schema, rows, vin_key, got);
    got.erase(got.begin());
    EXPECT_EQ(got, expected) << vin_key;
  }
}

}  // namespace
}  // namespace kestrano
