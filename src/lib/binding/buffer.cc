#include "lib/binding/buffer.h"

#include <string>
#include <utility>

#include "lib/binding/converters.h"
#include "lib/binding/interpreter_exit.h"
#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"

namespace libloom::binding {
namespace {

[[noreturn]] void raise_for(PyObject* type, const char* argument, const std::string& message) {
  raise(type, argument == nullptr ? message : argument_message(argument, message));
}

// Whether a struct-module format names one byte: 'B', 'b' or 'c', with or
// without a byte-order mark (none means 'B').
bool is_byte_format(const char* format) {
  if (format == nullptr) return true;
  if (*format == '@' || *format == '=' || *format == '<' || *format == '>' || *format == '!')
    ++format;
  return (format[0] == 'B' || format[0] == 'b' || format[0] == 'c') && format[1] == '\0';
}

}  // namespace

void Buffer::Release::operator()(Py_buffer* view) const {
  // A daemon thread unwound at interpreter exit (without the lock), or a
  // holder that outlived the interpreter, keeps the buffer: the ending
  // process reclaims it (see interpreter_exit.h).
  if (!may_release_references()) return;
  PyBuffer_Release(view);
  delete view;
}

Buffer Buffer::of(PyObject* value, const char* argument) {
  if (!PyObject_CheckBuffer(value)) {
    raise_for(PyExc_TypeError, argument,
              "a bytes-like object is required, not '" + type_name(value) + "'");
  }
  auto* view = new Py_buffer{};
  // Strides and format are asked for so that a strided or non-byte buffer
  // is seen for what it is, rather than refused by the exporter with a
  // message of its own.
  if (PyObject_GetBuffer(value, view, PyBUF_RECORDS_RO) != 0) {
    delete view;
    throw PythonError{};
  }
  std::unique_ptr<Py_buffer, Release> held(view);
  if (view->itemsize != 1 || !is_byte_format(view->format)) {
    raise_for(PyExc_TypeError, argument,
              concat({"expected a buffer of bytes, not of format '",
                      view->format == nullptr ? "B" : view->format, "' (item size ",
                      std::to_string(view->itemsize), ")"}));
  }
  if (!PyBuffer_IsContiguous(view, 'C')) {
    raise_for(PyExc_BufferError, argument, "expected a C-contiguous buffer");
  }
  return Buffer(std::move(held));
}

}  // namespace libloom::binding
