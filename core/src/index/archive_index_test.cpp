#include "index/archive_index.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/json_escape.h"
#include "testing/fixture.h"

namespace kestrano {
namespace {

// Every answer of the index equals the Db's: element rows and lookup names
// for every id of every table, a margin around them, and ids far outside.
void expect_same_as_db(const Db& db) {
  const ArchiveIndex& index = archive_index(db);
  EXPECT_EQ(&archive_index(db), &index);  // built once
  for (int32_t id = -2; id < static_cast<int32_t>(db.element_index().size()) + 2; ++id) {
    const ElementRow* row = db.element_row(id);
    const ElementInfo* info = index.element(static_cast<uint32_t>(id));
    ASSERT_EQ(info != nullptr, row != nullptr) << id;
    if (row == nullptr) continue;
    EXPECT_EQ(info->row, row);
    EXPECT_EQ(info->name, db.text(row->name));
    EXPECT_EQ(info->in_output, element_in_output(db, *row));
    std::string member;
    append_json_string(member, db.text(row->name));
    EXPECT_EQ(info->json_member, member + ":");
    // The variable id is the smallest id of an element of the same name.
    int32_t smallest = id;
    for (int32_t other = 0; other < id; ++other) {
      const ElementRow* o = db.element_row(other);
      if (o != nullptr && db.text(o->name) == db.text(row->name)) {
        smallest = other;
        break;
      }
    }
    EXPECT_EQ(info->variable_id, static_cast<uint32_t>(smallest)) << id;
  }
  const auto ranges = db.lookup_ranges();
  const auto values = db.lookup_values();
  for (size_t t = 0; t < ranges.size() + 1; ++t) {
    const auto table = static_cast<uint16_t>(t);
    std::vector<int64_t> ids = {INT32_MIN, -1, 0, 1, INT32_MAX};
    if (t < ranges.size()) {
      for (uint32_t r = ranges[t].first; r < ranges[t].end && r < values.size(); ++r) {
        for (int64_t d = -2; d <= 2; ++d) ids.push_back(values[r].id + d);
      }
    }
    for (const int64_t id : ids) {
      if (id < INT32_MIN || id > INT32_MAX) continue;
      const auto i = static_cast<int32_t>(id);
      ASSERT_EQ(index.lookup_value_name(table, i), db.lookup_value_name(table, i))
          << "table " << t << " id " << i;
    }
  }
}

TEST(ArchiveIndex, AnswersAsTheDb) {
  // Sparse ids (an array would waste too much) and repeated ids (the first
  // row wins) alongside ordinary ones.
  const auto fixture = testing::fixture_from_sql(R"sql(
INSERT INTO Make (Id, Name) VALUES (1, 'A'), (2, 'B'), (5, 'C'), (2000000000, 'far');
INSERT INTO Model (Id, Name) VALUES (7, 'x'), (9, 'y');
INSERT INTO BodyStyle (Id, Name) VALUES (3, 'first'), (4, 'z');
)sql");
  expect_same_as_db(**fixture);
  const auto real = testing::real_archive();
  if (!real) GTEST_SKIP() << "no real archive in this build";
  expect_same_as_db(**real);
}

}  // namespace
}  // namespace kestrano
