// The output schema of a dataset decode and its checks.
#include "dataset/output_schema.h"

#include <algorithm>

#include "base/panic.h"
#include "dataset/quote.h"

namespace kestrano {

namespace {

// The six binary and string type ids, matched after dictionary unwrapping, that a VIN column may
// hold.
bool is_text_type(arrow::TypeId id) {
  using arrow::TypeId;
  return id == TypeId::Binary || id == TypeId::LargeBinary || id == TypeId::BinaryView ||
         id == TypeId::Utf8 || id == TypeId::LargeUtf8 || id == TypeId::Utf8View;
}

// Unlike year detection, the caller-year check also accepts float types, because an explicitly
// named year column only has to be numeric.
bool is_numeric_type(arrow::TypeId id) {
  using arrow::TypeId;
  switch (id) {
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64:
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64: return true;
    default: return false;
  }
}

// Int maps to Int64 and Decimal to Float64. Text leaves the switch, and so would any value outside
// the enum, so both end up as Utf8.
arrow::DataTypePtr type_of_kind(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Int: return arrow::int64();
    case ColumnKind::Decimal: return arrow::float64();
    case ColumnKind::Text: break;
  }
  return arrow::utf8();
}

}  // namespace

// Variable naming uses the variable name as it stands; any other naming gives "attr_" plus the
// element id, e.g. 26 becomes attr_26.
std::string output_column_name(const ProjectedColumn& column, ColumnNaming naming) {
  if (naming == ColumnNaming::Variable) return column.name;
  return "attr_" + std::to_string(column.element_id);
}

// Checks run in a fixed order: VIN index in range, VIN type is text, year index not equal to the
// VIN index, year index in range, year type numeric. The first failure wins, so the same-column
// error appears before any year type error. The output field order (VIN, caller year,
// decoded_model_year, then projected columns) is what every decoded batch must follow.
DatasetResult<BatchDecoder> build_output_schema(const arrow::Schema& input, size_t vin_index,
                                                std::optional<size_t> year_index,
                                                std::vector<ProjectedColumn> projection,
                                                ColumnNaming naming) {
  const size_t n = input.fields.size();
  if (vin_index >= n) {
    return DatasetError::invalid("VIN column index " + std::to_string(vin_index) +
                                 " is past the end of a " + std::to_string(n) + "-column schema");
  }
  const arrow::Field& vin = *input.fields[vin_index];
  // Unwrapping lets a dictionary of Utf8 or Binary pass. The message uses the declared type, so a
  // rejected dictionary shows as e.g. Dictionary(Int32, Int64).
  if (!is_text_type(vin.type->unwrap_dictionary().id)) {
    return DatasetError::invalid("VIN column " + quote_name(vin.name) + " holds " +
                                 vin.type->to_string() + ", not text");
  }
  if (year_index) {
    if (*year_index == vin_index) {
      return DatasetError::invalid("column " + quote_name(vin.name) +
                                   " was named as both the VIN and the caller-year column");
    }
    if (*year_index >= n) {
      return DatasetError::invalid("caller-year column index " + std::to_string(*year_index) +
                                   " is past the end of a " + std::to_string(n) + "-column schema");
    }
    const arrow::Field& year = *input.fields[*year_index];
    if (!is_numeric_type(year.type->unwrap_dictionary().id)) {
      return DatasetError::invalid("caller-year column " + quote_name(year.name) + " holds " +
                                   year.type->to_string() +
                                   ", not a number; cast it to an integer or float column first");
    }
  }

  // The three extra slots are the VIN, the optional caller year and decoded_model_year.
  std::vector<arrow::FieldPtr> fields;
  fields.reserve(projection.size() + 3);
  // Output names taken so far, compared exactly and case-sensitively; only the VIN and caller-year
  // names are passed through, so other input columns cannot collide.
  std::vector<std::string> used;
  used.reserve(projection.size() + 3);
  // The VIN is output as Utf8 whatever its text, binary or dictionary input type, and the caller
  // year as Int32 whatever its numeric input type.
  fields.push_back(arrow::make_field(vin.name, arrow::utf8()));
  used.push_back(vin.name);
  if (year_index) {
    const std::string& name = input.fields[*year_index]->name;
    fields.push_back(arrow::make_field(name, arrow::int32()));
    used.push_back(name);
  }
  const auto is_used = [&](std::string_view name) {
    return std::find(used.begin(), used.end(), name) != used.end();
  };
  // Only the VIN or caller-year name can clash here. A differently cased name, or a
  // non-passthrough input column called decoded_model_year, does not.
  if (is_used(DECODED_MODEL_YEAR)) {
    return DatasetError::invalid("input already has a column named " +
                                 quote_name(DECODED_MODEL_YEAR) + "; remove or rename it");
  }
  used.emplace_back(DECODED_MODEL_YEAR);
  fields.push_back(arrow::make_field(std::string(DECODED_MODEL_YEAR), arrow::int32()));
  for (const ProjectedColumn& column : projection) {
    std::string name = output_column_name(column, naming);
    if (is_used(name)) {
      return DatasetError::invalid(
          "projected column " + quote_name(name) +
          " collides with a passthrough column of the same name; rename the input column or drop "
          "that element from the projection");
    }
    used.push_back(name);
    // Both keys are written under either naming, so an attr_ column still records its variable
    // name.
    arrow::Metadata metadata = {{"element_id", std::to_string(column.element_id)},
                                {"variable", column.name}};
    fields.push_back(
        arrow::make_field(std::move(name), type_of_kind(column.kind), true, std::move(metadata)));
  }
  auto schema = std::make_shared<arrow::Schema>();
  schema->fields = std::move(fields);
  return BatchDecoder{vin_index, year_index, std::move(projection), std::move(schema)};
}

// Linear search that returns the first slot holding index, e.g. 5 in {2, 5} gives 1. The panic
// means a caller asked for a column that its source was not set to read.
size_t kept_column_position(const std::vector<size_t>& kept, size_t index) {
  for (size_t k = 0; k < kept.size(); ++k) {
    if (kept[k] == index) return k;
  }
  KESTRANO_PANIC("a kept column");
}

}  // namespace kestrano
