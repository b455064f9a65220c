// DatasetError: the error of every fallible dataset operation (a kind and a
// complete message), DatasetResult<T> holding a value or one, and the mapping
// of the kinds to and from the Arrow errors that travel through C streams.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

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
class [[nodiscard]] DatasetResult {
 public:
  DatasetResult(T value) : v_(std::move(value)) {}
  DatasetResult(DatasetError error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const DatasetError& error() const { return std::get<1>(v_); }
  DatasetError&& take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, DatasetError> v_;
};

// Invalid -> invalid-argument error, Io -> compute error; message unchanged.
arrow::Error to_arrow_error(const DatasetError& error);

// Back from a stream: invalid-argument -> Invalid and compute -> Io, both with
// the message unchanged; any other kind -> Io with the error's display text.
DatasetError from_arrow_error(const arrow::Error& error);

// How an Arrow error reads when only its text is shown: the kind, then the
// message ("I/O error: ...").
std::string display_arrow_error(const arrow::Error& error);

}  // namespace kestrano
