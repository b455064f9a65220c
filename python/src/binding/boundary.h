// The entry boundary every Python-callable function runs inside: it marks the
// lock as held, drains deferred releases, runs the body, and turns a panic (or
// any other C++ exception) into the module's panic exception.
//
// Not noexcept, and its catch-all lets abi::__forced_unwind through: at
// interpreter exit CPython ends a daemon thread that asks for the lock back by
// unwinding it, and that unwind must leave through the C entry point (see
// binding/py.h).
#pragma once

#include <cxxabi.h>

#include <exception>

#include "binding/py.h"
#include "db/panic.h"

namespace kestrano::py {

// Sets the panic exception from a message (writing it and its source location
// to standard error first).
void raise_panic(const char* message, const char* file, int line);

// Runs `body` (returning a new reference, or nullptr with an exception set).
template <class Body>
PyObject* entry_boundary(Body&& body) {
  GilScope scope;
  drain_deferred_releases();
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const Panic& p) {
    raise_panic(p.what(), p.file(), p.line());
  } catch (const std::exception& e) {
    raise_panic(e.what(), nullptr, 0);
  } catch (...) {
    raise_panic(nullptr, nullptr, 0);
  }
  return nullptr;
}

}  // namespace kestrano::py
