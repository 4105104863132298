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

// A keyword as the message shows it: str() of the key, lone surrogates as
// escapes.
std::string display_name(PyObject* key) {
  const OwnedRef text = check(PyObject_Str(key));
  const OwnedRef utf8 = check(PyUnicode_AsEncodedString(text.get(), "utf-8", "backslashreplace"));
  char* data;
  Py_ssize_t size;
  check_status(PyBytes_AsStringAndSize(utf8.get(), &data, &size));
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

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
      const size_t index = parameter_index(parameters, key);
      if (index == count) {
        raise(PyExc_TypeError, unexpected_keyword_message(parameters.member, display_name(key)));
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
