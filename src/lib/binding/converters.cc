#include "lib/binding/converters.h"

#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/ref.h"

namespace libloom::binding {
namespace {

PyObject* type_of(PyObject* value) { return reinterpret_cast<PyObject*>(Py_TYPE(value)); }

// The str attribute `name` of `object` as UTF-8, or nothing (with no error
// left set) when it is missing or not a str.
std::optional<std::string> str_attribute(PyObject* object, const char* name) {
  OwnedRef attribute = OwnedRef::steal(PyObject_GetAttrString(object, name));
  if (attribute && PyUnicode_Check(attribute.get())) {
    Py_ssize_t size;
    if (const char* data = PyUnicode_AsUTF8AndSize(attribute.get(), &size)) {
      return std::string(data, static_cast<size_t>(size));
    }
  }
  PyErr_Clear();
  return std::nullopt;
}

[[noreturn]] void raise_type_error(const char* argument, const std::string& message) {
  raise(PyExc_TypeError, argument == nullptr ? message : argument_message(argument, message));
}

[[noreturn]] void raise_cannot_convert(PyObject* value, const char* argument,
                                       std::string_view accepted) {
  raise_type_error(argument, conversion_message(type_name(value), accepted));
}

bool is_numpy_bool(PyObject* value) {
  if (str_attribute(type_of(value), "__module__") != "numpy") return false;
  const std::optional<std::string> name = str_attribute(type_of(value), "__name__");
  return name == "bool_" || name == "bool";
}

// The __name__ of the value's type, as CPython's own messages name types.
std::string short_type_name(PyObject* value) {
  return str_attribute(type_of(value), "__name__").value_or("<failed to extract type name>");
}

}  // namespace

std::string type_qualified_name(PyObject* type) {
  // PyType_GetQualName is not in the 3.10 stable ABI; the attribute is.
  return str_attribute(type, "__qualname__").value_or("<failed to extract type name>");
}

std::string type_name(PyObject* value) { return type_qualified_name(type_of(value)); }

StrView to_str(PyObject* value, const char* argument) {
  if (!PyUnicode_Check(value)) raise_cannot_convert(value, argument, "str");
  Py_ssize_t size;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) throw PythonError{};
  const Py_ssize_t characters = PyUnicode_GetLength(value);
  if (characters < 0) throw PythonError{};
  return {std::string_view(data, static_cast<size_t>(size)), static_cast<size_t>(characters)};
}

bool to_bool(PyObject* value, const char* argument) {
  if (PyBool_Check(value)) return value == Py_True;
  if (!is_numpy_bool(value)) raise_cannot_convert(value, argument, "bool");
  OwnedRef dunder_bool = OwnedRef::steal(PyObject_GetAttrString(type_of(value), "__bool__"));
  if (!dunder_bool) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    raise_type_error(argument, concat({"object of type '", short_type_name(value),
                                       "' does not define a '__bool__' conversion"}));
  }
  OwnedRef result = check(PyObject_CallFunctionObjArgs(dunder_bool.get(), value, nullptr));
  if (!PyBool_Check(result.get())) {
    raise_type_error(argument,
                     concat({"__bool__ should return bool, returned ",
                             short_type_name(result.get())}));
  }
  return result.get() == Py_True;
}

std::pair<PyObject*, PyObject*> to_pair(PyObject* item) {
  if (!PyTuple_Check(item)) raise_cannot_convert(item, nullptr, "tuple");
  const Py_ssize_t size = PyTuple_Size(item);
  if (size != 2) {
    raise(PyExc_ValueError,
          concat({"expected tuple of length 2, but got tuple of length ", std::to_string(size)}));
  }
  return {PyTuple_GetItem(item, 0), PyTuple_GetItem(item, 1)};
}

}  // namespace libloom::binding
