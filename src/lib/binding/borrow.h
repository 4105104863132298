// A Borrow guards one object's state for the length of one call: any number of
// shared borrows, or one exclusive borrow, at a time.
//
//   Borrow borrow(instance.borrows, Access::kExclusive);  // released at scope end
//
// Searches run the engine without the interpreter lock (see unlocked.h), and
// mark their shared borrow as unlocked meanwhile; so does save, which links
// under its exclusive borrow. A borrow that conflicts with the ones held is
// then one of two cases:
//
//   - It conflicts with a borrow whose call is running Python code: the
//     caller's iterator, a signal handler, a finaliser. That is the only way
//     the call could meet it if every call kept the interpreter lock
//     throughout: re-entry from that code, or another thread that got the
//     lock while it ran. The new borrow fails: RuntimeError "Already mutably
//     borrowed" for a shared borrow under the exclusive one, "Already
//     borrowed" for the exclusive one under any borrow.
//   - It conflicts only with unlocked borrows. Their calls run no Python code
//     until they take the lock back and unmark, so the caller waits, without
//     the lock, and decides again. The wait cannot deadlock.
//
// The decision is made with the interpreter lock held, which is what makes a
// marked borrow's call the only kind that can be anywhere but in Python code
// (or waiting for the lock to run it). A caller that wants the exclusive borrow
// and waits holds back new shared borrows meanwhile (they wait too), so a
// stream of overlapping searches from other threads cannot starve an adding
// call.
//
// Every call that reads a state takes a shared borrow: the searches, and
// also look-ups (get, `in`), len(), properties and repr. Shared borrows
// never exclude each other, so what shared readers may change among
// themselves (the matcher's automaton, linked by the first search that
// needs it) is guarded inside the state: there, a reader that finds the
// automaton unlinked waits for the link under way (see the engine's
// link_lock.h), without the interpreter lock, as the waits here do.
//
// A fork copies every state but only the thread that forked: in the child,
// the marks of the searches that other threads had under way and the waits
// of other threads are dropped (that thread was running Python code, so none
// of them was its own), and the mutexes made anew. Borrows that other
// threads held while running Python code stay, and refuse as they did.
//
// The state is an atomic word (the shared count and the exclusive flag) with
// a mutex for the rest, not a plain count under the interpreter lock, so that
// it stays sound where threads run Python code at once. A borrow without a
// conflict, the usual case, costs one atomic operation to take and one to
// give back; the mutex is taken only to wait, to wake waiters and to mark.
// Giving a borrow back needs no interpreter lock (a thread ended at
// interpreter exit unwinds without it).
#ifndef LIBLOOM_LIB_BINDING_BORROW_H_
#define LIBLOOM_LIB_BINDING_BORROW_H_

#include <Python.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "lib/binding/python_error.h"

namespace libloom::binding {

enum class Access { kShared, kExclusive };

// The RuntimeError messages of a borrow that fails: a shared one under the
// exclusive one, and the exclusive one under any.
inline constexpr char kAlreadyMutablyBorrowed[] = "Already mutably borrowed";
inline constexpr char kAlreadyBorrowed[] = "Already borrowed";

// The borrows of one object. Not copyable; lives as long as the object.
class BorrowState {
 public:
  BorrowState();
  ~BorrowState();
  BorrowState(const BorrowState&) = delete;
  BorrowState& operator=(const BorrowState&) = delete;

  // Takes a borrow, waiting as the header says; raises the RuntimeError.
  // Needs the interpreter lock; gives it up while it waits.
  void acquire(Access access) {
    uint64_t word = word_.load(std::memory_order_relaxed);
    if (access == Access::kShared) {
      if ((word & (kExclusive | kSeeMutex)) == 0 &&
          word_.compare_exchange_strong(word, word + 1, std::memory_order_acquire)) {
        return;
      }
    } else if (word == 0 &&
               word_.compare_exchange_strong(word, kExclusive, std::memory_order_acquire)) {
      return;
    }
    acquire_slowly(access);
  }

  // Gives a borrow back. Needs no interpreter lock.
  void release(Access access) noexcept {
    const uint64_t word = access == Access::kShared
                              ? word_.fetch_sub(1, std::memory_order_release)
                              : word_.fetch_and(~kExclusive, std::memory_order_release);
    if ((word & kSeeMutex) != 0) wake_waiters();
  }

  // Marks one of the borrows held (a shared one, or the exclusive one) as
  // unlocked, with the interpreter lock held, right before the call gives
  // the lock up; unmarks it right after the call has taken the lock back (or
  // as its thread unwinds at interpreter exit, without the lock).
  void mark_unlocked() noexcept;
  void unmark_unlocked() noexcept;

  // For the process's fork handlers (pthread_atfork, see
  // lib/fork_handlers.h): the child of a fork then treats every BorrowState
  // as the header says.
  static void before_fork() noexcept;
  static void after_fork_in_parent() noexcept;
  static void after_fork_in_child() noexcept;

 private:
  // The word: the count of shared borrows in the low bits, and two flags.
  static constexpr uint64_t kExclusive = uint64_t{1} << 62;
  // Set while a caller waits or a writer is queued: a borrow then goes
  // through the mutex, and giving one back wakes the waiters.
  static constexpr uint64_t kSeeMutex = uint64_t{1} << 63;
  static constexpr uint64_t kSharedCount = kExclusive - 1;

  enum class Decision { kTake, kWait, kFail };
  Decision decide(Access access, uint64_t word) const;
  // Takes the borrow that decide allowed, unless the word has changed.
  bool take(Access access, uint64_t word);
  void acquire_slowly(Access access);
  // Sets or clears kSeeMutex as waiters_ and waiting_writers_ say; with
  // mutex_ held.
  void update_see_mutex() noexcept;
  // In the child of a fork, its only thread: drops what the threads that the
  // child does not have marked or waited for, and makes the mutex anew.
  void forget_other_threads() noexcept;
  // Bumps the generation and wakes the waiters; with mutex_ held.
  void changed() noexcept;
  void wake_waiters() noexcept;

  std::atomic<uint64_t> word_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  // All under mutex_.
  size_t unlocked_ = 0;         // of the borrows held, the marked ones
  size_t waiting_writers_ = 0;  // callers that wait for the exclusive borrow
  size_t waiters_ = 0;          // callers that wait, writers or not
  uint64_t generation_ = 0;     // bumped by every change a waiter may wait for
  // Every BorrowState alive, for the child of a fork (under a global mutex).
  BorrowState* previous_ = nullptr;
  BorrowState* next_ = nullptr;
};

// One borrow, held from construction to destruction.
class Borrow {
 public:
  Borrow(BorrowState& state, Access access) : state_(state), access_(access) {
    state.acquire(access);
  }
  ~Borrow() {
    if (held_) state_.release(access_);
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

  BorrowState& state() const { return state_; }

  // Runs body() with the borrow given back, then takes it again (which may
  // wait or raise, as taking it first may) and returns what body returned.
  // For a call that must run its caller's Python code before it reads the
  // state (an Arrow producer's export): that code may give up the
  // interpreter lock, and a writer in another thread meanwhile must neither
  // fail nor wait for it. If body or the new borrow throws, nothing is held.
  template <class Body>
  auto given_back_while(Body&& body) {
    state_.release(access_);
    held_ = false;
    auto result = body();
    state_.acquire(access_);
    held_ = true;
    return result;
  }

 private:
  BorrowState& state_;
  const Access access_;
  bool held_ = true;
};

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_BORROW_H_
