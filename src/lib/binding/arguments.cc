#include "lib/binding/arguments.h"

#include <string>
#include <string_view>
#include <vector>

#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/ref.h"

namespace libloom::binding {
namespace {

// The index of the parameter that a keyword names, or the parameter count.
// Compared as they are (parameter names are ASCII), so that no UTF-8 form is
// made and kept with the key; a key that is not a str names none.
size_t parameter_index(const ParameterList& parameters, PyObject* key) {
  const size_t count = parameters.names.size();
  if (!PyUnicode_Check(key)) return count;
  size_t index = 0;
  while (index < count && PyUnicode_CompareWithASCIIString(key, parameters.names[index]) != 0) {
    ++index;
  }
  return index;
}

// How many keyword-only parameters the keywords name, which CPython counts
// in its message about too many positional arguments.
size_t keyword_only_given(const ParameterList& parameters, PyObject* keywords) {
  if (keywords == nullptr) return 0;
  size_t given = 0;
  Py_ssize_t position = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(keywords, &position, &key, &value)) {
    const size_t index = parameter_index(parameters, key);
    if (index >= parameters.positional && index < parameters.names.size()) ++given;
  }
  return given;
}

// The TypeError for a keyword that names no parameter, with the key as
// given: made by CPython from the str itself (%S), since a name may hold
// what UTF-8 cannot carry (a lone surrogate), and the message must show it
// as Python's own functions do.
[[noreturn]] void raise_unexpected_keyword(const char* member, PyObject* key) {
  PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", member, key);
  throw PythonError{};
}

}  // namespace

void match_arguments(const ParameterList& parameters, PyObject* positional, PyObject* keywords,
                     std::span<PyObject*> values) {
  const size_t count = parameters.names.size();
  const Py_ssize_t positional_size = positional == nullptr ? 0 : PyTuple_Size(positional);
  if (positional_size < 0) throw PythonError{};
  const size_t given = static_cast<size_t>(positional_size);
  if (given > parameters.positional) {
    raise(PyExc_TypeError,
          too_many_positional_message(parameters.member, parameters.required, parameters.positional,
                                      given, keyword_only_given(parameters, keywords)));
  }
  for (size_t i = 0; i < count; ++i) {
    values[i] = i < given ? PyTuple_GetItem(positional, static_cast<Py_ssize_t>(i)) : nullptr;
  }

  if (keywords != nullptr) {
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(keywords, &position, &key, &value)) {
      const size_t index = parameter_index(parameters, key);
      if (index == count) {
        raise_unexpected_keyword(parameters.member, key);
      }
      if (values[index] != nullptr) {
        raise(PyExc_TypeError, multiple_values_message(parameters.member, parameters.names[index]));
      }
      values[index] = value;
    }
  }

  std::vector<std::string_view> missing;
  for (size_t i = 0; i < parameters.required; ++i) {
    if (values[i] == nullptr) missing.push_back(parameters.names[i]);
  }
  if (!missing.empty()) {
    raise(PyExc_TypeError, missing_arguments_message(parameters.member, missing));
  }
}

}  // namespace libloom::binding
