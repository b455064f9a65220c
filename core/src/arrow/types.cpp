// Data types, fields and schemas: display names, equality, the shared simple
// types and the checked record-batch constructor.
#include "arrow/types.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string_view>

#include "arrow/format.h"
#include "base/lazy_value.h"

namespace kestrano::arrow {
namespace {

// Identical pointers, both null included, are equal, and one null against a non-null is not;
// otherwise the types compare structurally.
bool same_type(const DataTypePtr& a, const DataTypePtr& b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return *a == *b;
}

// Fields compare position by position, so the same fields in another order differ, unlike
// metadata.
bool same_fields(const std::vector<FieldPtr>& a, const std::vector<FieldPtr>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == nullptr || b[i] == nullptr || !(*a[i] == *b[i])) return false;
  }
  return true;
}

// Key/value metadata compares as a map: the order of the entries carries no
// meaning.
bool same_metadata(const Metadata& a, const Metadata& b) {
  if (a.size() != b.size()) return false;
  // Equal sizes are checked first so unequal lists return at once; the in-order comparison saves
  // the sort when both lists already agree.
  if (a == b) return true;
  // Sorting the copies compares the lists as multisets: [(a,1),(b,2)] equals [(b,2),(a,1)], but a
  // repeated key counts as often as it appears.
  Metadata x = a, y = b;
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

// A missing type prints as "?" instead of failing, so error messages can still be built from
// partial types.
std::string type_name(const DataTypePtr& t) { return t ? t->to_string() : "?"; }

std::string child_type_name(const DataType& t, size_t i) {
  return i < t.children.size() && t.children[i] ? type_name(t.children[i]->type) : "?";
}

std::string child_type_list(const DataType& t, size_t first) {
  std::string out;
  for (size_t i = first; i < t.children.size(); ++i) {
    if (i > first) out += ", ";
    out += child_type_name(t, i);
  }
  return out;
}

// An empty view marks an unknown unit letter, which the callers below check before accepting a
// format.
std::string_view unit_name(char c) {
  switch (c) {
    case 's': return "Second";
    case 'm': return "Millisecond";
    case 'u': return "Microsecond";
    case 'n': return "Nanosecond";
    default: return {};
  }
}

// A readable name for a type this layer keeps only by its format string.
std::string other_name(const DataType& t) {
  // Anything unrecognised is named Unknown with its raw format, so every format string gets a
  // name.
  const std::string_view f = t.format;
  const auto unknown = [&] { return "Unknown(\"" + t.format + "\")"; };
  if (f == "tdD") return "Date32";
  if (f == "tdm") return "Date64";
  // A second or millisecond time is Time32 and a microsecond or nanosecond time is Time64: "tts"
  // gives Time32(Second), and "ttn" gives Time64(Nanosecond).
  if (f.size() == 3 && f.substr(0, 2) == "tt" && !unit_name(f[2]).empty()) {
    return std::string(f[2] == 's' || f[2] == 'm' ? "Time32(" : "Time64(") +
           std::string(unit_name(f[2])) + ")";
  }
  // The timezone follows the colon and may be empty: "tsu:UTC" prints Timestamp(Microsecond,
  // Some("UTC")), and "tsn:" prints Timestamp(Nanosecond, None).
  if (f.size() >= 4 && f.substr(0, 2) == "ts" && f[3] == ':' && !unit_name(f[2]).empty()) {
    const std::string_view tz = f.substr(4);
    return "Timestamp(" + std::string(unit_name(f[2])) + ", " +
           (tz.empty() ? std::string("None") : "Some(\"" + std::string(tz) + "\")") + ")";
  }
  if (f.size() == 3 && f.substr(0, 2) == "tD" && !unit_name(f[2]).empty()) {
    return "Duration(" + std::string(unit_name(f[2])) + ")";
  }
  if (f == "tiM") return "Interval(YearMonth)";
  if (f == "tiD") return "Interval(DayTime)";
  if (f == "tin") return "Interval(MonthDayNano)";
  if (f.substr(0, 2) == "d:") {
    // d:precision,scale[,bitwidth]
    std::string_view rest = f.substr(2);
    // Without a third part the width defaults to 128: "d:10,2" prints Decimal128(10, 2), and
    // "d:38,4,256" prints Decimal256(38, 4). A format with no comma at all is unknown.
    std::string width = "128";
    const size_t first = rest.find(',');
    if (first == std::string_view::npos) return unknown();
    const size_t second = rest.find(',', first + 1);
    if (second != std::string_view::npos) width = std::string(rest.substr(second + 1));
    const std::string_view precision = rest.substr(0, first);
    const std::string_view scale = rest.substr(first + 1, second == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : second - first - 1);
    return "Decimal" + width + "(" + std::string(precision) + ", " + std::string(scale) + ")";
  }
  // List-like formats name their single child's type, or "?" when it is absent.
  if (f == "+l") return "List(" + child_type_name(t, 0) + ")";
  if (f == "+L") return "LargeList(" + child_type_name(t, 0) + ")";
  if (f == "+vl") return "ListView(" + child_type_name(t, 0) + ")";
  if (f == "+vL") return "LargeListView(" + child_type_name(t, 0) + ")";
  if (f.substr(0, 3) == "+w:") {
    return "FixedSizeList(" + child_type_name(t, 0) + ", " + std::string(f.substr(3)) + ")";
  }
  if (f == "+m") {
    // A map's single child is the entries struct of keys and values.
    const DataTypePtr entries = t.children.empty() || !t.children[0] ? nullptr
                                                                     : t.children[0]->type;
    // When the entries struct has exactly two children, those two are listed; otherwise the map's
    // own children are.
    if (entries && entries->children.size() == 2) {
      return "Map(" + child_type_list(*entries, 0) + ")";
    }
    return "Map(" + child_type_list(t, 0) + ")";
  }
  // Union formats list every child type; the part after the colon is not printed.
  if (f.substr(0, 4) == "+ud:") return "Union(Dense, " + child_type_list(t, 0) + ")";
  if (f.substr(0, 4) == "+us:") return "Union(Sparse, " + child_type_list(t, 0) + ")";
  if (f == "+r") return "RunEndEncoded(" + child_type_list(t, 0) + ")";
  return unknown();
}

// Stores the table's format string with the id; for ids without one, the format stays empty.
DataTypePtr make_simple(TypeId id) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  t->format = simple_format(id);
  return t;
}

}  // namespace

std::string DataType::to_string() const {
  switch (id) {
    case TypeId::Null: return "Null";
    case TypeId::Boolean: return "Boolean";
    case TypeId::Int8: return "Int8";
    case TypeId::Int16: return "Int16";
    case TypeId::Int32: return "Int32";
    case TypeId::Int64: return "Int64";
    case TypeId::UInt8: return "UInt8";
    case TypeId::UInt16: return "UInt16";
    case TypeId::UInt32: return "UInt32";
    case TypeId::UInt64: return "UInt64";
    case TypeId::Float16: return "Float16";
    case TypeId::Float32: return "Float32";
    case TypeId::Float64: return "Float64";
    case TypeId::Binary: return "Binary";
    case TypeId::LargeBinary: return "LargeBinary";
    case TypeId::BinaryView: return "BinaryView";
    case TypeId::Utf8: return "Utf8";
    case TypeId::LargeUtf8: return "LargeUtf8";
    case TypeId::Utf8View: return "Utf8View";
    case TypeId::FixedSizeBinary: return "FixedSizeBinary(" + std::to_string(byte_width) + ")";
    case TypeId::Dictionary:
      return "Dictionary(" + type_name(index_type) + ", " + type_name(value_type) + ")";
    case TypeId::Struct: {
      std::string out = "Struct(";
      for (size_t i = 0; i < children.size(); ++i) {
        if (i > 0) out += ", ";
        out += children[i] ? children[i]->name + ": " + type_name(children[i]->type) : "?";
      }
      return out + ")";
    }
    // Types known only by their format string are named by parsing that string.
    case TypeId::Other: return other_name(*this);
  }
  // Reached only for a value outside the enumerators listed above.
  return "?";
}

const DataType& DataType::unwrap_dictionary() const {
  // Follows nested dictionaries to the first non-dictionary value type; a dictionary with no value
  // type is returned itself, so callers see id Dictionary.
  const DataType* t = this;
  while (t->id == TypeId::Dictionary && t->value_type != nullptr) t = t->value_type.get();
  return *t;
}

bool operator==(const DataType& a, const DataType& b) {
  if (&a == &b) return true;
  if (a.id != b.id) return false;
  switch (a.id) {
    case TypeId::FixedSizeBinary: return a.byte_width == b.byte_width;
    case TypeId::Dictionary:
      return a.ordered == b.ordered && same_type(a.index_type, b.index_type) &&
             same_type(a.value_type, b.value_type);
    case TypeId::Struct: return same_fields(a.children, b.children);
    case TypeId::Other:
      return a.format == b.format && a.keys_sorted == b.keys_sorted &&
             same_fields(a.children, b.children);
    // Parameterless types are equal by id alone.
    default: return true;
  }
}

bool operator==(const Field& a, const Field& b) {
  // Metadata compares as a map here, so two fields that differ only in the order of their metadata
  // are equal.
  return a.name == b.name && a.nullable == b.nullable && same_type(a.type, b.type) &&
         same_metadata(a.metadata, b.metadata);
}

bool operator==(const Schema& a, const Schema& b) {
  return same_fields(a.fields, b.fields) && same_metadata(a.metadata, b.metadata);
}

namespace {

using SimpleTypes = std::array<DataTypePtr, static_cast<size_t>(TypeId::Other) + 1>;

// The shared simple types, made on first use and never destroyed (worker
// threads may use them while the process exits). Published without a
// one-time lock, so that a child forked while another thread was making them
// makes its own instead of waiting for a thread it does not have.
constinit std::atomic<const SimpleTypes*> g_simple_types{nullptr};

// The factory fills only ids with a simple format; the rest stay null, so type_of returns null for
// FixedSizeBinary, Dictionary, Struct and Other.
const SimpleTypes& simple_types() {
  return publish_once(g_simple_types, [] {
    auto made = std::make_unique<SimpleTypes>();
    for (size_t i = 0; i < made->size(); ++i) {
      const auto id = static_cast<TypeId>(i);
      if (!simple_format(id).empty()) (*made)[i] = make_simple(id);
    }
    return made;
  });
}

}  // namespace

DataTypePtr type_of(TypeId id) {
  const SimpleTypes& table = simple_types();
  const auto i = static_cast<size_t>(id);
  // Ids past the end of the table also give null rather than reading out of bounds.
  return i < table.size() ? table[i] : nullptr;
}

DataTypePtr utf8() { return type_of(TypeId::Utf8); }
DataTypePtr int32() { return type_of(TypeId::Int32); }
DataTypePtr int64() { return type_of(TypeId::Int64); }
DataTypePtr float64() { return type_of(TypeId::Float64); }

DataTypePtr dictionary(DataTypePtr index_type, DataTypePtr value_type, bool ordered) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Dictionary;
  // The dictionary's format is its index type's format, as the C data interface exports
  // dictionaries; a null index type leaves it empty.
  t->format = index_type ? format_of(*index_type) : std::string();
  t->index_type = std::move(index_type);
  t->value_type = std::move(value_type);
  t->ordered = ordered;
  return t;
}

DataTypePtr fixed_size_binary(int32_t byte_width) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::FixedSizeBinary;
  t->byte_width = byte_width;
  t->format = "w:" + std::to_string(byte_width);
  return t;
}

DataTypePtr struct_type(std::vector<FieldPtr> children) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Struct;
  t->format = "+s";
  t->children = std::move(children);
  return t;
}

FieldPtr make_field(std::string name, DataTypePtr type, bool nullable, Metadata metadata) {
  return std::make_shared<Field>(
      Field{std::move(name), std::move(type), nullable, std::move(metadata)});
}

Result<RecordBatch> make_record_batch(SchemaPtr schema, std::vector<ArrayPtr> columns,
                                      std::optional<int64_t> num_rows) {
  if (schema == nullptr) return Error::invalid("a record batch needs a schema");
  const auto& fields = schema->fields;
  // For example, a schema of 2 fields with 3 columns gives "the schema has 2 fields but 3 columns
  // were given".
  if (columns.size() != fields.size()) {
    return Error::invalid("the schema has " + std::to_string(fields.size()) + " fields but " +
                          std::to_string(columns.size()) + " columns were given");
  }
  // Without num_rows, the row count comes from the first column, or 0 when there are no columns or
  // the first is null; a null first column is then reported by the loop.
  int64_t rows = num_rows.value_or(columns.empty() || !columns[0] ? 0 : columns[0]->length);
  if (rows < 0) return Error::invalid("a record batch cannot have a negative number of rows");
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto describe = [&] {
      return "column " + std::to_string(i) + " (" + (fields[i] ? fields[i]->name : "?") + ")";
    };
    // Each column is checked in order for presence, type, length and nullability, and the first
    // failure is returned.
    if (columns[i] == nullptr || columns[i]->type == nullptr)
      return Error::invalid(describe() + " is missing");
    // A null field fails here too, and the message prints "?" for it.
    if (fields[i] == nullptr || !same_type(fields[i]->type, columns[i]->type)) {
      return Error::invalid(describe() + " has type " + columns[i]->type->to_string() +
                            ", but its field says " +
                            (fields[i] ? type_name(fields[i]->type) : std::string("?")));
    }
    if (columns[i]->length != rows) {
      return Error::invalid(describe() + " has " + std::to_string(columns[i]->length) +
                            " rows, but the batch has " + std::to_string(rows));
    }
    // Relies on the column's stored null_count; a nullable field accepts any count.
    if (!fields[i]->nullable && columns[i]->null_count > 0) {
      return Error::invalid(describe() + " is declared non-nullable but holds " +
                            std::to_string(columns[i]->null_count) + " nulls");
    }
  }
  return RecordBatch{std::move(schema), std::move(columns), rows};
}

}  // namespace kestrano::arrow
