#include "lib/binding/converters.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/ref.h"
#include "lib/binding/utf8_writer.h"

namespace libloom::binding {
namespace {

PyObject* type_of(PyObject* value) { return reinterpret_cast<PyObject*>(Py_TYPE(value)); }

// The C function of str.isascii, a test of a flag of the str. It is called
// directly: the method call would cost a lookup and a call for every str
// read, the better part of a short text's conversion. Atomic, as every
// interpreter of the process stores it (the same function) at import.
std::atomic<PyCFunction> str_isascii{nullptr};

bool is_ascii(PyObject* str) {
  const OwnedRef result = check(str_isascii.load(std::memory_order_relaxed)(str, nullptr));
  return result.get() == Py_True;
}

// A str of this many characters or more is first read as Latin-1, while its
// characters are all below U+0100 (as in most Western European text), and
// widened to UTF-8 here, several times faster than CPython's UTF-8 encoder:
// CPython hands a one-byte str out as Latin-1 by a plain copy. Shorter ones
// are not worth the exception of a failed try.
constexpr Py_ssize_t kLatin1Attempt = 4096;

// The Latin-1 reading goes a chunk of this many characters at a time, so that
// the copies it makes on the way stay small, in cache and out of the
// allocator's way (a second large block per call would make the allocator
// hand memory back to the system and fault it in again every time).
constexpr Py_ssize_t kChunkCharacters = 16 << 10;

// The UTF-8 form of a str that is not ASCII, read as Latin-1 chunk by chunk
// and written straight into a buffer that grows as needed; nothing if the
// str holds a character above U+00FF.
std::optional<Utf8Str> utf8_from_latin1(PyObject* str, Py_ssize_t characters) {
  const size_t length = static_cast<size_t>(characters);
  size_t capacity = length + length / 16 + 2 * static_cast<size_t>(kChunkCharacters);
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  size_t size = 0;
  for (Py_ssize_t begin = 0; begin < characters; begin += kChunkCharacters) {
    const OwnedRef chunk =
        check(PyUnicode_Substring(str, begin, std::min(characters, begin + kChunkCharacters)));
    const OwnedRef latin1 = OwnedRef::steal(PyUnicode_AsLatin1String(chunk.get()));
    if (!latin1) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw PythonError{};
      PyErr_Clear();
      return std::nullopt;
    }
    char* data;
    Py_ssize_t data_size;
    check_status(PyBytes_AsStringAndSize(latin1.get(), &data, &data_size));
    const std::string_view part(data, static_cast<size_t>(data_size));
    if (capacity - size < 2 * part.size()) {  // many characters above U+007F
      capacity = std::max(2 * capacity, size + 2 * part.size());
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      std::memcpy(grown.get(), buffer.get(), size);
      buffer = std::move(grown);
    }
    size = static_cast<size_t>(write_latin1_as_utf8(part, buffer.get() + size) - buffer.get());
  }
  return Utf8Str::copied(std::move(buffer), size, length);
}

// The UTF-8 form of a str that is not ASCII, in a copy that the value owns.
Utf8Str encode_utf8(PyObject* str, Py_ssize_t characters) {
  if (characters >= kLatin1Attempt) {
    if (std::optional<Utf8Str> utf8 = utf8_from_latin1(str, characters)) return std::move(*utf8);
  }
  // CPython's encoder, as fast as any for wider characters, makes a bytes
  // object and keeps nothing with the str (a lone surrogate raises the
  // UnicodeEncodeError).
  OwnedRef bytes = check(PyUnicode_AsUTF8String(str));
  char* data;
  Py_ssize_t size;
  check_status(PyBytes_AsStringAndSize(bytes.get(), &data, &size));
  return Utf8Str::copied(std::move(bytes), std::string_view(data, static_cast<size_t>(size)),
                         static_cast<size_t>(characters));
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
  str_isascii.store(function, std::memory_order_relaxed);
}

std::string type_qualified_name(PyObject* type) {
  // The attribute, as type(value).__qualname__ shows it.
  return str_attribute(type, "__qualname__").value_or("<failed to extract type name>");
}

std::string type_name(PyObject* value) { return type_qualified_name(type_of(value)); }

Utf8Str to_str(PyObject* value, const char* argument) {
  if (!PyUnicode_Check(value)) raise_cannot_convert(value, argument, "str");
  if (is_ascii(value)) {
    // An ASCII str's UTF-8 form is the str's own bytes: nothing is made.
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data == nullptr) throw PythonError{};
    return Utf8Str::in_place(std::string_view(data, static_cast<size_t>(size)));
  }
  const Py_ssize_t characters = PyUnicode_GetLength(value);
  if (characters < 0) throw PythonError{};
  return encode_utf8(value, characters);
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
    raise_type_error(argument, concat({"__bool__ should return bool, returned ",
                                       short_type_name(result.get())}));
  }
  return result.get() == Py_True;
}

FsPath to_fs_path(PyObject* value) {
  FsPath result{check(PyOS_FSPath(value)), {}};
  PyObject* encoded = nullptr;
  if (PyUnicode_FSConverter(result.path.get(), &encoded) == 0) throw PythonError{};
  result.encoded = OwnedRef::steal(encoded);
  return result;
}

size_t to_thread_count(PyObject* value, const char* argument) {
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    raise_type_error(argument, concat({"expected None or an int, not '", type_name(value), "'"}));
  }
  int overflow = 0;
  const long long count = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (count == -1 && overflow == 0 && PyErr_Occurred()) throw PythonError{};
  if (overflow < 0 || (overflow == 0 && count < 1)) {
    raise(PyExc_ValueError, argument_message(argument, "expected at least 1 thread"));
  }
  if (overflow > 0 || count > PY_SSIZE_T_MAX) {
    raise(PyExc_ValueError,
          argument_message(
              argument, concat({"expected at most ", std::to_string(PY_SSIZE_T_MAX), " threads"})));
  }
  return static_cast<size_t>(count);
}

void refuse_text_as_iterable(PyObject* value, const char* argument, std::string_view expected,
                             const char* one, bool refuse_dict) {
  const char* given = PyUnicode_Check(value)               ? "a str"
                      : PyBytes_Check(value)               ? "bytes"
                      : PyByteArray_Check(value)           ? "a bytearray"
                      : refuse_dict && PyDict_Check(value) ? "a dict"
                                                           : nullptr;
  if (given == nullptr) return;
  std::string message = concat({"expected ", expected, ", not ", given});
  if (PyDict_Check(value)) {
    message.append("; pass mapping.items()");
  } else if (one != nullptr && PyUnicode_Check(value)) {
    message.append(concat({"; pass ", one}));
  }
  raise_type_error(argument, message);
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
