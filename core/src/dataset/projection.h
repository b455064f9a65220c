// The element projection of a dataset decode: the caller's column requests
// (element ids or variable names) checked against the element table and
// turned into output columns with their value kinds.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "db/db.h"

namespace kestrano {

// One entry of the `columns` argument: an element id or a variable name.
struct ElementIdRequest {
  int32_t id;
  friend bool operator==(const ElementIdRequest&, const ElementIdRequest&) = default;
};
struct VariableNameRequest {
  std::string name;
  friend bool operator==(const VariableNameRequest&, const VariableNameRequest&) = default;
};
using ColumnRequest = std::variant<ElementIdRequest, VariableNameRequest>;

// How projected columns are named: by variable name, or "attr_<element id>".
enum class ColumnNaming : uint8_t { Variable = 0, Id = 1 };

// The value kind of a projected column, from the element's data type:
// "int" -> Int (Int64), "decimal" -> Decimal (Float64), anything else Text.
enum class ColumnKind : uint8_t { Text = 0, Int = 1, Decimal = 2 };

ColumnKind column_kind_of(std::string_view data_type);

struct ProjectedColumn {
  std::string name;  // the element's variable name, whatever the request was
  int32_t element_id = 0;
  ColumnKind kind = ColumnKind::Text;
  friend bool operator==(const ProjectedColumn&, const ProjectedColumn&) = default;
};

// One ElementId request per element that passes the output filter, in
// element-table order: the projection when the caller names no columns.
std::vector<ColumnRequest> default_column_requests(const Db& db);

// Resolves the requests in order; the first unknown, repeated or never-output
// element ends it with its message (the callers make it an Invalid error).
std::variant<std::vector<ProjectedColumn>, std::string> resolve_projection(
    const Db& db, const std::vector<ColumnRequest>& requests);

}  // namespace kestrano
