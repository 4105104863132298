#include "lib/binding/converters.h"

#include <cstdint>
#include <cstring>

#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/ref.h"

namespace libloom::binding {
namespace {

PyObject* type_of(PyObject* value) { return reinterpret_cast<PyObject*>(Py_TYPE(value)); }

// The C function of str.isascii, a test of a flag of the str. It is called
// directly: the method call would cost a lookup and a call for every str
// read, the better part of a short text's conversion.
PyCFunction str_isascii = nullptr;

bool is_ascii(PyObject* str) {
  const OwnedRef result = check(str_isascii(str, nullptr));
  return result.get() == Py_True;
}

// A str of this many characters or more is first tried as Latin-1 (all its
// characters below U+0100, as most Western European text is): CPython hands
// its one-byte form out as Latin-1 by a plain copy, which is widened to UTF-8
// here several times faster than CPython's UTF-8 encoder goes. Shorter ones
// are not worth the exception of a failed try.
constexpr Py_ssize_t kLatin1Attempt = 4096;

// UTF-8 from Latin-1: bytes below 0x80 as they are (eight at a time where
// they run), the others as two bytes.
OwnedRef utf8_from_latin1(const OwnedRef& latin1) {
  char* in;
  Py_ssize_t size;
  check_status(PyBytes_AsStringAndSize(latin1.get(), &in, &size));
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  const size_t n = static_cast<size_t>(size);
  size_t high = 0;
  for (size_t i = 0; i < n; ++i) high += bytes[i] >> 7;
  OwnedRef utf8 = check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n + high)));
  char* out = PyBytes_AsString(utf8.get());
  if (out == nullptr) throw PythonError{};
  size_t i = 0;
  while (i < n) {
    uint64_t eight;
    if (i + 8 <= n && (std::memcpy(&eight, bytes + i, 8), (eight & 0x8080808080808080) == 0)) {
      std::memcpy(out, bytes + i, 8);
      out += 8;
      i += 8;
      continue;
    }
    const unsigned char byte = bytes[i++];
    if (byte < 0x80) {
      *out++ = static_cast<char>(byte);
    } else {
      *out++ = static_cast<char>(0xC0 | (byte >> 6));
      *out++ = static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

// The UTF-8 form of a str that is not ASCII, as a new bytes object.
OwnedRef encode_utf8(PyObject* str, Py_ssize_t characters) {
  if (characters >= kLatin1Attempt) {
    const OwnedRef latin1 = OwnedRef::steal(PyUnicode_AsLatin1String(str));
    if (latin1) return utf8_from_latin1(latin1);
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw PythonError{};
    PyErr_Clear();
  }
  return check(PyUnicode_AsUTF8String(str));
}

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

void init_conversions() {
  const OwnedRef empty = check(PyUnicode_FromStringAndSize("", 0));
  const OwnedRef isascii = check(PyObject_GetAttrString(empty.get(), "isascii"));
  const PyCFunction function = PyCFunction_GetFunction(isascii.get());
  if (function == nullptr) throw PythonError{};
  constexpr int kCallingConventions = METH_VARARGS | METH_KEYWORDS | METH_NOARGS | METH_O;
  if ((PyCFunction_GetFlags(isascii.get()) & kCallingConventions) != METH_NOARGS) {
    raise(PyExc_ImportError, "libloom: str.isascii is not a C method without arguments here");
  }
  str_isascii = function;
}

std::string type_qualified_name(PyObject* type) {
  // PyType_GetQualName is not in the 3.10 stable ABI; the attribute is.
  return str_attribute(type, "__qualname__").value_or("<failed to extract type name>");
}

std::string type_name(PyObject* value) { return type_qualified_name(type_of(value)); }

Utf8Str to_str(PyObject* value, const char* argument) {
  if (!PyUnicode_Check(value)) raise_cannot_convert(value, argument, "str");
  const Py_ssize_t characters = PyUnicode_GetLength(value);
  if (characters < 0) throw PythonError{};
  if (is_ascii(value)) {
    // An ASCII str's UTF-8 form is the str's own bytes: nothing is made.
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data == nullptr) throw PythonError{};
    return {std::string_view(data, static_cast<size_t>(size)), static_cast<size_t>(characters), {}};
  }
  OwnedRef encoded = encode_utf8(value, characters);
  char* data;
  Py_ssize_t size;
  check_status(PyBytes_AsStringAndSize(encoded.get(), &data, &size));
  return {std::string_view(data, static_cast<size_t>(size)), static_cast<size_t>(characters),
          std::move(encoded)};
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
