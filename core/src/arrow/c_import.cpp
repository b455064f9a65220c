// Import of C schemas and C arrays.
#include "arrow/c_import.h"

#include <charconv>
#include <limits>
#include <string>
#include <string_view>

#include "arrow/array.h"
#include "arrow/bitmap.h"
#include "arrow/format.h"
#include "arrow/validate.h"

namespace kestrano::arrow {
namespace {

std::string n(int64_t v) { return std::to_string(v); }

// "w:N" with N a non-negative int32.
std::optional<int32_t> parse_byte_width(std::string_view digits) {
  int32_t width = -1;
  // from_chars refuses a leading plus, spaces and values beyond int32, the end check refuses
  // trailing text and the sign check refuses negatives. "w:16" gives 16, while "w:" and "w:16x"
  // give nothing.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
  if (ec != std::errc() || end != digits.data() + digits.size() || width < 0) return std::nullopt;
  return width;
}

Result<std::vector<FieldPtr>> read_children(const ArrowSchema& schema, int depth);

// Builds one Field from a C schema: the name (empty if null), nullability from the flag and the
// decoded metadata. Children are read first, at depth + 1, so every format is checked against its
// child count.
Result<FieldPtr> read_field_at(const ArrowSchema& schema, int depth) {
  if (depth > kMaxNesting) return Error::invalid("schema nesting is deeper than " + n(kMaxNesting));
  if (schema.format == nullptr) return Error::invalid("schema has no format string");
  const std::string_view format = schema.format;
  if (format.empty()) return Error::invalid("schema has an empty format string");

  auto field = std::make_shared<Field>();
  field->name = schema.name ? schema.name : "";
  field->nullable = (schema.flags & ARROW_FLAG_NULLABLE) != 0;
  auto metadata = decode_metadata(schema.metadata);
  if (!metadata.ok()) return metadata.take_error();
  field->metadata = std::move(metadata).value();

  auto children = read_children(schema, depth);
  if (!children.ok()) return children.take_error();
  // Formats that take no children reject any that the C struct declares, and the error names the
  // count.
  const auto no_children = [&]() -> Status {
    if (!children->empty()) {
      return Error::invalid("format \"" + std::string(format) + "\" takes no children, got " +
                            n(static_cast<int64_t>(children->size())));
    }
    return ok_status();
  };

  const std::optional<TypeId> simple = simple_type_of_format(format);
  // A set dictionary turns the format into the index type. Only the value schema's type is kept;
  // its name, nullability and metadata are dropped.
  if (schema.dictionary != nullptr) {
    if (!simple || !is_integer(*simple)) {
      return Error::invalid("dictionary index type must be an integer, got format \"" +
                            std::string(format) + "\"");
    }
    if (auto s = no_children(); !s.ok()) return s.take_error();
    auto values = read_field_at(*schema.dictionary, depth + 1);
    if (!values.ok()) return values.take_error();
    field->type = dictionary(type_of(*simple), (*values)->type,
                             (schema.flags & ARROW_FLAG_DICTIONARY_ORDERED) != 0);
    return FieldPtr(std::move(field));
  }
  if (simple) {
    if (auto s = no_children(); !s.ok()) return s.take_error();
    field->type = type_of(*simple);
  } else if (format.substr(0, 2) == "w:") {
    if (auto s = no_children(); !s.ok()) return s.take_error();
    const auto width = parse_byte_width(format.substr(2));
    if (!width)
      return Error::invalid("invalid fixed-size binary format \"" + std::string(format) + "\"");
    field->type = fixed_size_binary(*width);
  } else if (format == "+s") {
    field->type = struct_type(std::move(children).value());
  } else {
    auto type = std::make_shared<DataType>();
    type->id = TypeId::Other;
    type->format = std::string(format);
    type->children = std::move(children).value();
    // Only a "+m" format can carry keys_sorted; the flag is ignored on other formats.
    type->keys_sorted = format == "+m" && (schema.flags & ARROW_FLAG_MAP_KEYS_SORTED) != 0;
    field->type = std::move(type);
  }
  return FieldPtr(std::move(field));
}

Result<std::vector<FieldPtr>> read_children(const ArrowSchema& schema, int depth) {
  // A negative count, or a positive count with no child list, is refused before any child pointer
  // is read.
  if (schema.n_children < 0) return Error::invalid("schema has a negative child count");
  if (schema.n_children > 0 && schema.children == nullptr) {
    return Error::invalid("schema has " + n(schema.n_children) + " children but no child list");
  }
  std::vector<FieldPtr> out;
  for (int64_t i = 0; i < schema.n_children; ++i) {
    if (schema.children[i] == nullptr)
      return Error::invalid("schema child " + n(i) + " is missing");
    auto child = read_field_at(*schema.children[i], depth + 1);
    if (!child.ok()) return child.take_error();
    out.push_back(std::move(child).value());
  }
  return out;
}

// Owns a moved-in C array; its release runs when the last ArrayData that
// shares this holder goes away.
struct ImportedArray {
  OwnedArray array;
};

// Only Struct and Other types carry children, matching what the importer builds, so this is the
// child count a C array of that type must have.
int64_t type_children(const DataType& type) {
  return (type.id == TypeId::Struct || type.id == TypeId::Other)
             ? static_cast<int64_t>(type.children.size())
             : 0;
}

// Turns a C array into ArrayData of the given type without copying buffers. Every node, children
// and dictionary included, shares the same owner, so the single C release runs when the last node
// is gone. import_array runs validate_array on the result afterwards.
Result<ArrayPtr> build(const ArrowArray& c, const DataTypePtr& type,
                       const std::shared_ptr<const void>& owner, int depth) {
  if (depth > kMaxNesting) return Error::invalid("array nesting is deeper than " + n(kMaxNesting));
  const std::string what = type->to_string() + " array: ";
  if (c.length < 0) return Error::invalid(what + "negative length " + n(c.length));
  if (c.offset < 0) return Error::invalid(what + "negative offset " + n(c.offset));
  // Written as a subtraction so the check itself cannot overflow; an offset of INT64_MAX with
  // length 1 is refused.
  if (c.offset > std::numeric_limits<int64_t>::max() - c.length) {
    return Error::invalid(what + "offset + length overflows");
  }
  if (c.n_buffers < 0 || (c.n_buffers > 0 && c.buffers == nullptr)) {
    return Error::invalid(what + "invalid buffer list (" + n(c.n_buffers) + " buffers)");
  }
  if (c.n_children != type_children(*type)) {
    return Error::invalid(what + "expected " + n(type_children(*type)) + " children, got " +
                          n(c.n_children));
  }
  if (c.n_children > 0 && c.children == nullptr)
    return Error::invalid(what + "child list is missing");
  // The type and the C struct must agree on having a dictionary: a Dictionary type needs one, and
  // any other type may not have one.
  if ((type->id == TypeId::Dictionary) != (c.dictionary != nullptr)) {
    return Error::invalid(what +
                          (c.dictionary ? "unexpected dictionary" : "dictionary is missing"));
  }
  // A view array's buffer count is open-ended; anything near the limits of
  // memory is a corrupt struct, not a real array.
  if (c.n_buffers > (int64_t{1} << 24))
    return Error::invalid(what + "implausible buffer count " + n(c.n_buffers));

  auto a = std::make_shared<ArrayData>();
  a->type = type;
  a->length = c.length;
  a->offset = c.offset;
  a->null_count = c.null_count;
  // Only the pointers are copied; the memory stays the producer's, held by owner.
  a->buffers.assign(c.buffers, c.buffers + c.n_buffers);
  // A null array has no buffers; polars exports one, absent (a validity
  // bitmap that is not there), which says the same. A present one is refused.
  if (type->id == TypeId::Null && a->buffers.size() == 1 && a->buffers[0] == nullptr) {
    a->buffers.clear();
  }
  a->owner = owner;
  for (int64_t i = 0; i < c.n_children; ++i) {
    if (c.children[i] == nullptr) return Error::invalid(what + "child " + n(i) + " is missing");
    // Each child's type comes from the matching field of the parent type; a null field or a field
    // without a type is refused.
    const DataTypePtr& child_type = type->children[i] ? type->children[i]->type : nullptr;
    if (child_type == nullptr) return Error::invalid(what + "child " + n(i) + " has no type");
    auto child = build(*c.children[i], child_type, owner, depth + 1);
    if (!child.ok()) return child.take_error();
    a->children.push_back(std::move(child).value());
  }
  if (c.dictionary != nullptr) {
    if (type->value_type == nullptr)
      return Error::invalid(what + "dictionary value type is missing");
    auto dict = build(*c.dictionary, type->value_type, owner, depth + 1);
    if (!dict.ok()) return dict.take_error();
    a->dictionary = std::move(dict).value();
  }

  // Make null_count exact: the Null type is all nulls; otherwise the bitmap
  // decides, and a count of zero means no bitmap needs reading.
  if (type->id == TypeId::Null) {
    a->null_count = a->length;
  } else if (type->id != TypeId::Other && !a->buffers.empty()) {
    const auto* bits = static_cast<const uint8_t*>(a->buffers[0]);
    // -1 is allowed because it means the count is unknown; it is replaced by a real count below.
    if (a->null_count < -1 || a->null_count > a->length) {
      return Error::invalid(what + "null count " + n(a->null_count) + " is impossible for length " +
                            n(a->length));
    }
    // With no bitmap every slot is valid, so a positive count is a contradiction, while 0 or -1
    // becomes 0 and the bitmap pointer is dropped.
    if (a->null_count == 0 || bits == nullptr) {
      if (a->null_count > 0)
        return Error::invalid(what + n(a->null_count) + " nulls without a validity bitmap");
      a->null_count = 0;
      a->buffers[0] = nullptr;
    } else {
      // Counts valid bits from offset over length; for example, length 4 with three set bits gives
      // null_count 1. A bitmap that shows no nulls is dropped.
      a->null_count = a->length - count_set_bits(bits, a->offset, a->length);
      if (a->null_count == 0) a->buffers[0] = nullptr;
    }
  }
  return ArrayPtr(std::move(a));
}

}  // namespace

Result<FieldPtr> read_field(const ArrowSchema& schema) { return read_field_at(schema, 0); }

Result<FieldPtr> import_field(ArrowSchema* schema) {
  // A null or released struct is refused before any ownership is taken.
  if (schema == nullptr || schema->release == nullptr)
    return Error::invalid("the schema is released");
  // Owning the struct first means it is released when owned goes out of scope, whether reading
  // succeeds or fails; read_field only borrows it.
  OwnedSchema owned(schema);
  return read_field(*owned.get());
}

Result<SchemaPtr> import_schema(ArrowSchema* schema) {
  if (schema == nullptr || schema->release == nullptr)
    return Error::invalid("the schema is released");
  OwnedSchema owned(schema);
  auto root = read_field(*owned.get());
  if (!root.ok()) return root.take_error();
  if ((*root)->type->id != TypeId::Struct) {
    return Error::invalid("a schema must be a struct, got " + (*root)->type->to_string());
  }
  auto out = std::make_shared<Schema>();
  // The root field's type children become the fields; the root's name and nullability are dropped.
  out->fields = (*root)->type->children;
  out->metadata = (*root)->metadata;
  return SchemaPtr(std::move(out));
}

Result<ArrayPtr> import_array(ArrowArray* array, const DataTypePtr& type) {
  if (array == nullptr || array->release == nullptr) return Error::invalid("the array is released");
  // The holder takes the struct before the type check, so the array is released even when type is
  // null.
  auto holder = std::make_shared<ImportedArray>();
  holder->array = OwnedArray(array);
  if (type == nullptr) return Error::invalid("cannot import an array without a type");
  std::shared_ptr<const void> owner = holder;
  auto built = build(*holder->array.get(), type, owner, 0);
  if (!built.ok()) return built;
  // On a validation error, built is destroyed on return, which drops the last owner and releases
  // the C array.
  if (auto s = validate_array(**built); !s.ok()) return s.take_error();
  return built;
}

Result<RecordBatch> import_batch(ArrowSchema* schema, ArrowArray* array) {
  OwnedArray owned_array;
  // The array is taken before the schema is imported, so it is released even when the schema
  // import fails.
  if (array != nullptr && array->release != nullptr) owned_array = OwnedArray(array);
  auto field = import_field(schema);
  if (!field.ok()) return field.take_error();
  if (owned_array.released()) return Error::invalid("the array is released");
  auto imported = import_array(owned_array.get(), (*field)->type);
  if (!imported.ok()) return imported.take_error();
  // A struct root becomes a batch of its child columns.
  if ((*field)->type->id == TypeId::Struct) return batch_from_struct(*imported);
  auto schema_out = std::make_shared<Schema>();
  // Any other type becomes a one-column batch with a nullable field named "vin".
  schema_out->fields.push_back(make_field("vin", (*field)->type, true));
  return make_record_batch(std::move(schema_out), {std::move(imported).value()});
}

}  // namespace kestrano::arrow
