#include "binding/py.h"

#include <pthread.h>

#include <mutex>
#include <vector>

#include "base/panic.h"

namespace kestrano::py {

namespace {

thread_local bool t_gil_held = false;

std::mutex g_deferred_mutex;
std::vector<PyObject*>* g_deferred = new std::vector<PyObject*>();  // never freed

// A fork while another thread holds the list's lock would leave it locked in
// the child for good: the lock is taken around fork and released on both
// sides.
const bool g_fork_handlers = [] {
  pthread_atfork([] { g_deferred_mutex.lock(); }, [] { g_deferred_mutex.unlock(); },
                 [] { g_deferred_mutex.unlock(); });
  return true;
}();

}  // namespace

bool gil_held() { return t_gil_held; }

void release(PyObject* obj) {
  if (obj == nullptr) return;
  // Py_IsInitialized() turns false as soon as finalisation begins, before
  // any daemon thread is ended. From then on nothing is released or queued:
  // the objects go with the interpreter.
  if (!Py_IsInitialized()) return;
  if (t_gil_held) {
    Py_DECREF(obj);
    return;
  }
  std::lock_guard<std::mutex> lock(g_deferred_mutex);
  g_deferred->push_back(obj);
}

void drain_deferred_releases() {
  std::vector<PyObject*> pending;
  {
    std::lock_guard<std::mutex> lock(g_deferred_mutex);
    if (g_deferred->empty()) return;
    pending.swap(*g_deferred);
  }
  for (PyObject* obj : pending) Py_DECREF(obj);
}

PyObject* checked(PyObject* created) {
  if (created == nullptr) {
    PyErr_WriteUnraisable(nullptr);
    KESTRANO_PANIC("PyObject pointer is null");
  }
  return created;
}

Ref new_str(std::string_view utf8) {
  return Ref(
      checked(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size()))));
}
Ref new_int(int64_t value) { return Ref(checked(PyLong_FromLongLong(value))); }
Ref new_uint(uint64_t value) { return Ref(checked(PyLong_FromUnsignedLongLong(value))); }
Ref new_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
Ref new_dict() { return Ref(checked(PyDict_New())); }
Ref new_list(Py_ssize_t size) { return Ref(checked(PyList_New(size))); }

PyObject* interned_key(const char* text) {
  // Keys are few and fixed; a small table under a lock keeps each one alive
  // for the life of the process.
  static std::mutex mutex;
  static std::vector<std::pair<const char*, PyObject*>>* keys =
      new std::vector<std::pair<const char*, PyObject*>>();
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [k, v] : *keys) {
    if (k == text) return v;
  }
  PyObject* key = checked(PyUnicode_InternFromString(text));
  keys->emplace_back(text, key);
  return key;
}

PyObject* panic_exception_type() {
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "kestrano._kestrano.PanicException",
        "An internal failure of the native core (a broken invariant, or the empty\n"
        "placeholder artifact). Derived from BaseException so that ordinary\n"
        "`except Exception` handlers do not swallow it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

std::string type_name(PyObject* type) {
  if (type != nullptr && PyType_Check(type)) {
    Ref name(PyType_GetName(reinterpret_cast<PyTypeObject*>(type)));
    if (name && PyUnicode_Check(name.get())) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
      if (utf8 != nullptr) return std::string(utf8, static_cast<size_t>(size));
    }
    PyErr_Clear();
  }
  return "<failed to extract type name>";
}

ReleasedLock::ReleasedLock() : was_held_(t_gil_held) {
  t_gil_held = false;
  state_ = PyEval_SaveThread();
}

void ReleasedLock::reacquire() {
  PyEval_RestoreThread(state_);  // during finalisation: may end the thread here
  t_gil_held = was_held_;
  drain_deferred_releases();
}

void ReleasedLock::hold_briefly() {
  PyEval_RestoreThread(state_);
  t_gil_held = true;
}

void ReleasedLock::release_again() {
  t_gil_held = false;
  state_ = PyEval_SaveThread();
}

GilScope::GilScope() : was_held_(t_gil_held) { t_gil_held = true; }
GilScope::~GilScope() { t_gil_held = was_held_; }

}  // namespace kestrano::py
