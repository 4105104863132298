// A KeywordStore holds the keywords of one processor and their clean names
// (engine::KeywordRecords, by the ids that the matcher hands back with every
// match), and beside each name that a match can carry, that name's Python
// str once made: a name found many times is decoded once and found again
// from the id alone, in the record's slot.
//
//   KeywordStore store;
//   KeywordId id = store.add("New York", "NYC");
//   matcher.add("New York", id);
//   store.accept(id);
//   OwnedRef name = store.name_str(match.id);   // "NYC"
//
// A store may start from the records of a saved file (adopt_saved), viewed
// in place, read-only; records added later go to chunks of the store's own.
// A removed keyword's records are withdrawn (withdraw), which lets their
// strs go; the store of a loaded processor copies the file's records first
// (own).
//
// Not thread-safe: name_str and destruction need the interpreter lock, and
// nothing may add meanwhile; name() and for_each() may run on any thread
// while nobody adds. Not copyable.
#ifndef LIBLOOM_LIB_KEYWORD_STORE_H_
#define LIBLOOM_LIB_KEYWORD_STORE_H_

#include <Python.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "engine/keyword_match.h"
#include "engine/keyword_records.h"
#include "lib/binding/ref.h"

namespace libloom {

class KeywordStore {
 public:
  KeywordStore() = default;
  KeywordStore(const KeywordStore&) = delete;
  KeywordStore& operator=(const KeywordStore&) = delete;
  ~KeywordStore();

  // As engine::KeywordRecords' members of the same names.
  KeywordId add(std::string_view word, std::optional<std::string_view> clean_name) {
    return records_.add(word, clean_name);
  }
  void remove_last(KeywordId id) { records_.remove_last(id); }
  void accept(KeywordId id) { records_.accept(id); }
  template <class Visit>
  void for_each(Visit&& visit) const {
    records_.for_each(visit);
  }
  template <class Visit>
  void for_each_accepted(Visit&& visit) const {
    records_.for_each_accepted(visit);
  }
  bool views_saved() const { return records_.views_saved(); }
  void own() { records_.own(); }
  void swap(KeywordStore& other) noexcept { records_.swap(other.records_); }

  // Withdraws the accepted record (engine::KeywordRecords::withdraw), whose
  // keyword the matcher no longer holds, and releases its str: nothing can
  // name it any more. Needs the interpreter lock.
  void withdraw(KeywordId id) {
    std::byte* const slot = records_.slot(id);
    Py_XDECREF(load_str(slot));
    std::memset(slot, 0, sizeof(PyObject*));
    records_.withdraw(id);
  }

  // Moves the str that `from` made for `from_id`, if any, to the record
  // `id`, which has the same name: a store rebuilt from another keeps the
  // strs it made.
  void take_name_str(KeywordId id, KeywordStore& from, KeywordId from_id) {
    std::byte* const source = from.records_.slot(from_id);
    std::memcpy(records_.slot(id), source, sizeof(PyObject*));
    std::memset(source, 0, sizeof(PyObject*));
  }
  std::string_view name(KeywordId id) const { return records_.name(id); }

  // A new reference to the str of name(id), made on first use. Throws
  // PythonError.
  binding::OwnedRef name_str(KeywordId id) const {
    if (PyObject* str = load_str(records_.slot(id))) return binding::OwnedRef::borrow(str);
    return make_name_str(id);
  }

  // Starts loading the str that name_str(id) will return, if made: for a
  // run of matches, whose names lie all over memory.
  void prefetch_name_str(KeywordId id) const {
    if (PyObject* str = load_str(records_.slot(id))) __builtin_prefetch(str);
  }

  // The bytes the store holds: its records (engine::KeywordRecords::
  // memory_bytes) and each clean-name str made so far, at its own
  // __sizeof__ as the allocator rounds it. Walks every record: for sys.getsizeof, not a search. Needs
  // the interpreter lock; throws PythonError.
  size_t memory_bytes() const;

  // Saving and loading (see lib/saved_processor.h): the records as a saved
  // file holds them, and the start from a saved file's.
  const engine::KeywordRecords& records() const { return records_; }
  void adopt_saved(std::span<const engine::RecordChunk> chunks, size_t records) {
    records_.adopt_saved(chunks, records);
  }

 private:
  static_assert(sizeof(PyObject*) <= sizeof(uint64_t));
  static PyObject* load_str(const std::byte* slot) {
    PyObject* str;
    std::memcpy(&str, slot, sizeof str);
    return str;
  }

  // name_str's first call for an id: makes the str and keeps it.
  binding::OwnedRef make_name_str(KeywordId id) const;

  engine::KeywordRecords records_;
};

}  // namespace libloom

#endif  // LIBLOOM_LIB_KEYWORD_STORE_H_
