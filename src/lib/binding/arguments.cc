#include "lib/binding/arguments.h"

#include <string_view>
#include <vector>

#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"

namespace libloom::binding {

void match_arguments(const ParameterList& parameters, PyObject* positional,
                     PyObject* keywords, std::span<PyObject*> values) {
  const size_t count = parameters.names.size();
  const Py_ssize_t positional_size = positional == nullptr ? 0 : PyTuple_Size(positional);
  if (positional_size < 0) throw PythonError{};
  const size_t given = static_cast<size_t>(positional_size);
  if (given > count) {
    raise(PyExc_TypeError,
          too_many_positional_message(parameters.member, parameters.required, count, given));
  }
  for (size_t i = 0; i < count; ++i) {
    values[i] = i < given ? PyTuple_GetItem(positional, static_cast<Py_ssize_t>(i)) : nullptr;
  }

  if (keywords != nullptr) {
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(keywords, &position, &key, &value)) {
      Py_ssize_t key_size;
      const char* key_data = PyUnicode_AsUTF8AndSize(key, &key_size);
      if (key_data == nullptr) throw PythonError{};
      const std::string_view name(key_data, static_cast<size_t>(key_size));
      size_t index = 0;
      while (index < count && name != parameters.names[index]) ++index;
      if (index == count) {
        raise(PyExc_TypeError, unexpected_keyword_message(parameters.member, name));
      }
      if (values[index] != nullptr) {
        raise(PyExc_TypeError, multiple_values_message(parameters.member, name));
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
