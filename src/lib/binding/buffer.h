// A bytes-like object's memory, read in place through the buffer protocol
// for as long as a Buffer holds it:
//
//   Buffer data = Buffer::of(object, "data");   // raises as below
//   std::string_view bytes = data.bytes();       // valid while `data` lives
//
// Accepted: any exporter of a C-contiguous buffer of bytes (item size 1,
// format 'B', 'b' or 'c', or none): bytes, bytearray, memoryview, mmap.mmap,
// array.array('B'), a numpy uint8 array. Refused, naming the argument:
// an object that exports no buffer (a str, an int) with TypeError "a
// bytes-like object is required, not 'str'"; a buffer of other items with
// TypeError naming its format and item size; a strided one with BufferError.
//
// While the buffer is held its exporter keeps the memory where it is (a
// bytearray cannot be resized, an mmap not closed), but a writable one may
// still be written by another thread: readers must tolerate any bytes, never
// trusting a byte read twice to be the same. Creation and destruction need
// the interpreter lock (a Buffer destroyed where references may not be
// dropped, at interpreter exit, keeps its buffer: see interpreter_exit.h);
// bytes() may be read without it. Move-only (the Py_buffer itself never
// moves: some exporters keep its address).
#ifndef LIBLOOM_LIB_BINDING_BUFFER_H_
#define LIBLOOM_LIB_BINDING_BUFFER_H_

#include <Python.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace libloom::binding {

class Buffer {
 public:
  // The buffer of `value`; `argument` names the argument in the messages
  // (null for an item, whose messages name none). Throws PythonError.
  static Buffer of(PyObject* value, const char* argument);

  Buffer(Buffer&&) noexcept = default;
  Buffer& operator=(Buffer&&) noexcept = default;
  ~Buffer() = default;

  std::string_view bytes() const {
    return {static_cast<const char*>(view_->buf), static_cast<size_t>(view_->len)};
  }
  bool read_only() const { return view_->readonly != 0; }
  // The object that exported the buffer (borrowed: the buffer holds it).
  PyObject* exporter() const { return view_->obj; }

 private:
  struct Release {
    void operator()(Py_buffer* view) const;
  };
  explicit Buffer(std::unique_ptr<Py_buffer, Release> view) : view_(std::move(view)) {}

  std::unique_ptr<Py_buffer, Release> view_;
};

// The parameter kind of a bytes-like argument (see converters.h).
struct BytesLike {
  using Value = Buffer;
  static constexpr bool kRequired = true;
  static Value convert(PyObject* value, const char* name) { return Buffer::of(value, name); }
};

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_BUFFER_H_
