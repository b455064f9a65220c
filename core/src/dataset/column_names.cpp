// Finding the VIN and caller-year columns by name.
#include "dataset/column_names.h"

#include "dataset/quote.h"
#include "db/db.h"

namespace kestrano {

namespace {

// Returns the first index whose name matches exactly, case included, or nullopt when none does.
std::optional<size_t> exact_field(const arrow::Schema& schema, std::string_view name) {
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (schema.fields[i]->name == name) return i;
  }
  return std::nullopt;
}

// Appends every case-insensitive match in schema order, so repeated calls can gather the matches
// for several candidate names.
void add_case_insensitive_matches(const arrow::Schema& schema, std::string_view name,
                                  std::vector<size_t>& out) {
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (eq_ignore_ascii_case_fast(schema.fields[i]->name, name)) out.push_back(i);
  }
}

DatasetError no_column_named(const std::string& name) {
  return DatasetError::invalid("no column named " + quote_name(name));
}

}  // namespace

DatasetResult<std::optional<size_t>> find_vin_column_by_name(
    const arrow::Schema& schema, const std::optional<std::string>& requested) {
  // A requested name must match exactly; no case folding or ambiguity check applies to it.
  if (requested) {
    const auto index = exact_field(schema, *requested);
    if (!index) return no_column_named(*requested);
    return index;
  }
  std::vector<size_t> matches;
  add_case_insensitive_matches(schema, DEFAULT_VIN_COLUMN, matches);
  // No match returns an empty optional rather than an error.
  if (matches.empty()) return std::optional<size_t>();
  if (matches.size() == 1) return std::optional<size_t>(matches[0]);
  // When two or more fields equal the default name up to ASCII case, they are reported by name
  // instead of one being picked.
  return DatasetError::invalid("ambiguous VIN column: " + join_field_names(schema, matches) +
                               " all match by name");
}

DatasetResult<std::optional<size_t>> find_year_column_by_name(
    const arrow::Schema& schema, const std::optional<std::string>& requested) {
  if (requested) {
    const auto index = exact_field(schema, *requested);
    if (!index) return no_column_named(*requested);
    return index;
  }
  std::vector<size_t> matches;
  // Matches of every candidate are pooled, so two fields that match different candidates are
  // ambiguous too.
  for (const std::string_view candidate : YEAR_COLUMN_CANDIDATES) {
    add_case_insensitive_matches(schema, candidate, matches);
  }
  if (matches.empty()) return std::optional<size_t>();
  if (matches.size() == 1) return std::optional<size_t>(matches[0]);
  return DatasetError::invalid("ambiguous caller-year column: " +
                               join_field_names(schema, matches));
}

// Joins the names with commas in the order of indices, for error messages.
std::string join_field_names(const arrow::Schema& schema, const std::vector<size_t>& indices) {
  std::string out;
  for (size_t k = 0; k < indices.size(); ++k) {
    if (k > 0) out += ", ";
    out += schema.fields[indices[k]]->name;
  }
  return out;
}

std::vector<std::string> field_names_at(const arrow::Schema& schema,
                                        const std::vector<size_t>& indices) {
  std::vector<std::string> out;
  out.reserve(indices.size());
  for (const size_t i : indices) out.push_back(schema.fields[i]->name);
  return out;
}

// Returns the names of the leading fields, leaving out the last projection_len + 1; for example, 6
// fields with projection_len 2 give the first 3 names. Too few fields give an empty string rather
// than underflowing.
std::string passthrough_names(const std::vector<arrow::FieldPtr>& fields, size_t projection_len) {
  const size_t n = fields.size() > projection_len + 1 ? fields.size() - projection_len - 1 : 0;
  std::string out;
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) out += ", ";
    out += fields[k]->name;
  }
  return out;
}

}  // namespace kestrano
