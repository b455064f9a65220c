// The binding layer's basics over the stable C API: owned references that
// know whether the interpreter lock is held, deferred releases, the panic
// exception, checked object creation and the lock-release guard.
#pragma once

#define PY_SSIZE_T_CLEAN
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kestrano::py {

// Whether the calling thread holds the interpreter lock, as far as this module
// knows: true inside entry points, false inside released regions and on
// worker threads.
bool gil_held();

// Releases a reference now when the lock is held, otherwise queues it for the
// next thread that passes an entry boundary or re-acquires the lock.
void release(PyObject* obj);
// Releases every queued reference; the lock must be held.
void drain_deferred_releases();

// An owned reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : obj_(owned) {}
  static Ref borrow(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return Ref(borrowed);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      obj_ = std::exchange(o.obj_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  PyObject* get() const { return obj_; }
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }
  void reset() {
    if (obj_ != nullptr) py::release(std::exchange(obj_, nullptr));
  }

 private:
  PyObject* obj_ = nullptr;
};

// Checked creation: a NULL result reports the pending exception through the
// unraisable hook and panics with "PyObject pointer is null".
PyObject* checked(PyObject* created);
Ref new_str(std::string_view utf8);
Ref new_int(int64_t value);
Ref new_uint(uint64_t value);
Ref new_bool(bool value);
Ref new_dict();
Ref new_list(Py_ssize_t size);

// A dict key created once per process (interned) and reused.
PyObject* interned_key(const char* text);

// The panic exception class (derived from BaseException), created once.
PyObject* panic_exception_type();

// The `__name__` of a type, or "<failed to extract type name>".
std::string type_name(PyObject* type);

// Releases the interpreter lock for its lifetime; re-acquires it (also while
// a panic unwinds) and drains deferred releases on destruction.
class AllowThreads {
 public:
  AllowThreads();
  ~AllowThreads();
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

 private:
  PyThreadState* state_;
  bool was_held_;
};

// Marks the lock as held for the duration of an entry point.
class GilScope {
 public:
  GilScope();
  ~GilScope();

 private:
  bool was_held_;
};

}  // namespace kestrano::py
