#include "db/schema_slots.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>

#include "db/per_db.h"
#include "testing/fixture.h"
#include "testing/run_together.h"

namespace kestrano {
namespace {

constexpr int THREADS = 8;

// Schemas 1-3 have a VinSchemaRow, 4 is only named by a link; 9 is in
// neither table.
constexpr std::string_view SCHEMAS_SQL = R"sql(
INSERT INTO Wmi_VinSchema (Id, WmiId, VinSchemaId, YearFrom, YearTo) VALUES
  (1, 1, 2, 2000, NULL), (2, 1, 4, 2000, NULL);
INSERT INTO VinSchema (Id, Name, TobeQCed) VALUES (1, 'a', 0), (2, 'b', 0), (3, 'c', 0);
)sql";

// Threads racing for the first value of each schema all get one and the
// same value, and later reads find it.
TEST(SchemaSlots, ConcurrentFirstUseKeepsOneValue) {
  const auto archive = testing::fixture_from_sql(SCHEMAS_SQL);
  SchemaSlots<std::string> slots(**archive);
  constexpr std::array<int32_t, 5> IDS = {1, 2, 3, 4, 9};
  std::array<std::array<const std::string*, IDS.size()>, THREADS> seen{};
  testing::run_together(THREADS, [&](int t) {
    for (size_t k = 0; k < IDS.size(); ++k) {
      const size_t i = (k + static_cast<size_t>(t)) % IDS.size();
      seen[t][i] = &slots.get(IDS[i], [&] { return "schema " + std::to_string(IDS[i]); });
    }
  });
  for (size_t i = 0; i < IDS.size(); ++i) {
    EXPECT_EQ(*seen[0][i], "schema " + std::to_string(IDS[i]));
    for (int t = 1; t < THREADS; ++t) EXPECT_EQ(seen[t][i], seen[0][i]) << IDS[i];
    EXPECT_TRUE(slots.built(IDS[i]));
    EXPECT_EQ(&slots.get(IDS[i], [] { return std::string("never built"); }), seen[0][i]);
  }
  EXPECT_FALSE(slots.built(5));
}

// One object per Db, made once however many threads ask first.
struct Counted {
  static inline std::atomic<int> made{0};
  explicit Counted(const Db& db) : db(&db) { made.fetch_add(1); }
  const Db* db;
};

TEST(PerDb, OneObjectPerDb) {
  const auto first = testing::fixture_from_sql(std::string(SCHEMAS_SQL) + "-- first\n");
  const auto second = testing::fixture_from_sql(std::string(SCHEMAS_SQL) + "-- second\n");
  std::array<const Counted*, THREADS> seen{};
  testing::run_together(THREADS, [&](int t) {
    const Db& db = t % 2 == 0 ? **first : **second;
    for (int k = 0; k < 100; ++k) seen[t] = &per_db<Counted>(t % 2 == 0 ? **second : **first);
    seen[t] = &per_db<Counted>(db);
  });
  EXPECT_EQ(Counted::made.load(), 2);
  for (int t = 0; t < THREADS; ++t) {
    EXPECT_EQ(seen[t], seen[t % 2]);
    EXPECT_EQ(seen[t]->db, t % 2 == 0 ? &**first : &**second);
  }
  EXPECT_NE(seen[0], seen[1]);
}

}  // namespace
}  // namespace kestrano
