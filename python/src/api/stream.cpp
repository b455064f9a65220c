// decode_stream(): argument checks, the column requests and naming, and the
// dispatch of the source to the Arrow-object or the Parquet-path opener.
// Nothing is decoded here; every error that can be found before the first
// batch is raised by this call.
#include <climits>

#include "api/api.h"
#include "api/stream.h"
#include "binding/args.h"
#include "binding/signals.h"
#include "dataset/decoding_reader.h"
#include "dataset/parquet_source.h"
#include "dataset/projection.h"
#include "dataset/quote.h"
#include "dataset/stream_options.h"
#include "db/db.h"

namespace kestrano::py {

namespace {

const Param STREAM_POSITIONAL[] = {{"source", true}};
const Param STREAM_KEYWORD[] = {{"vin_column", false}, {"year_column", false},
                                {"columns", false},    {"column_names", false},
                                {"batch_size", false}, {"sample_rows", false}};
const Signature STREAM_SIGNATURE{"decode_stream", STREAM_POSITIONAL, 0, STREAM_KEYWORD};

// One `columns` item: a str is a variable name, anything else must convert to
// a 32-bit int (bool refused); the conversion's own error is replaced.
bool column_request(PyObject* item, std::vector<ColumnRequest>& out) {
  if (PyUnicode_Check(item)) {
    std::string name;
    if (!item_text(item, name)) return false;
    out.emplace_back(VariableNameRequest{std::move(name)});
    return true;
  }
  int32_t id = 0;
  const bool is_bool = Py_IS_TYPE(item, &PyBool_Type);
  if (is_bool || !item_i32(item, id)) {
    PyErr_Clear();
    const std::string type = describe_object(reinterpret_cast<PyObject*>(Py_TYPE(item)));
    raise_message(PyExc_TypeError,
                  "columns entries are element ids (int) or variable names (str); got " + type);
    return false;
  }
  out.emplace_back(ElementIdRequest{id});
  return true;
}

// The requests from the items of `columns`, which were read with the other
// arguments and are converted only now; none gives the default projection.
bool column_requests(const std::optional<std::vector<Ref>>& items,
                     std::vector<ColumnRequest>& out) {
  if (!items) {
    out = default_column_requests(ensure_real_artifact());
    return true;
  }
  out.reserve(items->size());
  for (const Ref& item : *items) {
    if (!column_request(item.get(), out)) return false;
  }
  return true;
}

// The attribute is there; AttributeError means it is not (and is cleared),
// any other error is passed on (-1).
int has_attribute(PyObject* obj, const char* name) {
  Ref attr(PyObject_GetAttrString(obj, name));
  if (attr) return 1;
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return 0;
  }
  return -1;
}

// A str, or an os.PathLike whose fspath is a str, in the file-system
// encoding; none (with no exception left) for anything else.
std::optional<std::string> path_of(PyObject* source) {
  Ref text(PyOS_FSPath(source));
  if (!text || !PyUnicode_Check(text.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  Ref bytes(PyUnicode_EncodeFSDefault(text.get()));
  if (!bytes) {
    PyErr_Clear();
    return std::nullopt;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<size_t>(size));
}

PyObject* from_arrow_object(PyObject* source, int has_stream, const StreamOptions& options,
                            uint64_t batch_size) {
  std::unique_ptr<arrow::RecordBatchReader> input = has_stream ? import_arrow_stream(source)
                                                               : import_arrow_array(source);
  if (!input) return nullptr;
  auto decoder = resolve_stream_columns(*input->schema(), options);
  if (!decoder.ok()) return dataset_error_to_pyerr(decoder.take_error());
  auto state = std::make_unique<DecodeStreamState>();
  state->output_schema = decoder->output_schema;
  state->slot.reader = std::make_unique<DecodingReader>(std::move(*decoder), std::move(input));
  state->batch_size = batch_size;
  return new_decode_stream(std::move(state));
}

PyObject* from_path(std::string path, StreamOptions options) {
  // Anchored now: a later change of the current directory must not change
  // which files the stream reads or which destinations it refuses.
  SourcePath source = make_source_path(std::move(path));
  options.source_path = &source;
  // Opening a file may wait (for another process's lease on it to be let
  // go): the signal handlers run meanwhile, and one that raises ends the call.
  std::optional<DatasetResult<std::unique_ptr<ParquetFilesReader>>> opened =
      allow_threads_interruptible([&] { return open_parquet_source(options); });
  if (!opened) return nullptr;
  if (!opened->ok()) return dataset_error_to_pyerr(opened->take_error());
  std::unique_ptr<ParquetFilesReader> reader = std::move(**opened);
  if (!reader->handed_schema) {
    return raise_message(PyExc_ValueError, "source expanded to no parquet files");
  }
  auto state = std::make_unique<DecodeStreamState>();
  state->source = reader->footprint;
  state->output_schema = reader->handed_schema;
  state->batch_size = options.batch_size;
  state->slot.reader = std::move(reader);
  return new_decode_stream(std::move(state));
}

}  // namespace

PyObject* raise_message(PyObject* type, std::string_view message) {
  Ref text(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* dataset_error_to_pyerr(DatasetError error) {
  PyObject* type = error.kind == DatasetErrorKind::Invalid ? PyExc_ValueError : PyExc_OSError;
  return raise_message(type, error.message);
}

std::string describe_object(PyObject* type) {
  Ref name(PyObject_GetAttrString(type, "__name__"));
  if (name && PyUnicode_Check(name.get())) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (utf8 != nullptr) return std::string(utf8, static_cast<size_t>(size));
  }
  PyErr_Clear();
  return "an unknown type";
}

PyObject* decode_stream_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  PyObject* values[7];
  if (!parse_args(STREAM_SIGNATURE, args, nargs, kwnames, values)) return nullptr;
  PyObject* source = values[0];
  StreamOptions options;
  if (!to_optional_text(values[1], "vin_column", options.vin_column)) return nullptr;
  if (!to_optional_text(values[2], "year_column", options.year_column)) return nullptr;
  std::optional<std::vector<Ref>> column_items;
  if (values[3] != nullptr && values[3] != Py_None) {
    column_items.emplace();
    const auto keep = [&](PyObject* item) {
      column_items->push_back(Ref::borrow(item));
      return true;
    };
    if (!for_each_in_sequence(values[3], "columns", keep)) return nullptr;
  }
  std::string naming = "variable";
  if (values[4] != nullptr && !to_text(values[4], "column_names", naming)) return nullptr;
  if (values[5] != nullptr && !to_u64(values[5], "batch_size", options.batch_size)) return nullptr;
  if (values[6] != nullptr && !to_u64(values[6], "sample_rows", options.sample_rows))
    return nullptr;

  if (PyList_Check(source)) {
    return raise_message(PyExc_TypeError,
                         "decode_stream() takes a dataset, not a list of VINs \xe2\x80\x94 use "
                         "decode_batch(vins) for that");
  }
  if (!column_requests(column_items, options.columns)) return nullptr;
  if (naming == "variable") {
    options.column_naming = ColumnNaming::Variable;
  } else if (naming == "id") {
    options.column_naming = ColumnNaming::Id;
  } else {
    return raise_message(PyExc_ValueError,
                         "column_names must be \"variable\" or \"id\"; got " + quote_name(naming));
  }

  const int has_stream = has_attribute(source, "__arrow_c_stream__");
  if (has_stream < 0) return nullptr;
  int has_array = 0;
  if (!has_stream) {
    has_array = has_attribute(source, "__arrow_c_array__");
    if (has_array < 0) return nullptr;
  }
  if (has_stream || has_array) {
    // Which import runs is the object's answer when asked again.
    const int stream = has_attribute(source, "__arrow_c_stream__");
    if (stream < 0) return nullptr;
    return from_arrow_object(source, stream, options, options.batch_size);
  }

  std::optional<std::string> path = path_of(source);
  if (!path) {
    const std::string type = describe_object(reinterpret_cast<PyObject*>(Py_TYPE(source)));
    return raise_message(
        PyExc_TypeError,
        "decode_stream() takes a parquet file or directory path (str | os.PathLike), or an object "
        "implementing the Arrow C data interface (__arrow_c_stream__ / __arrow_c_array__); got " +
            type);
  }
  return from_path(std::move(*path), std::move(options));
}

}  // namespace kestrano::py
