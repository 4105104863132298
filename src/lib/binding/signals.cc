#include "lib/binding/signals.h"

#include <atomic>

#include "lib/binding/ref.h"

namespace libloom::binding {
namespace {

// The identifier of the thread that runs signal handlers, 0 until noted.
std::atomic<unsigned long> main_thread{0};

}  // namespace

void note_main_thread() {
  // The limited API has no call for it; threading knows.
  const OwnedRef threading = check(PyImport_ImportModule("threading"));
  const OwnedRef thread = check(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  const OwnedRef ident = check(PyObject_GetAttrString(thread.get(), "ident"));
  const unsigned long id = PyLong_AsUnsignedLong(ident.get());
  if (PyErr_Occurred()) throw PythonError{};
  main_thread.store(id, std::memory_order_relaxed);
}

bool runs_signal_handlers() {
  return PyThread_get_thread_ident() == main_thread.load(std::memory_order_relaxed);
}

}  // namespace libloom::binding
