/*
 * Turns a Parquet footer's flat schema element list into the Arrow schema a reader produces. It
 * also builds the reverse list the writer needs. parse_node rebuilds the group tree from the
 * depth-first list and gives each node its range of leaf columns. Each top-level primitive column
 * gets a derived Arrow format and a decoding conversion from derive. When the footer stores an
 * Arrow schema whose field count and names line up, declared_type may replace that choice. Nested
 * groups get a type only; they carry no conversion.
 */
#include "parquet/schema.h"

#include "parquet/ipc_schema.h"

#include <cctype>
#include <optional>

namespace kestrano::parquet {

using arrow::DataType;
using arrow::DataTypePtr;
using arrow::Error;
using arrow::Field;
using arrow::FieldPtr;
using arrow::Result;
using arrow::TypeId;

namespace {

// Bounds recursion in parse_node and nested_type, and the dictionary unwrapping loop.
constexpr int MAX_DEPTH = 64;
// FIXED_LEN_BYTE_ARRAY values longer than this are refused.
constexpr int32_t MAX_TYPE_LENGTH = 1 << 20;

struct Node {
  const SchemaElement* element = nullptr;
  std::vector<Node> children;
  // leaf_index is the number of leaves seen before this node in depth-first order; leaf_count is
  // how many leaves lie beneath it.
  int leaf_index = 0, leaf_count = 0;
};

// Elements come in depth-first order, each group followed by its num_children subtrees; `pos`
// advances past every element consumed. A node with no children and a physical type counts as one
// leaf. A typeless node with no children becomes a group holding zero leaves.
Result<Node> parse_node(const std::vector<SchemaElement>& elems, size_t& pos, int& leaves,
                        int depth) {
  if (depth > MAX_DEPTH) return Error::io("schema nested too deeply");
  if (pos >= elems.size()) return Error::io("schema ends inside a group");
  Node n;
  n.element = &elems[pos++];
  n.leaf_index = leaves;
  const SchemaElement& e = *n.element;
  // Each child needs at least one element, so a count above the elements left, or a negative
  // count, cannot be satisfied.
  if (e.num_children < 0 || static_cast<size_t>(e.num_children) > elems.size() - pos) {
    return Error::io("schema group " + e.name + " has more children than elements remain");
  }
  if (e.num_children == 0 && e.type) {
    ++leaves;
  } else {
    if (e.num_children == 0 && depth > 0) {
      // An empty group holds no column; tolerated as a nested field.
    }
    for (int32_t i = 0; i < e.num_children; ++i) {
      auto c = parse_node(elems, pos, leaves, depth + 1);
      if (!c.ok()) return c.take_error();
      n.children.push_back(std::move(*c));
    }
  }
  n.leaf_count = leaves - n.leaf_index;
  return n;
}

std::string decimal_format(int32_t precision, int32_t scale) {
  std::string f = "d:" + std::to_string(precision) + "," + std::to_string(scale);
  // For example, precision 40 and scale 2 gives "d:40,2,256", marking a 256-bit decimal; precision
  // 38 or below gets no width suffix.
  if (precision > 38) f += ",256";
  return f;
}

// The derived type and conversion of a primitive column.
struct Derived {
  std::string format;
  Conversion conversion = Conversion::Copy;
  int32_t out_width = 0;
  bool out_signed = true;
  int32_t offset_width = 4;
};

std::string int_format(int bits, bool sign) {
  switch (bits) {
    case 8: return sign ? "c" : "C";
    case 16: return sign ? "s" : "S";
    case 32: return sign ? "i" : "I";
    default: return sign ? "l" : "L";
  }
}

// Converts from the 32- or 64-bit physical integer. For example, INT32 with 8 signed bits gives
// format "c", IntResize and out_width 1, while INT64 with 64 bits is a plain Copy.
Derived int_derived(PhysicalType p, int bits, bool sign) {
  const int phys_bits = p == PhysicalType::Int32 ? 32 : 64;
  Derived d{int_format(bits, sign), bits == phys_bits ? Conversion::Copy : Conversion::IntResize,
            bits / 8, sign, 4};
  return d;
}

const char* unit_letter(TimeUnit u) {
  switch (u) {
    case TimeUnit::Millis: return "m";
    case TimeUnit::Micros: return "u";
    default: return "n";
  }
}

// Precedence: an Unknown logical type is a null column, and decimal comes before the integer,
// date, time and timestamp checks. A converted type only counts when no logical type is set
// (is_ct). A combination the checks do not accept falls back to the bare physical type. Requires
// e.type to be set.
Result<Derived> derive(const SchemaElement& e) {
  const PhysicalType p = *e.type;
  const LogicalType& lt = e.logical;
  const auto ct = e.converted_type;
  auto is_ct = [&](ConvertedType c) { return lt.kind == LogicalKind::None && ct == c; };
  // Decimal (logical or converted) on any physical type that can hold it.
  const bool decimal = lt.kind == LogicalKind::Decimal || is_ct(ConvertedType::Decimal);
  const int32_t precision = lt.kind == LogicalKind::Decimal ? lt.precision : e.precision;
  const int32_t scale = lt.kind == LogicalKind::Decimal ? lt.scale : e.scale;
  if (lt.kind == LogicalKind::Unknown) return Derived{"n", Conversion::Null, 0, true, 4};
  switch (p) {
    case PhysicalType::Boolean: return Derived{"b", Conversion::Boolean, 0, true, 4};
    case PhysicalType::Int32:
    case PhysicalType::Int64: {
      const int phys_bytes = p == PhysicalType::Int32 ? 4 : 8;
      // Precisions above 38 (up to 76) need 32-byte output, and the rest need 16. Precision 0 or
      // above 76 falls through and is read as a plain integer.
      if (decimal && precision > 0 && precision <= 76) {
        const int32_t w = precision > 38 ? 32 : 16;
        return Derived{decimal_format(precision, scale), Conversion::DecimalInt, w, true, 4};
      }
      if (lt.kind == LogicalKind::Integer) {
        const int bits = lt.bit_width;
        // A width larger than the physical type, such as 64 bits on INT32, is not accepted and
        // falls through.
        if ((bits == 8 || bits == 16 || bits == 32 || bits == 64) && bits <= phys_bytes * 8) {
          return int_derived(p, bits, lt.is_signed);
        }
      }
      if (ct && lt.kind == LogicalKind::None) {
        switch (*ct) {
          case ConvertedType::Int8: return int_derived(p, 8, true);
          case ConvertedType::Int16: return int_derived(p, 16, true);
          case ConvertedType::Int32: return int_derived(p, 32, true);
          case ConvertedType::Int64:
            if (phys_bytes == 8) return int_derived(p, 64, true);
            break;
          case ConvertedType::Uint8: return int_derived(p, 8, false);
          case ConvertedType::Uint16: return int_derived(p, 16, false);
          case ConvertedType::Uint32: return int_derived(p, 32, false);
          case ConvertedType::Uint64:
            if (phys_bytes == 8) return int_derived(p, 64, false);
            break;
          default: break;
        }
      }
      const bool date = lt.kind == LogicalKind::Date || is_ct(ConvertedType::Date);
      if (date && phys_bytes == 4) return Derived{"tdD", Conversion::Copy, 4, true, 4};
      if (lt.kind == LogicalKind::Time) {
        // Millisecond time only fits INT32, and micro/nanosecond time only fits INT64; other
        // pairings fall through to the later checks.
        if (phys_bytes == 4 && lt.unit == TimeUnit::Millis)
          return Derived{"ttm", Conversion::Copy, 4, true, 4};
        if (phys_bytes == 8 && lt.unit != TimeUnit::Millis) {
          return Derived{std::string("tt") + unit_letter(lt.unit), Conversion::Copy, 8, true, 4};
        }
      }
      if (is_ct(ConvertedType::TimeMillis) && phys_bytes == 4)
        return Derived{"ttm", Conversion::Copy, 4, true, 4};
      if (is_ct(ConvertedType::TimeMicros) && phys_bytes == 8)
        return Derived{"ttu", Conversion::Copy, 8, true, 4};
      if (phys_bytes == 8) {
        if (lt.kind == LogicalKind::Timestamp) {
          // A timestamp not adjusted to UTC gets an empty zone, for example "tsu:".
          return Derived{std::string("ts") + unit_letter(lt.unit) + ":" +
                             (lt.adjusted_to_utc ? "UTC" : ""),
                         Conversion::Copy, 8, true, 4};
        }
        if (is_ct(ConvertedType::TimestampMillis))
          return Derived{"tsm:UTC", Conversion::Copy, 8, true, 4};
        if (is_ct(ConvertedType::TimestampMicros))
          return Derived{"tsu:UTC", Conversion::Copy, 8, true, 4};
      }
      return Derived{phys_bytes == 4 ? "i" : "l", Conversion::Copy, phys_bytes, true, 4};
    }
    // INT96 becomes a nanosecond timestamp with no zone, converted from the stored value by
    // Int96Nanos.
    case PhysicalType::Int96: return Derived{"tsn:", Conversion::Int96Nanos, 8, true, 4};
    case PhysicalType::Float: return Derived{"f", Conversion::Copy, 4, true, 4};
    case PhysicalType::Double: return Derived{"g", Conversion::Copy, 8, true, 4};
    case PhysicalType::ByteArray: {
      if (decimal && precision > 0 && precision <= 76) {
        return Derived{decimal_format(precision, scale), Conversion::DecimalBytes,
                       precision > 38 ? 32 : 16, true, 4};
      }
      const bool text = lt.kind == LogicalKind::String || lt.kind == LogicalKind::Enum ||
                        lt.kind == LogicalKind::Json || is_ct(ConvertedType::Utf8) ||
                        is_ct(ConvertedType::Enum) || is_ct(ConvertedType::Json);
      return Derived{text ? "u" : "z", Conversion::Bytes, 0, true, 4};
    }
    case PhysicalType::FixedLenByteArray: {
      const int32_t n = e.type_length;
      if (n <= 0 || n > MAX_TYPE_LENGTH)
        return Error::io("column " + e.name + " has an invalid fixed length");
      const int32_t dec_width = precision > 38 ? 32 : 16;
      // A fixed-length decimal must also fit the output width, so 17 stored bytes at precision 20
      // fall through to plain fixed-size binary.
      if (decimal && precision > 0 && precision <= 76 && n <= dec_width) {
        return Derived{decimal_format(precision, scale), Conversion::DecimalBytes, dec_width, true,
                       4};
      }
      if (lt.kind == LogicalKind::Float16 && n == 2)
        return Derived{"e", Conversion::Copy, 2, true, 4};
      return Derived{"w:" + std::to_string(n), Conversion::Copy, n, true, 4};
    }
  }
  return Error::io("column " + e.name + " has an unknown physical type");
}

bool is_int_format(const std::string& f) {
  return f.size() == 1 && std::string_view("cCsSiIlL").find(f[0]) != std::string_view::npos;
}
int int_bytes(char c) {
  switch (c) {
    case 'c':
    case 'C': return 1;
    case 's':
    case 'S': return 2;
    case 'i':
    case 'I': return 4;
    default: return 8;
  }
}

// Follows dictionary types to their value type, stopping at MAX_DEPTH or at a dictionary without
// one.
const DataType& unwrap(const DataType& t) {
  const DataType* cur = &t;
  for (int i = 0; i < MAX_DEPTH && cur->id == TypeId::Dictionary && cur->value_type; ++i)
    cur = cur->value_type.get();
  return *cur;
}

// The type the file's Arrow schema declares, when the column can produce it
// (dictionaries are reported as their value type); nullopt keeps the derived
// type.
std::optional<Derived> declared_type(const DataType& declared, PhysicalType p, int32_t type_length,
                                     const Derived& derived) {
  const DataType& t = unwrap(declared);
  const std::string& f = t.format;
  // Format equality is checked first, so a matching declared type keeps the derived conversion
  // unchanged.
  if (f == derived.format) return derived;
  if (p == PhysicalType::ByteArray && derived.conversion == Conversion::Bytes) {
    if (f == "u" || f == "z") return Derived{f, Conversion::Bytes, 0, true, 4};
    // The large string and binary types keep the same Bytes conversion with 8-byte offsets.
    if (f == "U" || f == "Z") return Derived{f, Conversion::Bytes, 0, true, 8};
    // Views are produced as their plain counterparts.
    if (f == "vu") return Derived{"u", Conversion::Bytes, 0, true, 4};
    if (f == "vz") return Derived{"z", Conversion::Bytes, 0, true, 4};
    return std::nullopt;
  }
  if ((p == PhysicalType::Int32 || p == PhysicalType::Int64) && is_int_format(f) &&
      (derived.conversion == Conversion::Copy || derived.conversion == Conversion::IntResize) &&
      is_int_format(derived.format)) {
    const int phys = p == PhysicalType::Int32 ? 4 : 8;
    const int w = int_bytes(f[0]);
    // Integers are reinterpreted to the declared width, and a lowercase format letter means
    // signed. For example, a declared "s" on INT32 gives IntResize to 2 bytes.
    return Derived{f, w == phys ? Conversion::Copy : Conversion::IntResize, w,
                   std::islower(f[0]) != 0, 4};
  }
  if (p == PhysicalType::Int64 && derived.conversion == Conversion::Copy) {
    // Timestamps keep the declared time zone when the unit agrees;
    // durations are stored as plain INT64.
    if (f.size() >= 4 && f.rfind("ts", 0) == 0 && derived.format.rfind("ts", 0) == 0 &&
        f[2] == derived.format[2]) {
      return Derived{f, Conversion::Copy, 8, true, 4};
    }
    if (f.size() == 3 && f.rfind("tD", 0) == 0 && derived.format == "l")
      return Derived{f, Conversion::Copy, 8, true, 4};
  }
  // A declared null type turns any physical column into a Null conversion.
  if (f == "n") return Derived{"n", Conversion::Null, 0, true, 4};
  (void)type_length;
  return std::nullopt;
}

// The Arrow type of a group (never decoded): struct, list or map, children
// derived the same way.
DataTypePtr nested_type(const Node& n, int depth);

// Used for nested groups only. A primitive that fails derive is shown as binary ("z") rather than
// failing, since these columns are never decoded.
FieldPtr derived_field(const Node& n, int depth) {
  auto field = std::make_shared<Field>();
  const SchemaElement& e = *n.element;
  field->name = e.name;
  field->nullable = e.repetition != Repetition::Required;
  if (e.type && n.children.empty()) {
    auto d = derive(e);
    field->type = type_from_format(d.ok() ? d->format : "z");
    // A repeated primitive is a list of non-nullable "element" items, and the list itself is
    // non-nullable.
    if (e.repetition == Repetition::Repeated) {
      auto item = std::make_shared<Field>(*field);
      item->name = "element";
      item->nullable = false;
      field->type = type_from_format("+l", {item});
      field->nullable = false;
    }
  } else {
    field->type = nested_type(n, depth);
  }
  return field;
}

DataTypePtr nested_type(const Node& n, int depth) {
  const SchemaElement& e = *n.element;
  // A logical type wins here too; converted List, Map or MapKeyValue is consulted only when no
  // logical type is set.
  const bool list =
      e.logical.kind == LogicalKind::List ||
      (e.logical.kind == LogicalKind::None && e.converted_type == ConvertedType::List);
  const bool map =
      e.logical.kind == LogicalKind::Map ||
      (e.logical.kind == LogicalKind::None &&
       (e.converted_type == ConvertedType::Map || e.converted_type == ConvertedType::MapKeyValue));
  std::vector<FieldPtr> children;
  // Past MAX_DEPTH the children are dropped, so the group gets an empty type.
  if (depth < MAX_DEPTH) {
    for (const auto& c : n.children) children.push_back(derived_field(c, depth + 1));
  }
  return type_from_format(list ? "+l" : map ? "+m" : "+s", std::move(children));
}

}  // namespace

// A failure anywhere in the tree or in a flat column's derive fails the whole schema. A bad stored
// Arrow schema is just ignored.
Result<FileSchema> build_file_schema(const FileMetaData& md) {
  size_t pos = 0;
  int leaves = 0;
  auto root = parse_node(md.schema, pos, leaves, 0);
  if (!root.ok()) return Error::io("corrupt schema: " + root.error().message);
  if (pos != md.schema.size()) return Error::io("corrupt schema: elements after the root group");
  // Only reached once every element is consumed. A single primitive element is refused because
  // there are no columns under it.
  if (root->element->type && root->children.empty() && md.schema.size() == 1) {
    return Error::io("corrupt schema: the root is not a group");
  }

  // The stored Arrow schema, used when its fields line up with the columns.
  std::optional<arrow::Schema> stored;
  for (const auto& kv : md.key_value_metadata) {
    // Only the first ARROW:schema entry is looked at, even when it fails to decode or its field
    // count differs.
    if (kv.key == "ARROW:schema" && kv.value) {
      auto s = decode_arrow_schema(*kv.value);
      if (s.ok() && s->fields.size() == root->children.size()) stored = std::move(*s);
      break;
    }
  }

  FileSchema fs;
  fs.num_leaves = leaves;
  auto schema = std::make_shared<arrow::Schema>();
  for (size_t i = 0; i < root->children.size(); ++i) {
    const Node& n = root->children[i];
    const SchemaElement& e = *n.element;
    RootColumn col;
    col.leaf_index = n.leaf_index;
    col.leaf_count = n.leaf_count;
    const FieldPtr* declared = stored ? &stored->fields[i] : nullptr;
    // Fields are paired by position, and a name mismatch drops the declared type for that column
    // only.
    if (declared && (*declared)->name != e.name) declared = nullptr;
    auto field = std::make_shared<Field>();
    field->name = e.name;
    // Flat columns are top-level primitives that are not repeated; only they get a physical type
    // and conversion in RootColumn.
    col.flat = e.type && n.children.empty() && e.repetition != Repetition::Repeated;
    if (col.flat) {
      auto d = derive(e);
      if (!d.ok()) return d.take_error();
      Derived chosen = *d;
      if (declared) {
        if (auto t = declared_type(*(*declared)->type, *e.type, e.type_length, *d)) chosen = *t;
      }
      col.physical = *e.type;
      col.type_length = e.type_length;
      col.optional = e.repetition != Repetition::Required;
      col.conversion = chosen.conversion;
      col.out_width = chosen.out_width;
      col.out_signed = chosen.out_signed;
      col.offset_width = chosen.offset_width;
      field->type = type_from_format(chosen.format);
      field->nullable = col.optional;
    } else {
      // Nested columns take the declared type as it stands when one lines up, and otherwise the
      // type derived from the group tree.
      field->type = declared ? (*declared)->type : derived_field(n, 0)->type;
      field->nullable = e.repetition != Repetition::Required;
    }
    if (declared) {
      // A declared field overrides nullability and metadata for flat and nested columns alike.
      field->nullable = (*declared)->nullable;
      field->metadata = (*declared)->metadata;
    }
    col.field = field;
    schema->fields.push_back(field);
    fs.columns.push_back(std::move(col));
  }
  if (stored) {
    schema->metadata = stored->metadata;
  } else {
    for (const auto& kv : md.key_value_metadata) {
      // Without a usable stored schema, every other footer key becomes schema metadata, and a
      // missing value becomes an empty string.
      if (kv.key != "ARROW:schema") schema->metadata.emplace_back(kv.key, kv.value.value_or(""));
    }
  }
  fs.schema = std::move(schema);
  return fs;
}

// Builds a root group followed by one Optional primitive element per field, so nested Arrow types
// are refused. The first field that cannot be mapped fails the whole call.
Result<std::vector<SchemaElement>> parquet_schema_for(const arrow::Schema& schema) {
  std::vector<SchemaElement> out;
  SchemaElement root;
  root.name = "arrow_schema";
  root.num_children = static_cast<int32_t>(schema.fields.size());
  out.push_back(root);
  for (const auto& f : schema.fields) {
    SchemaElement e;
    e.name = f->name;
    e.repetition = Repetition::Optional;
    // Narrow and unsigned integers set both the logical Integer type and the matching converted
    // type. Reading the result back through derive gives the same width and sign.
    auto integer = [&](PhysicalType p, int8_t bits, bool sign, ConvertedType c) {
      e.type = p;
      e.logical.kind = LogicalKind::Integer;
      e.logical.bit_width = bits;
      e.logical.is_signed = sign;
      e.converted_type = c;
    };
    switch (f->type->id) {
      case TypeId::Boolean: e.type = PhysicalType::Boolean; break;
      case TypeId::Int8: integer(PhysicalType::Int32, 8, true, ConvertedType::Int8); break;
      case TypeId::Int16: integer(PhysicalType::Int32, 16, true, ConvertedType::Int16); break;
      case TypeId::Int32: e.type = PhysicalType::Int32; break;
      case TypeId::Int64: e.type = PhysicalType::Int64; break;
      case TypeId::UInt8: integer(PhysicalType::Int32, 8, false, ConvertedType::Uint8); break;
      case TypeId::UInt16: integer(PhysicalType::Int32, 16, false, ConvertedType::Uint16); break;
      case TypeId::UInt32: integer(PhysicalType::Int32, 32, false, ConvertedType::Uint32); break;
      case TypeId::UInt64: integer(PhysicalType::Int64, 64, false, ConvertedType::Uint64); break;
      case TypeId::Float32: e.type = PhysicalType::Float; break;
      case TypeId::Float64: e.type = PhysicalType::Double; break;
      // Both string widths are written as BYTE_ARRAY, so a reader without the stored Arrow schema
      // derives the 4-byte-offset "u" type for either.
      case TypeId::Utf8:
      case TypeId::LargeUtf8:
        e.type = PhysicalType::ByteArray;
        e.logical.kind = LogicalKind::String;
        e.converted_type = ConvertedType::Utf8;
        break;
      case TypeId::Binary:
      case TypeId::LargeBinary: e.type = PhysicalType::ByteArray; break;
      default:
        return Error::invalid("cannot write column " + f->name + " of type " + f->type->format +
                              " to Parquet");
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace kestrano::parquet
