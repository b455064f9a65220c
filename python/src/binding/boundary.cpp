/*
 * Reports a panic caught at the entry boundary. It writes the place and the message to standard
 * error, then sets the module's panic exception with that message, aborting when that exception
 * type cannot be had.
 */
#include "binding/boundary.h"

#include <cstdio>
#include <cstdlib>

namespace kestrano::py {

void raise_panic(const char* message, const char* file, int line, const char* where) {
  const char* text = (message != nullptr && message[0] != '\0')
                         ? message
                         : "the native core failed without a message";
  if (file != nullptr) {
    std::fprintf(stderr, "kestrano panicked at %s:%d (in %s):\n%s\n", file, line, where, text);
  } else {
    std::fprintf(stderr, "kestrano panicked in %s:\n%s\n", where, text);
  }
  std::fflush(stderr);
  PyObject* type = panic_exception_type();
  if (type == nullptr) {
    std::fprintf(stderr, "uncaught panic at ffi boundary\n");
    std::abort();
  }
  PyErr_SetString(type, text);
}

}  // namespace kestrano::py
