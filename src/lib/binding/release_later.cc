#include "lib/binding/release_later.h"

#include <Python.h>

#include <algorithm>

#include "lib/binding/results.h"

namespace libloom::binding {
namespace {

// Below this many items a list is freed at once: a few milliseconds.
constexpr Py_ssize_t kReleasedAtOnce = Py_ssize_t{1} << 16;
// The items deleted with the lock held, about a millisecond's worth.
constexpr Py_ssize_t kSlice = Py_ssize_t{1} << 14;

// The releasing thread's body: deletes the list's items from its end (no
// items move), a slice at a time. Giving the lock up and taking it back
// lets a thread that has waited for it a switch interval take it first.
PyObject* release_slices(PyObject*, PyObject* list) {
  for (Py_ssize_t size = PyList_Size(list); size > 0; size = PyList_Size(list)) {
    if (PyList_SetSlice(list, std::max<Py_ssize_t>(0, size - kSlice), size, nullptr) != 0) {
      return nullptr;
    }
    PyThreadState* const saved = PyEval_SaveThread();
    PyEval_RestoreThread(saved);
  }
  return none().release();
}

PyMethodDef release_slices_method = {"_release_slices", release_slices, METH_O, nullptr};

// Starts release_slices(list) on a thread of its own; false if it could not.
bool start_releasing(PyObject* list) {
  const OwnedRef thread_module = OwnedRef::steal(PyImport_ImportModule("_thread"));
  if (!thread_module) return false;
  const OwnedRef release = OwnedRef::steal(PyCFunction_New(&release_slices_method, nullptr));
  if (!release) return false;
  const OwnedRef started = OwnedRef::steal(
      PyObject_CallMethod(thread_module.get(), "start_new_thread", "O(O)", release.get(), list));
  return static_cast<bool>(started);
}

}  // namespace

void release_later(OwnedRef list) noexcept {
  if (!list || !PyList_Check(list.get()) || PyList_Size(list.get()) < kReleasedAtOnce) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Nothing else refers to the list, so it is in no cycle: untracked, the
  // collector does not walk its items meanwhile (a young list of millions:
  // the first collection after the call would take as long as freeing it).
  PyObject_GC_UnTrack(list.get());
  if (!start_releasing(list.get())) PyErr_Clear();  // freed here, then
  PyErr_Restore(type, value, traceback);
}

}  // namespace libloom::binding
