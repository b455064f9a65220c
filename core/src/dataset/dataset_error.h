// DatasetError: the error of every fallible dataset operation (a kind and a
// complete message), DatasetResult<T> holding a value or one, and the mapping
// of the kinds to and from the Arrow errors that travel through C streams.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "arrow/result.h"

namespace kestrano {

// Io: reading or processing data failed (Python OSError, the Arrow compute
// error inside a stream). Invalid: the request does not fit the data (Python
// ValueError, the Arrow invalid-argument error inside a stream).
enum class DatasetErrorKind : uint8_t { Io = 0, Invalid = 1 };

struct DatasetError {
  DatasetErrorKind kind = DatasetErrorKind::Io;
  std::string message;

  static DatasetError io(std::string m) { return {DatasetErrorKind::Io, std::move(m)}; }
  static DatasetError invalid(std::string m) { return {DatasetErrorKind::Invalid, std::move(m)}; }
};

template <class T>
using DatasetResult = arrow::Result<T, DatasetError>;

// Invalid -> invalid-argument error, Io -> compute error; message unchanged.
arrow::Error to_arrow_error(const DatasetError& error);

// Back from a stream: invalid-argument -> Invalid and compute -> Io, both with
// the message unchanged; any other kind -> Io with the error's display text.
DatasetError from_arrow_error(const arrow::Error& error);

// How an Arrow error reads when only its text is shown: the kind, then the
// message ("I/O error: ...").
std::string display_arrow_error(const arrow::Error& error);

}  // namespace kestrano
