// Walking a Python iterable one item at a time, as the bulk and list members
// consume theirs. Needs the interpreter lock.
#ifndef LIBLOOM_LIB_BINDING_ITERATION_H_
#define LIBLOOM_LIB_BINDING_ITERATION_H_

#include <Python.h>

#include "lib/binding/python_error.h"
#include "lib/binding/ref.h"

namespace libloom::binding {

// Calls visit(item) with each item of `iterable`, one at a time: an item is
// visited, and released, before the next one is asked for. The iterator's own
// exceptions, and the TypeError for an object that is not iterable, pass on
// unchanged.
template <class Visit>
void for_each_item(PyObject* iterable, Visit&& visit) {
  OwnedRef iterator = check(PyObject_GetIter(iterable));
  while (OwnedRef item = OwnedRef::steal(PyIter_Next(iterator.get()))) {
    visit(item.get());
  }
  if (PyErr_Occurred()) throw PythonError{};
}

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_ITERATION_H_
