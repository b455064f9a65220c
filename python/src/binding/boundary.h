// The entry boundary every Python-callable function runs inside: it marks the
// lock as held, drains deferred releases, runs the body, and turns a panic (or
// any other C++ exception) into the module's panic exception.
//
// Not noexcept, and its catch-all lets a forced unwind through: at
// interpreter exit CPython ends a daemon thread that asks for the lock back by
// unwinding it, and that unwind must leave through the C entry point (see
// binding/py.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>

#include "base/panic.h"
#include "binding/py.h"

namespace kestrano::py {

// Sets the panic exception from a message, after writing the message and
// where it happened to standard error: the source location when the panic
// has one, else the entry point `where` ("decode_batch()").
void raise_panic(const char* message, const char* file, int line, const char* where);

// The message of a failed allocation that reached the boundary.
inline constexpr const char* OUT_OF_MEMORY_MESSAGE =
    "out of memory: a memory allocation failed (std::bad_alloc)";

// The name of an entry point as a template argument, so that each C entry
// point knows its Python name: EntryName("decode()").
template <size_t N>
struct EntryName {
  char text[N];
  constexpr EntryName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// Runs `body` (returning a new reference, or nullptr with an exception set)
// for the entry point named `where`.
template <class Body>
PyObject* entry_boundary(const char* where, Body&& body) {
  GilScope scope;
  drain_deferred_releases();
  try {
    return body();
  } catch (const Panic& p) {
    raise_panic(p.what(), p.file(), p.line(), where);
  } catch (const std::bad_alloc&) {
    raise_panic(OUT_OF_MEMORY_MESSAGE, nullptr, 0, where);
  } catch (const std::exception& e) {
    raise_panic(e.what(), nullptr, 0, where);
  } catch (...) {
    if (caught_foreign_exception()) throw;
    raise_panic(nullptr, nullptr, 0, where);
  }
  return nullptr;
}

}  // namespace kestrano::py
