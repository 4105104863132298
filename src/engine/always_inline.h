// LIBLOOM_ALWAYS_INLINE marks the few small functions that the search loop,
// and the walk along a keyword in SegmentTrie::add() and find(), call for
// every segment (cutting the next segment, hashing it, looking up an edge):
// inside such a loop, large as it is, the compiler would otherwise call them
// out of line, which costs the loop its registers. Left to GCC, whether they
// are inlined also hangs on how much it has inlined elsewhere in the
// translation unit (its inline-unit-growth limit), so that an edit far from
// the loop could make the loop slower.
//
// It also marks the steps of SegmentTrie::add() and link(), each called
// once: they are functions for the reader, and one function to the
// compiler, as if written in one piece. Nothing else uses it.
#ifndef LIBLOOM_ENGINE_ALWAYS_INLINE_H_
#define LIBLOOM_ENGINE_ALWAYS_INLINE_H_

#if defined(__GNUC__) || defined(__clang__)
#define LIBLOOM_ALWAYS_INLINE __attribute__((always_inline))
#else
#define LIBLOOM_ALWAYS_INLINE
#endif

#endif  // LIBLOOM_ENGINE_ALWAYS_INLINE_H_
