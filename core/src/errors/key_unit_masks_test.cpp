#include "errors/key_unit_masks.h"

#include <gtest/gtest.h>

#include <string>

#include "errors/key_chars_cache.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

// The masks name exactly the characters of the key's KeyChar list at units
// 1-8 ("|" left out), for archive texts (remembered, asked twice) and for
// texts outside the archive alike.
TEST(KeyUnitMasks, NameTheKeysCharacters) {
  const auto archive = testing::fixture_from_sql(R"sql(
INSERT INTO Pattern (Id, VinSchemaId, Keys, ElementId, AttributeId, CreatedOn) VALUES
  (1, 1, '*P2[D-M]*|*G', 28, 'x', NULL), (2, 1, '**###|[^A]', 28, 'x', NULL),
  (3, 1, 'A[1268_]', 28, 'x', NULL);
)sql");
  const Db& db = **archive;
  std::vector<std::string_view> keys;
  for (const PatternRow& row : db.patterns()) keys.push_back(db.text(row.keys));
  const std::string outside[] = {"[a-c]x|Y", "\xC3\xA9" "B", "*****|********Z"};
  for (const std::string& k : outside) keys.push_back(k);
  ASSERT_EQ(keys.size(), 6u);

  for (int round = 0; round < 2; ++round) {
    for (const std::string_view key : keys) {
      KeyUnitMasks scratch;
      const KeyUnitMasks& masks = key_unit_masks(db, key, scratch);
      bool ascii = true;
      KeyUnitMasks expected;
      for (const KeyChar& kc : *cached_key_chars(key)) {
        if (kc.character == '|' || kc.position > 8) continue;
        if (kc.character >= 128) {
          ascii = false;
          continue;
        }
        expected.unit[kc.position][kc.character >> 6] |= uint64_t{1} << (kc.character & 63);
      }
      EXPECT_EQ(masks.ascii, ascii) << key;
      EXPECT_EQ(masks.unit, expected.unit) << key;
      for (uint32_t u = 1; u <= 8; ++u) {
        for (uint32_t c = 0; c < 128; ++c) {
          EXPECT_EQ(masks.names(u, c), ((expected.unit[u][c >> 6] >> (c & 63)) & 1) != 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrano
