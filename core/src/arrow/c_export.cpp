// Export of fields, schemas, arrays and batches as C structs.
#include "arrow/c_export.h"

#include <memory>
#include <string>
#include <vector>

#include "arrow/format.h"
#include "arrow/validate.h"

namespace kestrano::arrow {
namespace {

// Heap block behind an exported schema's private_data. It holds the strings that format, name and
// metadata point into, the child structs with the pointer array the C struct exposes, and the
// dictionary struct; release_schema frees it.
struct SchemaPrivate {
  std::string format;
  std::string name;
  std::string metadata;
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> child_pointers;
  ArrowSchema dictionary{};
};

// Children and the dictionary are released only while their release is set, since a consumer may
// have moved them out; setting release to null last marks the parent released.
void release_schema(ArrowSchema* schema) {
  auto* p = static_cast<SchemaPrivate*>(schema->private_data);
  for (auto& child : p->children) {
    if (child.release != nullptr) child.release(&child);
  }
  if (p->dictionary.release != nullptr) p->dictionary.release(&p->dictionary);
  delete p;
  schema->release = nullptr;
}

Status fill_schema(const std::string& name, const DataTypePtr& type, bool nullable,
                   const Metadata& metadata, ArrowSchema* out, int depth);

// Fills `*out`, which is released again on failure.
Status fill_schema_checked(const std::string& name, const DataTypePtr& type, bool nullable,
                           const Metadata& metadata, ArrowSchema* out, int depth) {
  // Cleared first so that a failure before fill_schema assigns *out still leaves it released, and
  // the check below knows whether there is anything to release.
  out->release = nullptr;
  auto s = fill_schema(name, type, nullable, metadata, out, depth);
  if (!s.ok() && out->release != nullptr) out->release(out);
  return s;
}

Status fill_schema(const std::string& name, const DataTypePtr& type, bool nullable,
                   const Metadata& metadata, ArrowSchema* out, int depth) {
  if (type == nullptr) return Error::invalid("cannot export field \"" + name + "\" without a type");
  if (depth > kMaxNesting)
    return Error::invalid("type nesting is deeper than " + std::to_string(kMaxNesting));
  auto p = std::make_unique<SchemaPrivate>();
  p->format = format_of(*type);
  if (p->format.empty()) return Error::invalid("cannot export type " + type->to_string());
  p->name = name;
  p->metadata = encode_metadata(metadata);
  // Only Struct and Other types carry child fields; every other type, Dictionary included, exports
  // with no children.
  const bool has_children = type->id == TypeId::Struct || type->id == TypeId::Other;
  const std::vector<FieldPtr> no_fields;
  const std::vector<FieldPtr>& fields = has_children ? type->children : no_fields;
  p->children.resize(fields.size());
  // Every child starts released so that release_schema, run after an early error, skips children
  // not yet filled; the pointers are taken after the resize, so no reallocation can move them.
  for (auto& child : p->children) child.release = nullptr;
  for (auto& child : p->children) p->child_pointers.push_back(&child);

  int64_t flags = nullable ? ARROW_FLAG_NULLABLE : 0;
  if (type->id == TypeId::Dictionary && type->ordered) flags |= ARROW_FLAG_DICTIONARY_ORDERED;
  if (type->id == TypeId::Other && type->keys_sorted) flags |= ARROW_FLAG_MAP_KEYS_SORTED;

  // raw stays usable after p.release() hands ownership to the struct, which lets the children
  // below be filled in place.
  SchemaPrivate* raw = p.get();
  *out = ArrowSchema{raw->format.c_str(),
                     raw->name.c_str(),
                     raw->metadata.empty() ? nullptr : raw->metadata.data(),
                     flags,
                     static_cast<int64_t>(fields.size()),
                     raw->child_pointers.empty() ? nullptr : raw->child_pointers.data(),
                     nullptr,
                     &release_schema,
                     p.release()};
  // If a child fails, *out already owns the private block, so the caller's fill_schema_checked
  // releases everything built so far.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == nullptr) return Error::invalid("cannot export a missing child field");
    const Field& f = *fields[i];
    auto s =
        fill_schema_checked(f.name, f.type, f.nullable, f.metadata, &raw->children[i], depth + 1);
    if (!s.ok()) return s;
  }
  if (type->id == TypeId::Dictionary) {
    // The dictionary value schema gets an empty name, is nullable and has no metadata; only its
    // type comes from the field.
    auto s = fill_schema_checked("", type->value_type, true, {}, &raw->dictionary, depth + 1);
    if (!s.ok()) return s;
    out->dictionary = &raw->dictionary;
  }
  return ok_status();
}

struct ArrayPrivate {
  ArrayPtr data;  // keeps the buffers alive
  std::vector<const void*> buffers;
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> child_pointers;
  ArrowArray dictionary{};
};

void release_array(ArrowArray* array) {
  auto* p = static_cast<ArrayPrivate*>(array->private_data);
  for (auto& child : p->children) {
    if (child.release != nullptr) child.release(&child);
  }
  if (p->dictionary.release != nullptr) p->dictionary.release(&p->dictionary);
  delete p;
  array->release = nullptr;
}

Status fill_array(const ArrayPtr& data, ArrowArray* out, int depth) {
  out->release = nullptr;
  if (data == nullptr || data->type == nullptr)
    return Error::invalid("cannot export a missing array");
  if (depth > kMaxNesting)
    return Error::invalid("array nesting is deeper than " + std::to_string(kMaxNesting));
  auto p = std::make_unique<ArrayPrivate>();
  p->data = data;
  // With capacity for at least one entry, data() points at storage even when the array has no
  // buffers.
  p->buffers.reserve(data->buffers.size() + 1);  // never a null list pointer
  p->buffers.assign(data->buffers.begin(), data->buffers.end());
  p->children.resize(data->children.size());
  // Children start released so that release_array can run on a half-filled struct after an error.
  for (auto& child : p->children) child.release = nullptr;
  for (auto& child : p->children) p->child_pointers.push_back(&child);
  ArrayPrivate* raw = p.get();
  *out = ArrowArray{data->length,
                    data->null_count,
                    data->offset,
                    static_cast<int64_t>(raw->buffers.size()),
                    static_cast<int64_t>(raw->children.size()),
                    raw->buffers.data(),
                    raw->child_pointers.empty() ? nullptr : raw->child_pointers.data(),
                    nullptr,
                    &release_array,
                    p.release()};
  Status s = ok_status();
  // Filling stops at the first failing child, and the children after it stay released.
  for (size_t i = 0; i < data->children.size() && s.ok(); ++i) {
    s = fill_array(data->children[i], &raw->children[i], depth + 1);
  }
  if (s.ok() && data->dictionary != nullptr) {
    s = fill_array(data->dictionary, &raw->dictionary, depth + 1);
    // Set even if the dictionary failed; its release is null then, so release_array skips it.
    out->dictionary = &raw->dictionary;
  }
  // On any failure the whole partial struct is released, leaving release null as the header
  // promises.
  if (!s.ok()) out->release(out);
  return s;
}

}  // namespace

Status export_field(const Field& field, ArrowSchema* out) {
  return fill_schema_checked(field.name, field.type, field.nullable, field.metadata, out, 0);
}

Status export_schema(const Schema& schema, ArrowSchema* out) {
  return fill_schema_checked("", struct_type(schema.fields), false, schema.metadata, out, 0);
}

Status export_array(const ArrayPtr& array, ArrowArray* out) { return fill_array(array, out, 0); }

Status export_batch(const RecordBatch& batch, ArrowArray* out) {
  out->release = nullptr;
  if (batch.schema == nullptr) return Error::invalid("cannot export a batch without a schema");
  // The root exists only for the export: a struct of the schema's fields with length num_rows and
  // the columns as children; ArrayPrivate keeps it alive.
  auto root = std::make_shared<ArrayData>();
  root->type = struct_type(batch.schema->fields);
  root->length = batch.num_rows;
  // A single null buffer slot: the struct's validity bitmap is absent, so every row is valid.
  root->buffers = {nullptr};
  root->children = batch.columns;
  return fill_array(root, out, 0);
}

}  // namespace kestrano::arrow
