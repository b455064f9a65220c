#include "binding/signals.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace kestrano::py {

bool on_main_thread() {
  // The main thread's id is the process id (also in a forked child, whose
  // one thread becomes its main thread).
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

void HeldException::fetch() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  type_ = Ref(type);
  value_ = Ref(value);
  traceback_ = Ref(traceback);
}

void HeldException::restore() {
  PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

std::string HeldException::type_name() const { return py::type_name(type_.get()); }

namespace {

int run_pending_signal_handlers(void*) { return PyErr_CheckSignals(); }

}  // namespace

bool run_signal_handlers() {
  if (PyErr_CheckSignals() == 0) return true;
  // Fails only when CPython's queue of pending calls is full; the other
  // handlers then wait for the next signal, as they did before.
  Py_AddPendingCall(&run_pending_signal_handlers, nullptr);
  return false;
}

bool signal_handler_raised(HeldException& raised) {
  if (run_signal_handlers()) return false;
  if (raised.held()) {
    PyErr_Clear();  // the first handler's exception is the one kept
  } else {
    raised.fetch();
  }
  return true;
}

}  // namespace kestrano::py
