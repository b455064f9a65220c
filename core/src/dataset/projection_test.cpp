/*
 * Checks resolve_projection against the "basic" fixture archive with a table of cases, each giving
 * requests and either the expected columns or the exact error text, so the message wording is
 * pinned down too. A second test rebuilds the default projection with the same element_in_output
 * filter and checks that default_column_requests matches it in table order and resolves without
 * error. A third checks that column_kind_of maps only the exact spellings "int" and "decimal".
 */
#include "dataset/projection.h"

#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace kestrano {
namespace {

using testing::fixture;

// An empty `error` means the case expects success; no case can expect both columns and an error.
struct ProjectionCase {
  const char* label;
  std::vector<ColumnRequest> requests;
  std::vector<ProjectedColumn> columns;  // when `error` is empty
  std::string error;
};

TEST(ResolveProjection, RequestsInOrderAndTheirErrors) {
  const auto archive = fixture("basic");
  // Expected columns for fixture elements 26, 9 and 28, with the kinds their data types map to.
  const ProjectedColumn make{"Make", 26, ColumnKind::Text};
  const ProjectedColumn cylinders{"Engine Number of Cylinders", 9, ColumnKind::Int};
  const ProjectedColumn model{"Model", 28, ColumnKind::Text};
  // clang-format off
  const std::vector<ProjectionCase> cases = {
      {"ids and names keep the request order", {ElementIdRequest{9}, VariableNameRequest{"Make"},
       ElementIdRequest{28}}, {cylinders, make, model}, ""},
      {"empty", {}, {}, ""},
      {"id then the same element by name",
       {ElementIdRequest{26}, VariableNameRequest{"Make"}}, {},
       "element_id 26 (Make) requested more than once"},
      {"private element", {ElementIdRequest{196}}, {},
       "element_id 196 (Suggested VIN) never appears in decode output"},
      {"element without decode text", {ElementIdRequest{143}}, {},
       "element_id 143 (Error Code) never appears in decode output"},
      {"unknown id", {ElementIdRequest{4}}, {},
       "unknown element_id 4; valid ids are in kestrano.ELEMENTS (pin element_id, not variable name)"},
      {"negative id", {ElementIdRequest{-1}}, {},
       "unknown element_id -1; valid ids are in kestrano.ELEMENTS (pin element_id, not variable name)"},
      {"name differing in case", {VariableNameRequest{"make"}}, {},
       "unknown column \"make\"; valid names are in kestrano.ELEMENTS (matched exactly, "
       "case-sensitively)"},
      {"name with a quote and a newline", {VariableNameRequest{"a\"b\n"}}, {},
       "unknown column \"a\\\"b\\n\"; valid names are in kestrano.ELEMENTS (matched exactly, "
       "case-sensitively)"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Each case resolves afresh against the same Db, so duplicates are only tracked within one
    // request list.
    const auto result = resolve_projection(**archive, c.requests);
    if (c.error.empty()) {
      // ASSERT ends the test on the wrong alternative, so the std::get below cannot throw.
      ASSERT_TRUE(std::holds_alternative<std::vector<ProjectedColumn>>(result)) << c.label;
      EXPECT_EQ(std::get<std::vector<ProjectedColumn>>(result), c.columns) << c.label;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.label;
      EXPECT_EQ(std::get<std::string>(result), c.error) << c.label;
    }
  }
}

TEST(ResolveProjection, DefaultRequestsAreTheOutputElementsInTableOrder) {
  const auto archive = fixture("basic");
  const Db& db = **archive;
  const auto requests = default_column_requests(db);
  std::vector<int32_t> expected;
  for (const ElementRow& row : db.elements()) {
    if (element_in_output(db, row)) expected.push_back(row.id);
  }
  // Without this an empty fixture would pass trivially, since two empty lists compare equal.
  ASSERT_FALSE(expected.empty());
  std::vector<int32_t> ids;
  // std::get throws if default_column_requests ever produced a name request.
  for (const auto& r : requests) ids.push_back(std::get<ElementIdRequest>(r).id);
  EXPECT_EQ(ids, expected);
  const auto resolved = resolve_projection(db, requests);
  // Only success is checked here; the column contents follow from the ids compared above.
  ASSERT_TRUE(std::holds_alternative<std::vector<ProjectedColumn>>(resolved));
}

TEST(ColumnKindOf, OnlyExactIntAndDecimal) {
  EXPECT_EQ(column_kind_of("int"), ColumnKind::Int);
  EXPECT_EQ(column_kind_of("decimal"), ColumnKind::Decimal);
  // Capitalised "Int" is not the exact spelling, so it falls to Text.
  EXPECT_EQ(column_kind_of("Int"), ColumnKind::Text);
  EXPECT_EQ(column_kind_of("lookup"), ColumnKind::Text);
  EXPECT_EQ(column_kind_of("string"), ColumnKind::Text);
}

}  // namespace
}  // namespace kestrano
