// run_search, the one place where a search of strs or of a stream's text
// leaves the interpreter lock, with enough text to pay for it:
//
//   run_search(processor, borrow, text.size(), [&](binding::Checkpoint& checkpoint) {
//     processor.matcher().for_each_match(text, keep, checkpoint);
//   });
//
// The search links the keywords first (PyKeywordProcessor::link: without
// the lock whatever the text), then runs search(Checkpoint&), which must
// touch no Python object, under the call's shared borrow: without the lock
// from kUnlockedBytes of text on, where its checkpoint runs the signal
// handlers in the main thread (binding/unlocked.h), and with it below.
// Needs the interpreter lock; throws what the link and the search throw.
#ifndef LIBLOOM_LIB_SEARCH_PHASE_H_
#define LIBLOOM_LIB_SEARCH_PHASE_H_

#include <cstddef>

#include "lib/binding/borrow.h"
#include "lib/binding/unlocked.h"
#include "lib/py_keyword_processor.h"

namespace libloom {

// A search over less text than this keeps the interpreter lock. Giving it up
// and taking it back costs about 60 ns when no other thread wants it, a few
// microseconds when one does, and up to the switch interval (5 ms by default)
// when another thread runs Python code meanwhile, so that a search of a few
// microseconds would lose by it; one over 8 KiB takes some tens of
// microseconds at least. Short texts, one sentence per call, pay nothing.
inline constexpr size_t kUnlockedBytes = size_t{8} << 10;

template <class Search>
void run_search(const PyKeywordProcessor& processor, binding::Borrow& borrow, size_t bytes,
                Search&& search) {
  processor.link(borrow);
  if (bytes < kUnlockedBytes) {
    binding::Checkpoint none;
    search(none);
    return;
  }
  binding::without_interpreter_lock(borrow, search);
}

}  // namespace libloom

#endif  // LIBLOOM_LIB_SEARCH_PHASE_H_
