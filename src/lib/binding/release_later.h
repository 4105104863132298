// Letting go of a large list without making the caller wait for it.
//
//   try { ... fill list from matches ... } catch (const PythonError&) {
//     release_later(std::move(list));      // Ctrl-C reaches the caller at once
//     release_later(std::move(matches));   // a std::vector
//     throw;
//   }
//
// Freeing millions of objects takes about a sixth of the time their making
// took (a second's worth of span tuples: some hundreds of milliseconds), all
// of it with the interpreter lock held. A call that a signal handler stopped
// (Ctrl-C) would spend that time before the exception reached its caller:
// instead, a list of many items is handed to a thread of its own, which
// deletes it a slice at a time and gives the interpreter lock up between
// slices, so that the caller and other threads run on meanwhile. A short
// list, or one no thread could be started for, is freed at once. The list
// must be the caller's alone (no other object refers to it).
//
// The C++ buffers such a call worked from (a std::vector of hundreds of
// megabytes, whose pages the system takes back one by one) go to a thread
// of their own too, which needs no interpreter lock.
//
// Both keep the exception set, if one is; the list's needs the interpreter
// lock.
#ifndef LIBLOOM_LIB_BINDING_RELEASE_LATER_H_
#define LIBLOOM_LIB_BINDING_RELEASE_LATER_H_

#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "lib/binding/ref.h"

namespace libloom::binding {

void release_later(OwnedRef list) noexcept;

template <class T>
void release_later(std::vector<T> items) noexcept {
  // Below a megabyte or so freeing costs less than starting a thread.
  if (items.capacity() * sizeof(T) < (size_t{1} << 20)) return;
  try {
    std::thread([gone = std::move(items)] {}).detach();
  } catch (const std::exception&) {
    // No thread (std::system_error, std::bad_alloc): freed here.
  }
}

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_RELEASE_LATER_H_
