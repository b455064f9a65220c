#include "corrections/key_unit_masks.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "corrections/key_chars_cache.h"
#include "testing/fixture.h"
#include "testing/random_archive.h"
#include "testing/run_together.h"

namespace kestrano {
namespace {

// The masks of a key computed from its KeyChar list: the characters named at
// each held unit, and whether one lies outside the masks' range.
struct NamedChars {
  std::array<std::array<bool, 128>, 9> named{};
  bool exact = true;
};

NamedChars named_chars(std::string_view key) {
  NamedChars out;
  for (const KeyChar& kc : *cached_key_chars(key)) {
    if (kc.character == '|' || kc.position > 8 || kc.position == 6 || kc.position == 7) continue;
    if (kc.character < 0x20 || kc.character >= 0x60) {
      out.exact = false;
      continue;
    }
    out.named[kc.position][kc.character] = true;
  }
  return out;
}

void expect_masks(const KeyUnitMasks& masks, std::string_view key) {
  const NamedChars expected = named_chars(key);
  EXPECT_EQ(masks.exact, expected.exact) << key;
  for (const uint32_t u : KeyUnitMasks::UNITS) {
    for (uint32_t c = 0; c < 128; ++c) {
      ASSERT_EQ(masks.names(u, c), expected.named[u][c]) << key << " " << u << " " << c;
    }
  }
}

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
  const std::string outside[] = {"[a-c]x|Y",
                                 "\xC3\xA9"
                                 "B",
                                 "*****|********Z", "a*b**|*cd"};
  for (const std::string& k : outside) keys.push_back(k);
  ASSERT_EQ(keys.size(), 7u);

  for (int round = 0; round < 2; ++round) {
    for (const std::string_view key : keys) {
      KeyUnitMasks scratch;
      expect_masks(key_unit_masks(db, key, scratch), key);
    }
  }
}

// Threads racing for the first masks of many keys of a fresh archive each
// get the right masks, and afterwards every archive key is held once.
TEST(KeyUnitMasks, ConcurrentFirstUse) {
  const auto archive =
      testing::fixture_from_sql(testing::random_archive_sql(23, 2, 8, 40) + "-- concurrent use\n");
  const Db& db = **archive;
  std::vector<std::string_view> keys;
  for (const PatternRow& row : db.patterns()) keys.push_back(db.text(row.keys));
  constexpr int THREADS = 8;
  std::vector<std::vector<KeyUnitMasks>> seen(THREADS, std::vector<KeyUnitMasks>(keys.size()));
  testing::run_together(THREADS, [&](int t) {
    for (size_t k = 0; k < keys.size(); ++k) {
      const size_t i = (k + static_cast<size_t>(t) * 37) % keys.size();
      KeyUnitMasks scratch;
      seen[t][i] = key_unit_masks(db, keys[i], scratch);
    }
  });
  for (size_t i = 0; i < keys.size(); ++i) {
    for (int t = 0; t < THREADS; ++t) expect_masks(seen[t][i], keys[i]);
    KeyUnitMasks scratch;
    const KeyUnitMasks* held = &key_unit_masks(db, keys[i], scratch);
    EXPECT_NE(held, &scratch) << keys[i];
    EXPECT_EQ(&key_unit_masks(db, keys[i], scratch), held);
  }
}

}  // namespace
}  // namespace kestrano
