// Panic: the exception type for broken invariants (a corrupt archive, an
// impossible state, the placeholder artifact). It is never caught inside the
// core; the Python binding layer turns it into its panic exception.
//
// Every catch-all in the core first rethrows abi::__forced_unwind: that is a
// thread being ended by pthread_exit (CPython ends a daemon thread that asks
// for the interpreter lock during finalisation, also from inside an Arrow
// producer's callback), and swallowing it aborts the process.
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

[[noreturn]] inline void panic_at(std::string message, const char* file, int line) {
  throw Panic(std::move(message), file, line);
}

}  // namespace kestrano

// Throws a Panic carrying the message and the source location.
#define KESTRANO_PANIC(msg) ::kestrano::panic_at((msg), __FILE__, __LINE__)
