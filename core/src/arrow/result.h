// Result<T>: a value or an Error (a kind and a message), the return type of
// every fallible operation of the Arrow and Parquet layers.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kestrano::arrow {

// Error kinds as they travel through the Arrow C stream interface: an
// invalid-argument error (EINVAL), a compute error, an I/O error, or an error
// of another kind reported by a foreign producer (with its errno value).
enum class ErrorKind : uint8_t { InvalidArgument, Compute, Io, External };

struct Error {
  ErrorKind kind = ErrorKind::Compute;
  std::string message;
  int code = 0;  // the errno value of an External error

  static Error invalid(std::string m) { return {ErrorKind::InvalidArgument, std::move(m), 0}; }
  static Error compute(std::string m) { return {ErrorKind::Compute, std::move(m), 0}; }
  static Error io(std::string m) { return {ErrorKind::Io, std::move(m), 0}; }
};

// A value or an error of type E (the dataset layer uses its own error type).
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(E error) : v_(std::move(error)) {}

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
  const E& error() const { return std::get<1>(v_); }
  E&& take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Result of an operation without a value.
struct Ok {};
using Status = Result<Ok>;
inline Status ok_status() { return Ok{}; }

}  // namespace kestrano::arrow
