// Shared pieces of decode_stream and the DecodeStream class: the native state
// of a stream, the conversions of dataset errors and type names for messages,
// and the import of Arrow PyCapsule objects.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/signal_checked_reader.h"
#include "arrow/types.h"
#include "binding/py.h"
#include "dataset/dataset_error.h"
#include "dataset/source_footprint.h"

namespace kestrano::py {

// The reader slot of a stream: a mutex that records whether an exception
// went through while it was held (poisoning), and the reader until taken.
struct ReaderSlot {
  std::mutex mutex;
  bool poisoned = false;
  std::unique_ptr<arrow::RecordBatchReader> reader;
};

struct DecodeStreamState {
  // Path sources: what the stream reads, for to_parquet's destination
  // check. Null for Arrow objects, which are never refused.
  std::shared_ptr<const SourceFootprint> source;
  arrow::SchemaPtr output_schema;
  ReaderSlot slot;
  uint64_t batch_size = 0;
  // Hands to_pandas the exception of a signal handler that stopped the
  // exported stream.
  std::shared_ptr<InterruptRelay> interrupt = std::make_shared<InterruptRelay>();
};

// Takes the reader out for good, or sets RuntimeError (already consumed, or
// left unusable by an earlier panic) and returns null.
std::unique_ptr<arrow::RecordBatchReader> take_reader(DecodeStreamState& state);

// A new DecodeStream holding `state`, or null with an exception set.
PyObject* new_decode_stream(std::unique_ptr<DecodeStreamState> state);

// Raises `type` with a message given as UTF-8 (bytes that are not UTF-8, as
// in some file names, are shown as replacement characters). Returns null.
PyObject* raise_message(PyObject* type, std::string_view message);

// Raises ValueError for kind Invalid and OSError for every other kind, with
// the message unchanged. Returns null.
PyObject* dataset_error_to_pyerr(DatasetError error);

// The type's __name__, or "an unknown type" when it cannot be read.
std::string describe_object(PyObject* type);

// The Arrow PyCapsule protocol: the source's __arrow_c_stream__ as a reader,
// or its __arrow_c_array__ as a reader over one batch. Null with an
// exception set on failure.
std::unique_ptr<arrow::RecordBatchReader> import_arrow_stream(PyObject* source);
std::unique_ptr<arrow::RecordBatchReader> import_arrow_array(PyObject* source);

}  // namespace kestrano::py
