// GcPause: suspends Python's cyclic garbage collector while a result is
// converted into Python objects, and restores the caller's setting when it
// goes out of scope, on every path (a return, an error return, a panic
// unwinding through it).
//
// Why: converting a large batch creates hundreds of thousands of containers
// that cannot form cycles among themselves; every few hundred of them the
// collector would run again, and the older generations' passes over the
// growing result make the conversion several times slower. Suspending changes
// nothing about what the collector can reclaim: the new objects stay tracked
// as CPython tracks them and are examined by the next collection, which runs
// on the first allocation after the setting is restored.
//
// Threads: construct and destroy with the interpreter lock held, on the same
// thread, and keep the lock in between (no other thread can then see or
// change the setting). Nesting is fine: only a pause that found the
// collector enabled enables it again.
#pragma once

#include "binding/py.h"

namespace kestrano::py {

class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace kestrano::py
