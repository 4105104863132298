// Whether this thread may still touch Python objects as it unwinds.
//
// At exit CPython ends every daemon thread that asks for the interpreter lock
// by unwinding its stack with pthread_exit, without the lock (see
// handling_thread_exit). Frames of ours on that stack run their destructors
// then, and an OwnedRef that dropped its reference there would free objects
// while the finalizing thread uses the same allocator and lists: heap
// corruption. So from the moment the interpreter starts to exit (an atexit
// callback that the module registers at import calls mark_interpreter_exit),
// only the thread that finalizes the interpreter drops references; any other
// thread keeps what it holds, which the ending process reclaims. Once the
// interpreter is finalized (a Py_AtExit function that the module registers
// calls mark_interpreter_finalized), no thread does: what outlives it (a
// buffer held by C++ code, say) is kept too.
//
//   if (may_release_references()) Py_DECREF(object);
//
// Both functions are safe from any thread, with or without the lock.
#ifndef LIBLOOM_LIB_BINDING_INTERPRETER_EXIT_H_
#define LIBLOOM_LIB_BINDING_INTERPRETER_EXIT_H_

#include <atomic>
#include <thread>

namespace libloom::binding {

namespace internal {
inline std::atomic<bool> interpreter_exiting{false};
inline std::atomic<std::thread::id> finalizing_thread{};
inline std::atomic<bool> interpreter_finalized{false};
}  // namespace internal

// Called once, by the thread that runs the interpreter's exit.
inline void mark_interpreter_exit() {
  internal::finalizing_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  internal::interpreter_exiting.store(true, std::memory_order_release);
}

// Called once, when the interpreter's finalization has ended.
inline void mark_interpreter_finalized() {
  internal::interpreter_finalized.store(true, std::memory_order_release);
}

// True until the interpreter starts to exit, then only in the thread that
// finalizes it, and never once it is finalized.
inline bool may_release_references() {
  if (!internal::interpreter_exiting.load(std::memory_order_acquire)) return true;
  if (internal::interpreter_finalized.load(std::memory_order_acquire)) return false;
  return std::this_thread::get_id() == internal::finalizing_thread.load(std::memory_order_relaxed);
}

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_INTERPRETER_EXIT_H_
