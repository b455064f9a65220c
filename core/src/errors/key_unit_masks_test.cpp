#include "errors/key_unit_masks.h"

#include <gtest/gtest.h>

#include <array>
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
  const std::string outside[] = {"[a-c]x|Y", "\xC3\xA9" "B", "*****|********Z", "a*b**|*cd"};
  for (const std::string& k : outside) keys.push_back(k);
  ASSERT_EQ(keys.size(), 7u);

  for (int round = 0; round < 2; ++round) {
    for (const std::string_view key : keys) {
      KeyUnitMasks scratch;
      const KeyUnitMasks& masks = key_unit_masks(db, key, scratch);
      // The characters the list names at each unit held, and whether any
      // lies outside the masks' range.
      std::array<std::array<bool, 128>, 9> named{};
      bool exact = true;
      for (const KeyChar& kc : *cached_key_chars(key)) {
        if (kc.character == '|' || kc.position > 8 || kc.position == 6 || kc.position == 7) {
          continue;
        }
        if (kc.character < 0x20 || kc.character >= 0x60) {
          exact = false;
          continue;
        }
        named[kc.position][kc.character] = true;
      }
      EXPECT_EQ(masks.exact, exact) << key;
      for (const uint32_t u : KeyUnitMasks::UNITS) {
        for (uint32_t c = 0; c < 128; ++c) {
          EXPECT_EQ(masks.names(u, c), named[u][c]) << key << " " << u << " " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrano
