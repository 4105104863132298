// LIBLOOM_ALWAYS_INLINE marks the few small functions that the search loop
// calls for every segment (hashing a segment, looking up an edge): inside
// that loop, large as it is, the compiler would otherwise call them out of
// line, which costs the loop its registers. Nothing else uses it.
#ifndef LIBLOOM_ENGINE_ALWAYS_INLINE_H_
#define LIBLOOM_ENGINE_ALWAYS_INLINE_H_

#if defined(__GNUC__) || defined(__clang__)
#define LIBLOOM_ALWAYS_INLINE __attribute__((always_inline))
#else
#define LIBLOOM_ALWAYS_INLINE
#endif

#endif  // LIBLOOM_ENGINE_ALWAYS_INLINE_H_
