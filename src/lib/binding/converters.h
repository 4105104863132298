// Conversion of Python arguments and items into C++ values, raising the
// TypeError that names the argument and the value's type:
//
//   argument 'text': 'int' object cannot be converted to 'str'
//
// An item of an iterable gets the same message without the "argument '...': "
// prefix. The parameter kinds at the bottom bundle a conversion with whether
// the parameter is required; PythonClass<State>::method takes a list of them.
//
// Views of a str point into the UTF-8 form that CPython keeps with the str
// object (made once, no copy at all for an ASCII str): they stay valid while
// the object lives. Needs the interpreter lock.
#ifndef LIBLOOM_LIB_BINDING_CONVERTERS_H_
#define LIBLOOM_LIB_BINDING_CONVERTERS_H_

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace libloom::binding {

// A str's UTF-8 form and its length in characters (code points).
struct StrView {
  std::string_view utf8;
  size_t characters;
  bool is_ascii() const { return characters == utf8.size(); }
};

// The qualified name of a type object, or "<failed to extract type name>".
std::string type_qualified_name(PyObject* type);

// The qualified name of the value's type, or "<failed to extract type name>".
std::string type_name(PyObject* value);

// Reads a str or an instance of a str subclass. `argument` names the argument
// in the TypeError; null for an item. A str holding lone surrogates fails with
// the UnicodeEncodeError of the encoding, unchanged.
StrView to_str(PyObject* value, const char* argument);

// Reads a bool, or numpy's boolean scalar (by its type's module "numpy" and
// name "bool_" or, from numpy 2 on, "bool") through its __bool__, which must
// return a bool. Nothing else is accepted: no truth-value test.
bool to_bool(PyObject* value, const char* argument);

// Reads an item that must be a tuple (or subclass) of exactly two members;
// returns them borrowed. Raises TypeError for a non-tuple and ValueError
// "expected tuple of length 2, but got tuple of length N".
std::pair<PyObject*, PyObject*> to_pair(PyObject* item);

// Parameter kinds. Each has Value, the C++ type that the body receives;
// kRequired; and convert(value, name), where value is null when absent.
struct Str {
  using Value = std::string_view;
  static constexpr bool kRequired = true;
  static Value convert(PyObject* value, const char* name) { return to_str(value, name).utf8; }
};

// A str whose length in characters the body needs as well.
struct Text {
  using Value = StrView;
  static constexpr bool kRequired = true;
  static Value convert(PyObject* value, const char* name) { return to_str(value, name); }
};

// A str, or None or absent for no value.
struct OptionalStr {
  using Value = std::optional<std::string_view>;
  static constexpr bool kRequired = false;
  static Value convert(PyObject* value, const char* name) {
    if (value == nullptr || value == Py_None) return std::nullopt;
    return to_str(value, name).utf8;
  }
};

// A bool, false when absent.
struct OptionalBool {
  using Value = bool;
  static constexpr bool kRequired = false;
  static Value convert(PyObject* value, const char* name) {
    return value != nullptr && to_bool(value, name);
  }
};

// Any object, passed on borrowed (an iterable is checked when it is iterated).
struct AnyObject {
  using Value = PyObject*;
  static constexpr bool kRequired = true;
  static Value convert(PyObject* value, const char*) { return value; }
};

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_CONVERTERS_H_
