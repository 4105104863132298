// How failures travel through the binding layer: as C++ exceptions inside a
// call, as a set Python exception at the border with CPython.
//
// Code that finds a Python exception already set (a C API call returned null
// or -1) throws PythonError; code that detects a failure of its own calls
// raise(), which sets the Python exception and throws PythonError. The entry
// points that CPython calls catch everything and call
// set_python_error_from_exception(), so that no C++ exception ever unwinds
// into the interpreter.
//
// All of it needs the interpreter lock.
#ifndef LIBLOOM_LIB_BINDING_PYTHON_ERROR_H_
#define LIBLOOM_LIB_BINDING_PYTHON_ERROR_H_

#include <Python.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <string_view>

#include "lib/binding/ref.h"

namespace libloom::binding {

// Thrown when the Python error indicator is already set and holds the failure.
struct PythonError {};

// Sets `type` with `message` as the Python exception and throws PythonError.
[[noreturn]] void raise(PyObject* type, std::string_view message);

// Returns the new reference that a C API call gave, or throws PythonError when
// it gave null (the call has set the exception).
inline OwnedRef check(PyObject* new_reference) {
  if (new_reference == nullptr) throw PythonError{};
  return OwnedRef::steal(new_reference);
}

// Throws PythonError when a C API call that returns an int reported failure.
inline void check_status(int status) {
  if (status < 0) throw PythonError{};
}

// What a thread unwinds with when it is ended from within a call: CPython
// ends a daemon thread that waits for the interpreter lock at exit with
// pthread_exit, whose unwinding is an exception of this type. It must pass
// through every frame: a catch-all that swallowed it would abort the process
// ("exception not rethrown"). So each entry point catches it first, rethrows
// it, and is not noexcept.
#if defined(__GLIBCXX__)
using ThreadExit = abi::__forced_unwind;
#else
struct ThreadExit {};  // no catchable thread-exit unwinding to let through
#endif

// Call only from inside a catch block: turns the exception being handled into
// the Python exception of the current call. PythonError keeps what is set;
// std::bad_alloc becomes MemoryError, std::invalid_argument ValueError, any
// other std::exception RuntimeError, and anything else SystemError.
void set_python_error_from_exception() noexcept;

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_PYTHON_ERROR_H_
