#include "lib/binding/python_error.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/link_lock.h"
#include "lib/binding/borrow.h"

namespace libloom::binding {

void raise(PyObject* type, std::string_view message) {
  OwnedRef text = OwnedRef::steal(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (text) PyErr_SetObject(type, text.get());  // else the decoding error stands
  throw PythonError{};
}

bool handling_thread_exit() noexcept {
  // The C++ runtime hands out no exception_ptr for a foreign exception (the
  // forced unwinding of pthread_exit is one): the only way to tell it apart
  // without binding a reference to an object that does not exist, as a
  // catch clause for abi::__forced_unwind would.
  return std::current_exception() == nullptr;
}

void set_python_error_from_exception() noexcept {
  try {
    throw;
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "libloom: error reported without an exception set");
    }
  } catch (const engine::LinkReentered&) {
    // A handler run from a link's checkpoint reads the trie being linked:
    // to the caller, the state is being changed by a call under way.
    PyErr_SetString(PyExc_RuntimeError, kAlreadyMutablyBorrowed);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::invalid_argument& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
  } catch (const std::length_error& error) {
    PyErr_SetString(PyExc_OverflowError, error.what());
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "libloom: unknown C++ exception");
  }
}

}  // namespace libloom::binding
