// The Arrow C stream interface both ways: an imported ArrowArrayStream as a
// RecordBatchReader, and a RecordBatchReader exported as an ArrowArrayStream.
#pragma once

#include <memory>

#include "arrow/c_data.h"
#include "arrow/result.h"
#include "arrow/types.h"

namespace kestrano::arrow {

// Takes over `*stream` (left released) and asks it for its schema at once;
// the root of that schema must be a struct. The reader's next() imports each
// array as a batch (a struct with null entries is an error); the end of the
// stream is an array whose release is NULL. A non-zero code from get_next
// becomes an error: EINVAL the invalid-argument kind, any other code External
// with that code; the message is get_last_error's text. After an error the
// reader repeats it and never calls the producer again. Destroying the reader
// releases the stream (exactly once).
Result<std::unique_ptr<RecordBatchReader>> import_stream(ArrowArrayStream* stream);

// Boxes `reader` into `*out`. get_schema exports reader->schema(); get_next
// exports the next batch as a struct array, the end as a released array, and
// an error as a non-zero code whose text get_last_error returns until the
// next call: InvalidArgument gives EINVAL, Compute and Io give EIO, External
// gives its own code (EIO when it has none). A C++ exception from the reader
// never crosses the callbacks: it becomes EIO with its text. release destroys
// the reader. Callbacks of one stream must not run concurrently.
void export_reader(std::unique_ptr<RecordBatchReader> reader, ArrowArrayStream* out);

// The errno code a stream reports for an error, and back.
int error_code(const Error& error);
Error error_from_code(int code, const char* message);

}  // namespace kestrano::arrow
