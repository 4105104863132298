// Letting go of a large list without making the caller wait for it.
//
//   try { ... fill list ... } catch (const PythonError&) {
//     release_later(std::move(list));   // Ctrl-C reaches the caller at once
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
// list, or one no thread could be started for, is freed at once.
//
// Keeps the exception set, if one is. Needs the interpreter lock.
#ifndef LIBLOOM_LIB_BINDING_RELEASE_LATER_H_
#define LIBLOOM_LIB_BINDING_RELEASE_LATER_H_

#include "lib/binding/ref.h"

namespace libloom::binding {

void release_later(OwnedRef list) noexcept;

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_RELEASE_LATER_H_
