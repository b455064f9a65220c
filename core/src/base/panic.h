// Panic: the exception type for broken invariants (a corrupt archive, an
// impossible state, the placeholder artifact). It is never caught inside the
// core; the Python binding layer turns it into its panic exception.
//
// Every catch-all in the core first rethrows a forced unwind: that is a
// thread being ended by pthread_exit (CPython ends a daemon thread that asks
// for the interpreter lock during finalisation, also from inside an Arrow
// producer's callback), and swallowing it aborts the process. It is told
// apart inside catch (...) by caught_foreign_exception(), never by a catch
// clause of its own type: a forced unwind carries no exception object, and a
// reference bound to it would bind to null.
#pragma once

#include <exception>
#include <string>

namespace kestrano {

class Panic : public std::exception {
 public:
  Panic(std::string message, const char* file, int line)
      : message_(std::move(message)), file_(file), line_(line) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const char* file() const noexcept { return file_; }
  int line() const noexcept { return line_; }

 private:
  std::string message_;
  const char* file_;
  int line_;
};

// Inside a catch (...): whether the exception being handled is not a C++
// exception, which is a forced unwind in this library (no other foreign
// exception is ever thrown through it). The handler must rethrow it with
// `throw;` and do nothing else first.
inline bool caught_foreign_exception() noexcept {
  // std::current_exception() cannot hold a foreign exception and is empty
  // for one; inside a handler of a C++ exception it is never empty.
  return !std::current_exception();
}

[[noreturn]] inline void panic_at(std::string message, const char* file, int line) {
  throw Panic(std::move(message), file, line);
}

}  // namespace kestrano

// Throws a Panic carrying the message and the source location.
#define KESTRANO_PANIC(msg) ::kestrano::panic_at((msg), __FILE__, __LINE__)
