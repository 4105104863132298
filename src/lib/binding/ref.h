// An OwnedRef holds one strong reference to a Python object and drops it when
// it goes away, so that no code path can leak or double-release a reference.
//
//   OwnedRef item = OwnedRef::steal(PyIter_Next(iterator));  // new reference
//   OwnedRef type = OwnedRef::borrow(Py_TYPE(object));       // takes its own
//   return item.release();                                   // hands it on
//
// Move-only. Must be used, and destroyed, with the interpreter lock held; the
// one exception is a daemon thread's stack unwound at interpreter exit, where
// the destructor keeps its reference (see interpreter_exit.h).
#ifndef LIBLOOM_LIB_BINDING_REF_H_
#define LIBLOOM_LIB_BINDING_REF_H_

#include <Python.h>

#include <utility>

#include "lib/binding/interpreter_exit.h"

namespace libloom::binding {

class OwnedRef {
 public:
  OwnedRef() = default;
  OwnedRef(OwnedRef&& other) noexcept : object_(other.release()) {}
  OwnedRef& operator=(OwnedRef&& other) noexcept {
    // The old object goes last: its release may run arbitrary Python code.
    PyObject* incoming = other.release();
    Py_XDECREF(std::exchange(object_, incoming));
    return *this;
  }
  OwnedRef(const OwnedRef&) = delete;
  OwnedRef& operator=(const OwnedRef&) = delete;
  ~OwnedRef() {
    if (object_ != nullptr && may_release_references()) Py_DECREF(object_);
  }

  // Takes over a new reference (or null, as a failed C API call returns).
  static OwnedRef steal(PyObject* object) { return OwnedRef(object); }
  // Takes a reference of its own to a borrowed object (or null).
  static OwnedRef borrow(PyObject* object) {
    Py_XINCREF(object);
    return OwnedRef(object);
  }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives up the reference to the caller, leaving this empty.
  PyObject* release() { return std::exchange(object_, nullptr); }

 private:
  explicit OwnedRef(PyObject* object) : object_(object) {}

  PyObject* object_ = nullptr;
};

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_REF_H_
