// Making the Python objects that members return. Each returns an owned new
// reference or throws PythonError. Needs the interpreter lock.
#ifndef LIBLOOM_LIB_BINDING_RESULTS_H_
#define LIBLOOM_LIB_BINDING_RESULTS_H_

#include <Python.h>

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "lib/binding/python_error.h"
#include "lib/binding/ref.h"

namespace libloom::binding {

inline OwnedRef none() { return OwnedRef::borrow(Py_None); }

inline OwnedRef make_bool(bool value) { return OwnedRef::borrow(value ? Py_True : Py_False); }

inline OwnedRef make_int(size_t value) { return check(PyLong_FromSize_t(value)); }

// The ints of one result, each value made once while it is in use: the
// spans of nested and neighbouring occurrences share their starts and
// ends, and an int made again costs an allocation. A small table indexed by
// the value keeps the last int of each slot.
//
//   RecentInts ints;
//   OwnedRef start = ints.get(42);
class RecentInts {
 public:
  RecentInts() = default;
  RecentInts(const RecentInts&) = delete;
  RecentInts& operator=(const RecentInts&) = delete;
  ~RecentInts() {
    if (!may_release_references()) return;  // a daemon thread at exit
    for (const Entry& entry : entries_) Py_XDECREF(entry.object);
  }

  // A new reference to an int of this value. Throws PythonError.
  OwnedRef get(size_t value) {
    Entry& entry = entries_[value % kEntries];
    if (entry.object == nullptr || entry.value != value) {
      OwnedRef made = check(PyLong_FromSize_t(value));
      Py_XDECREF(entry.object);
      entry = Entry{value, made.release()};
    }
    return OwnedRef::borrow(entry.object);
  }

 private:
  static constexpr size_t kEntries = 64;
  struct Entry {
    size_t value;
    PyObject* object;
  };
  Entry entries_[kEntries] = {};
};

// A new str from UTF-8 text.
inline OwnedRef make_str(std::string_view utf8) {
  return check(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

// A new bytes object holding a copy of `bytes`.
inline OwnedRef make_bytes(std::string_view bytes) {
  return check(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// A new list of `size` empty places, each to be filled once with set_item.
inline OwnedRef make_list(size_t size) { return check(PyList_New(static_cast<Py_ssize_t>(size))); }

// Puts `item` at the empty place `index` of a list made by make_list.
inline void set_item(PyObject* list, size_t index, OwnedRef item) {
  check_status(PyList_SetItem(list, static_cast<Py_ssize_t>(index), item.release()));
}

// Appends `item` to a list.
inline void append(PyObject* list, const OwnedRef& item) {
  check_status(PyList_Append(list, item.get()));
}

// A new tuple of the items, in order.
template <class... Items>
OwnedRef make_tuple(Items... items) {
  static_assert((std::is_same_v<Items, OwnedRef> && ...), "tuple items are OwnedRefs");
  OwnedRef tuple = check(PyTuple_New(sizeof...(Items)));
  Py_ssize_t index = 0;
  (check_status(PyTuple_SetItem(tuple.get(), index++, items.release())), ...);
  return tuple;
}

// Holds the cyclic garbage collector off while results of many tuples or
// lists are built. Each new one counts towards a collection, and each
// collection would walk the partly built results again; paused, they are
// walked once, at the first collection after. Run no Python code of the
// caller's while one lives (an iterator's next item, say): its cycles would
// wait too. Restores the state it found.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
  ~CollectorPause() {
    if (was_enabled_ && may_release_references()) PyGC_Enable();
  }

 private:
  bool was_enabled_;
};

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_RESULTS_H_
