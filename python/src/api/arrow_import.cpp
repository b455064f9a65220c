// Importing Arrow PyCapsule objects (__arrow_c_stream__, __arrow_c_array__).
// The C structs are moved out of their capsules, so the capsules' destructors
// find nothing to release and the imported reader alone owns the data.
#include "api/stream.h"
#include "arrow/batch_reader.h"
#include "arrow/c_data.h"
#include "arrow/c_import.h"
#include "arrow/c_stream.h"
#include "binding/args.h"

namespace kestrano::py {

namespace {

// The check is exact, so a PyCapsule subclass is rejected as well; on failure a type-mismatch
// exception naming PyCapsule is set, and callers only return null.
bool check_capsule(PyObject* obj) {
  if (PyCapsule_CheckExact(obj)) return true;
  set_type_mismatch(obj, "PyCapsule");
  return false;
}

}  // namespace

std::unique_ptr<arrow::RecordBatchReader> import_arrow_stream(PyObject* source) {
  // The method is called with no arguments, so no schema is requested; the returned capsule is
  // held by the Ref and released on every return path.
  Ref capsule(PyObject_CallMethod(source, "__arrow_c_stream__", nullptr));
  if (!capsule || !check_capsule(capsule.get())) return nullptr;
  // PyCapsule_GetPointer checks the capsule's name, so a capsule with any other name gives null
  // with the Python exception already set.
  auto* c_stream =
      static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.get(), "arrow_array_stream"));
  if (c_stream == nullptr) return nullptr;
  arrow::OwnedStream stream(c_stream);
  auto reader = arrow::import_stream(stream.get());
  // Import errors become ValueError, with the importer's own message after a fixed prefix.
  if (!reader.ok()) {
    raise_message(PyExc_ValueError, "importing an Arrow stream: " + reader.error().message);
    return nullptr;
  }
  return std::move(*reader);
}

std::unique_ptr<arrow::RecordBatchReader> import_arrow_array(PyObject* source) {
  Ref pair(PyObject_CallMethod(source, "__arrow_c_array__", nullptr));
  if (!pair) return nullptr;
  if (!PyTuple_Check(pair.get())) {
    set_type_mismatch(pair.get(), "tuple");
    return nullptr;
  }
  const Py_ssize_t size = PyTuple_Size(pair.get());
  if (size != 2) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd", size);
    return nullptr;
  }
  // PyTuple_GetItem gives borrowed references; they stay valid because `pair` holds the tuple
  // until the function returns.
  PyObject* schema_capsule = PyTuple_GetItem(pair.get(), 0);
  PyObject* array_capsule = PyTuple_GetItem(pair.get(), 1);
  if (!check_capsule(schema_capsule) || !check_capsule(array_capsule)) return nullptr;
  // Both pointers are fetched and name-checked before either is wrapped, so a wrongly named array
  // capsule returns before anything is taken from the schema capsule.
  auto* c_schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(schema_capsule, "arrow_schema"));
  if (c_schema == nullptr) return nullptr;
  auto* c_array = static_cast<ArrowArray*>(PyCapsule_GetPointer(array_capsule, "arrow_array"));
  if (c_array == nullptr) return nullptr;
  arrow::OwnedSchema schema(c_schema);
  arrow::OwnedArray array(c_array);
  auto batch = arrow::import_batch(schema.get(), array.get());
  if (!batch.ok()) {
    raise_message(PyExc_ValueError, "importing an Arrow array: " + batch.error().message);
    return nullptr;
  }
  // The schema is read from the batch before the batch is moved into the vector.
  arrow::SchemaPtr batch_schema = batch->schema;
  std::vector<arrow::RecordBatch> batches;
  batches.push_back(std::move(*batch));
  // One array becomes a reader holding a single batch, so both import paths hand the caller the
  // same RecordBatchReader interface.
  return std::make_unique<arrow::BatchListReader>(std::move(batch_schema), std::move(batches));
}

}  // namespace kestrano::py
