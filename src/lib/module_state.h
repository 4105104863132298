// ModuleState is what one module object of libloom holds: the types it made.
// Each module object makes its own (a second import after
// `del sys.modules["libloom"]`, or one in a subinterpreter, gets a module
// and types of its own), so nothing of a module lives in a static.
//
//   ModuleState& state = module_state_of(Py_TYPE(self));   // any of our types
//   PyTypeObject* type = state.keyword_processor;
//
// A type of the module is a field here, added to for_each_type: the
// module's garbage-collector hooks and its clear find it there. Needs the
// interpreter lock.
#ifndef LIBLOOM_LIB_MODULE_STATE_H_
#define LIBLOOM_LIB_MODULE_STATE_H_

#include <Python.h>

#include "lib/binding/python_error.h"

namespace libloom {

struct ModuleState {
  // Strong references, null until the module is executed and after it is
  // cleared.
  PyTypeObject* keyword_processor = nullptr;
  PyTypeObject* arrow_result = nullptr;
  PyTypeObject* keyword_stream = nullptr;

  // Calls visit(PyTypeObject*&) for every type field.
  template <class Visit>
  void for_each_type(Visit&& visit) {
    visit(keyword_processor);
    visit(arrow_result);
    visit(keyword_stream);
  }
};

// The state of the module object that made `type` (a heap type made with
// PyType_FromModuleAndSpec). Throws PythonError for any other type.
inline ModuleState& module_state_of(PyTypeObject* type) {
  void* state = PyType_GetModuleState(type);
  if (state == nullptr) throw binding::PythonError{};
  return *static_cast<ModuleState*>(state);
}

}  // namespace libloom

#endif  // LIBLOOM_LIB_MODULE_STATE_H_
