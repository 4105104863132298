#include "lib/keyword_store.h"

#include "lib/binding/interpreter_exit.h"
#include "lib/binding/python_error.h"
#include "lib/binding/results.h"

namespace libloom {

KeywordStore::~KeywordStore() {
  if (!binding::may_release_references()) return;  // a daemon thread at exit
  records_.for_each_slot([](const std::byte* slot) { Py_XDECREF(load_str(slot)); });
}

binding::OwnedRef KeywordStore::make_name_str(KeywordId id) const {
  PyObject* str = binding::make_str(name(id)).release();
  std::memcpy(records_.slot(id), &str, sizeof str);
  return binding::OwnedRef::borrow(str);
}

// The allocator hands out blocks in multiples of 16 bytes (pymalloc's
// alignment, and malloc's on 64-bit systems): a str of 59 bytes takes 64.
constexpr size_t kBlockAlign = 16;

size_t KeywordStore::memory_bytes() const {
  size_t bytes = records_.memory_bytes();
  records_.for_each_slot([&](const std::byte* slot) {
    PyObject* str = load_str(slot);
    if (str == nullptr) return;
    const binding::OwnedRef size =
        binding::check(PyObject_CallMethod(str, "__sizeof__", nullptr));
    const size_t str_bytes = PyLong_AsSize_t(size.get());
    if (PyErr_Occurred()) throw binding::PythonError{};
    bytes += (str_bytes + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  });
  return bytes;
}

}  // namespace libloom
