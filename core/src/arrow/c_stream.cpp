// Import and export of Arrow C streams.
#include "arrow/c_stream.h"

#include <cerrno>
#include <exception>
#include <string>

#include "arrow/array.h"
#include "arrow/c_export.h"
#include "arrow/c_import.h"
#include "base/panic.h"

namespace kestrano::arrow {
namespace {

// Falls back to a text built from the code when the producer has no get_last_error or it returns
// null; for example, code 5 gives "the stream failed with error code 5".
std::string last_error_of(ArrowArrayStream* stream, int code) {
  const char* text = stream->get_last_error ? stream->get_last_error(stream) : nullptr;
  return text != nullptr ? std::string(text)
                         : "the stream failed with error code " + std::to_string(code);
}

// Holds the imported stream together with its schema and a struct type built from the schema's
// fields. Each array from get_next is imported as that struct type, then split into a batch.
class ImportedStreamReader : public RecordBatchReader {
 public:
  ImportedStreamReader(OwnedStream stream, SchemaPtr schema)
      : stream_(std::move(stream)),
        schema_(std::move(schema)),
        type_(struct_type(schema_->fields)) {}

  // Checks run in order: a remembered error is returned first, then the end once the stream is
  // released, and only then is the producer called.
  Result<std::optional<RecordBatch>> next() override {
    if (failed_) return *failed_;
    if (stream_.released()) return std::optional<RecordBatch>();
    ArrowArray array;
    // Nulled before the call so the end, or a producer that sets nothing on failure, can be told
    // apart from a real array.
    array.release = nullptr;
    const int code = stream_->get_next(stream_.get(), &array);
    if (code != 0) {
      if (array.release != nullptr) array.release(&array);  // a producer that broke the rules
      // Stored so that every later call returns the same error without calling get_next again.
      failed_ = error_from_code(code, last_error_of(stream_.get(), code).c_str());
      return *failed_;
    }
    if (array.release == nullptr) {
      // The end: let the producer go now rather than when the reader dies.
      stream_.reset();
      return std::optional<RecordBatch>();
    }
    auto imported = import_array(&array, type_);
    // Import and batch errors are remembered too, so one bad array ends the reader; the stream
    // itself is still held until the reader is destroyed.
    if (!imported.ok()) return remember(imported.take_error());
    auto batch = batch_from_struct(*imported, schema_);
    if (!batch.ok()) return remember(batch.take_error());
    return std::optional<RecordBatch>(std::move(batch).value());
  }

  SchemaPtr schema() const override { return schema_; }

 private:
  Error remember(Error error) {
    failed_ = error;
    return error;
  }

  OwnedStream stream_;
  SchemaPtr schema_;
  DataTypePtr type_;
  std::optional<Error> failed_;
};

// Lives behind private_data of each exported stream. It owns the reader and the text that
// get_last_error returns; has_error tells whether that text belongs to the most recent call.
struct StreamPrivate {
  std::unique_ptr<RecordBatchReader> reader;
  std::string last_error;
  bool has_error = false;
};

StreamPrivate& private_of(ArrowArrayStream* stream) {
  return *static_cast<StreamPrivate*>(stream->private_data);
}

int fail(StreamPrivate& p, const Error& error) {
  p.last_error = error.message;
  p.has_error = true;
  return error_code(error);
}

template <class Body>
int guarded(ArrowArrayStream* stream, Body body) {
  StreamPrivate& p = private_of(stream);
  p.has_error = false;
  p.last_error.clear();
  // The reader is null when export_reader was given a null reader.
  if (p.reader == nullptr) return fail(p, Error::compute("the stream has no reader"));
  try {
    return body(p);
  } catch (const std::exception& e) {
    return fail(p, Error::compute(e.what()));
  } catch (...) {
    if (caught_foreign_exception()) throw;
    return fail(p, Error::compute("unknown exception"));
  }
}

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  // Nulled before anything can fail, so a consumer sees a released schema on every non-zero
  // return.
  out->release = nullptr;
  return guarded(stream, [&](StreamPrivate& p) {
    const SchemaPtr schema = p.reader->schema();
    if (schema == nullptr) return fail(p, Error::compute("the reader has no schema"));
    auto s = export_schema(*schema, out);
    return s.ok() ? 0 : fail(p, s.error());
  });
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
  // As in get_schema, a failure or the end leaves `out` released.
  out->release = nullptr;
  return guarded(stream, [&](StreamPrivate& p) {
    auto next = p.reader->next();
    if (!next.ok()) return fail(p, next.error());
    if (!next->has_value()) return 0;  // the end: a released array
    auto s = export_batch(**next, out);
    return s.ok() ? 0 : fail(p, s.error());
  });
}

const char* stream_get_last_error(ArrowArrayStream* stream) {
  const StreamPrivate& p = private_of(stream);
  // The pointer stays valid only until the next callback, because guarded clears the string.
  return p.has_error ? p.last_error.c_str() : nullptr;
}

void stream_release(ArrowArrayStream* stream) {
  // Deleting the private data destroys the reader; release is nulled afterwards to mark the stream
  // as released.
  auto* p = static_cast<StreamPrivate*>(stream->private_data);
  try {
    delete p;
  } catch (...) {
    if (caught_foreign_exception()) throw;
    // A reader's destructor must not throw; if one does, the stream is gone anyway.
  }
  stream->release = nullptr;
}

}  // namespace

int error_code(const Error& error) {
  switch (error.kind) {
    case ErrorKind::InvalidArgument: return EINVAL;
    case ErrorKind::Compute:
    case ErrorKind::Io: return EIO;
    // An External error with code 0 still reports a non-zero code, so the consumer never reads a
    // failure as success.
    case ErrorKind::External: return error.code != 0 ? error.code : EIO;
  }
  // Reached only for a kind outside the listed enumerators.
  return EIO;
}

Error error_from_code(int code, const char* message) {
  std::string text = message ? message : "";
  // Only EINVAL maps back to InvalidArgument. Any other code, such as the EIO that Compute and Io
  // errors export as, comes back as External with that code, so those two kinds do not survive a
  // round trip.
  if (code == EINVAL) return Error::invalid(std::move(text));
  return Error{ErrorKind::External, std::move(text), code};
}

Result<std::unique_ptr<RecordBatchReader>> import_stream(ArrowArrayStream* stream) {
  if (stream == nullptr || stream->release == nullptr)
    return Error::invalid("the stream is released");
  // From here on the stream belongs to `owned`, so each return below releases it (the tests expect
  // one release when import fails); the checks above leave it untouched.
  OwnedStream owned(stream);
  if (owned->get_schema == nullptr || owned->get_next == nullptr) {
    return Error::invalid("the stream has no get_schema or get_next callback");
  }
  ArrowSchema schema;
  // Nulled so that a producer that fails without setting the schema is not released by mistake.
  schema.release = nullptr;
  const int code = owned->get_schema(owned.get(), &schema);
  if (code != 0) {
    if (schema.release != nullptr) schema.release(&schema);
    return error_from_code(code, last_error_of(owned.get(), code).c_str());
  }
  auto imported = import_schema(&schema);
  if (!imported.ok()) return imported.take_error();
  return std::unique_ptr<RecordBatchReader>(
      new ImportedStreamReader(std::move(owned), std::move(imported).value()));
}

// Ownership of the private data passes to the C struct through p.release(), and stream_release
// frees it.
void export_reader(std::unique_ptr<RecordBatchReader> reader, ArrowArrayStream* out) {
  auto p = std::make_unique<StreamPrivate>();
  p->reader = std::move(reader);
  *out = ArrowArrayStream{&stream_get_schema, &stream_get_next, &stream_get_last_error,
                          &stream_release, p.release()};
}

}  // namespace kestrano::arrow
