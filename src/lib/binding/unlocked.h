// Running a call's engine work without the interpreter lock, under its
// borrow (shared, or the exclusive one that save links under: see borrow.h),
// so that other threads run Python code, and other searches, at the same
// time:
//
//   without_interpreter_lock(borrow, [&](Checkpoint& checkpoint) {
//     matcher.for_each_match(text, keep, checkpoint);
//   });
//
// The work must touch no Python object and no reference count; what it reads
// must stay put by other means (the call holds its texts and its borrow). It
// may throw: the lock is taken back before the exception leaves. Work on a
// state that no other thread can reach yet (a processor being loaded) runs
// the same way with no borrow: without_interpreter_lock(work).
//
// Signals (see signals.h). The work calls checkpoint() often (the engine:
// every few dozen KiB of text); in the main thread a checkpoint takes the
// lock back, at most once every kSignalCheckInterval, and runs the handlers
// of the signals that arrived. If one raises, checkpoint() throws PythonError
// with that exception set, holding the lock, and the call fails with it.
// Elsewhere a checkpoint does nothing.
#ifndef LIBLOOM_LIB_BINDING_UNLOCKED_H_
#define LIBLOOM_LIB_BINDING_UNLOCKED_H_

#include <Python.h>

#include <chrono>

#include "lib/binding/borrow.h"
#include "lib/binding/python_error.h"
#include "lib/binding/signals.h"

namespace libloom::binding {

// One stretch of a call without the interpreter lock (see
// without_interpreter_lock, which is how it is used).
class UnlockedPhase {
 public:
  // Marks the borrow unlocked and gives the lock up.
  explicit UnlockedPhase(Borrow& borrow);
  // Gives the lock up, with no borrow to mark.
  UnlockedPhase();
  // Unmarks the borrow if relock() was not reached: only as the thread
  // unwinds at interpreter exit, without the lock.
  ~UnlockedPhase();
  UnlockedPhase(const UnlockedPhase&) = delete;
  UnlockedPhase& operator=(const UnlockedPhase&) = delete;

  // Takes the lock back (unless held) and unmarks the borrow. CPython may end
  // a daemon thread in here at interpreter exit.
  void relock();

  // See the header.
  void checkpoint();

 private:
  // Marks (unlocked) the borrow that is given up with the lock.
  void give_up_lock();

  BorrowState* const borrows_;      // null: no borrow
  PyThreadState* saved_ = nullptr;  // while the lock is given up
  bool marked_ = false;
  const bool runs_signal_handlers_;
  std::chrono::steady_clock::time_point next_signal_check_;
};

// What the work calls between stretches of text: the phase's checkpoint, or
// nothing when the work runs with the lock held.
class Checkpoint {
 public:
  Checkpoint() = default;
  explicit Checkpoint(UnlockedPhase& phase) : phase_(&phase) {}
  void operator()() const {
    if (phase_ != nullptr) phase_->checkpoint();
  }

 private:
  UnlockedPhase* phase_ = nullptr;
};

// Runs work(Checkpoint&) in `phase`, taking the lock back however it ends.
template <class Work>
void run_unlocked(UnlockedPhase& phase, Work&& work) {
  Checkpoint checkpoint(phase);
  try {
    work(checkpoint);
  } catch (...) {
    // A thread ended at interpreter exit unwinds from relock() itself.
    if (!handling_thread_exit()) phase.relock();
    throw;
  }
  phase.relock();
}

// Runs work(Checkpoint&) without the interpreter lock; see the header.
template <class Work>
void without_interpreter_lock(Borrow& borrow, Work&& work) {
  UnlockedPhase phase(borrow);
  run_unlocked(phase, work);
}

// As above, for work on a state that no other thread can reach yet, which
// no borrow guards.
template <class Work>
void without_interpreter_lock(Work&& work) {
  UnlockedPhase phase;
  run_unlocked(phase, work);
}

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_UNLOCKED_H_
