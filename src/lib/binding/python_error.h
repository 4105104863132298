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

// Sets aside the Python exception being raised, if any, for its lifetime,
// and sets it again at its end: for cleanup that may run Python code (which
// must not start with an exception set) while a failure travels. An
// exception that the cleanup itself leaves set is reported as unraisable.
//
//   { const SavedPythonError saved; release(&array); }
class SavedPythonError {
 public:
  SavedPythonError() noexcept { PyErr_Fetch(&type_, &value_, &traceback_); }
  ~SavedPythonError() {
    if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
    if (type_ != nullptr) PyErr_Restore(type_, value_, traceback_);
  }
  SavedPythonError(const SavedPythonError&) = delete;
  SavedPythonError& operator=(const SavedPythonError&) = delete;

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// Call only from inside a catch block: whether the exception being handled
// is no C++ object at all. That is how a thread ended from within a call
// unwinds: CPython ends a daemon thread that waits for the interpreter lock
// at exit with pthread_exit, whose unwinding is such a foreign exception. It
// must pass through every frame, since a catch block that swallowed it would
// abort the process ("exception not rethrown"); so each entry point's
// catch-all rethrows it, and the entry points are not noexcept.
bool handling_thread_exit() noexcept;

// Call only from inside a catch block: turns the exception being handled into
// the Python exception of the current call. PythonError keeps what is set;
// engine::LinkReentered becomes the borrow conflict it is (RuntimeError
// "Already mutably borrowed"), std::bad_alloc MemoryError,
// std::invalid_argument ValueError,
// std::length_error (a string too long to store) OverflowError, any other
// std::exception RuntimeError, and anything else SystemError.
void set_python_error_from_exception() noexcept;

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_PYTHON_ERROR_H_
