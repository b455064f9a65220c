// Resolving the element projection against the element table.
#include "dataset/projection.h"

#include <unordered_set>

#include "dataset/quote.h"

namespace kestrano {

// The match is exact and case-sensitive, so "Int", "lookup" or "string" all give Text.
ColumnKind column_kind_of(std::string_view data_type) {
  if (data_type == "int") return ColumnKind::Int;
  if (data_type == "decimal") return ColumnKind::Decimal;
  return ColumnKind::Text;
}

// Uses the same element_in_output test that resolve_projection applies, so these requests never
// fail its never-output check; an element table with no output elements gives an empty list.
std::vector<ColumnRequest> default_column_requests(const Db& db) {
  std::vector<ColumnRequest> out;
  for (const ElementRow& row : db.elements()) {
    if (element_in_output(db, row)) out.emplace_back(ElementIdRequest{row.id});
  }
  return out;
}

namespace {

// The first element row whose variable name equals `name` byte for byte.
const ElementRow* element_by_name(const Db& db, std::string_view name) {
  // A linear scan for each name request, so n name requests over m elements cost n×m text
  // comparisons.
  for (const ElementRow& row : db.elements()) {
    if (db.text(row.name) == name) return &row;
  }
  return nullptr;
}

}  // namespace

// Stops at the first failing request and returns only its message, never a partial column list; an
// empty request list gives an empty column vector, not an error.
std::variant<std::vector<ProjectedColumn>, std::string> resolve_projection(
    const Db& db, const std::vector<ColumnRequest>& requests) {
  std::vector<ProjectedColumn> out;
  out.reserve(requests.size());
  // Ids already emitted: an id request and a name request for the same element both land on one
  // row, e.g. 26 and then "Make", and the second is refused.
  std::unordered_set<int32_t> taken;
  for (const ColumnRequest& request : requests) {
    const ElementRow* row = nullptr;
    if (const auto* by_id = std::get_if<ElementIdRequest>(&request)) {
      row = db.element_row(by_id->id);
      if (row == nullptr) {
        return "unknown element_id " + std::to_string(by_id->id) +
               "; valid ids are in kestrano.ELEMENTS (pin element_id, not variable name)";
      }
    } else {
      // Not an id request, so the variant holds the name alternative and std::get cannot throw
      // here.
      const std::string& name = std::get<VariableNameRequest>(request).name;
      row = element_by_name(db, name);
      if (row == nullptr) {
        return "unknown column " + quote_name(name) +
               "; valid names are in kestrano.ELEMENTS (matched exactly, case-sensitively)";
      }
    }
    const std::string_view variable = db.text(row->name);
    // For example "26 (Make)"; both refusals below show it.
    const std::string label = std::to_string(row->id) + " (" + std::string(variable) + ")";
    if (!taken.insert(row->id).second) return "element_id " + label + " requested more than once";
    if (!element_in_output(db, *row))
      return "element_id " + label + " never appears in decode output";
    // The column takes the variable name even for an id request; its kind comes from the element's
    // data type text.
    out.push_back({std::string(variable), row->id, column_kind_of(db.text(row->data_type))});
  }
  return out;
}

}  // namespace kestrano
