// Signal handlers during a call. CPython runs them (Ctrl-C's raises
// KeyboardInterrupt) in the main thread only, between bytecodes, so a call
// that runs C++ code for long puts them off to its end unless it runs them
// itself now and then, with the interpreter lock held:
//
//   if (runs_signal_handlers()) check_signals();   // throws PythonError
//
// Needs the interpreter lock, except runs_signal_handlers.
#ifndef LIBLOOM_LIB_BINDING_SIGNALS_H_
#define LIBLOOM_LIB_BINDING_SIGNALS_H_

#include <Python.h>

#include <chrono>
#include <cstddef>

#include "lib/binding/python_error.h"

namespace libloom::binding {

// How long a call in the main thread goes without running signal handlers:
// short enough that Ctrl-C stops a call at once, long enough that taking the
// interpreter lock back for it (which waits while another thread runs Python
// code) costs little.
inline constexpr std::chrono::milliseconds kSignalCheckInterval{20};

// Notes which thread runs signal handlers. Call once, at module
// initialisation.
void note_main_thread();

// Whether this thread is the one that runs signal handlers. Safe without the
// interpreter lock.
bool runs_signal_handlers();

// Runs the handlers of the signals that arrived; throws PythonError if one
// raised.
inline void check_signals() {
  if (PyErr_CheckSignals() < 0) throw PythonError{};
}

// Runs signal handlers now and then in a loop that holds the interpreter lock
// and may run no Python code of its own: a bulk addition over a list, tuple,
// set or dict gets its items without any bytecode, and so without any signal
// check, however long it runs.
//
//   SignalPacer signals;
//   for (...) { add(item); signals.after(item_bytes); }   // throws PythonError
//
// A check costs some nanoseconds, but it is made only once per kItems items
// or kBytes bytes of them, which take about a millisecond to add.
class SignalPacer {
 public:
  static constexpr size_t kItems = 1024;
  static constexpr size_t kBytes = size_t{1} << 20;

  void after(size_t bytes) {
    bytes_ += bytes;
    if (++items_ < kItems && bytes_ < kBytes) return;
    items_ = 0;
    bytes_ = 0;
    check_signals();
  }

 private:
  size_t items_ = 0;
  size_t bytes_ = 0;
};

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_SIGNALS_H_
