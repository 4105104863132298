/*
 * Gives the interpreter lock up on construction and takes it back in relock(), with the borrow's
 * mark set before the one and cleared after the other.
 */
#include "lib/binding/unlocked.h"

#include <utility>

namespace libloom::binding {

UnlockedPhase::UnlockedPhase(Borrow& borrow)
    : borrows_(&borrow.state()),
      runs_signal_handlers_(runs_signal_handlers()),
      next_signal_check_(std::chrono::steady_clock::now() + kSignalCheckInterval) {
  give_up_lock();
}

UnlockedPhase::UnlockedPhase()
    : borrows_(nullptr),
      runs_signal_handlers_(runs_signal_handlers()),
      next_signal_check_(std::chrono::steady_clock::now() + kSignalCheckInterval) {
  give_up_lock();
}

UnlockedPhase::~UnlockedPhase() {
  if (marked_) borrows_->unmark_unlocked();
}

void UnlockedPhase::give_up_lock() {
  if (borrows_ != nullptr) {
    // Done with the lock still held, so the next thread to take it finds the mark set.
    borrows_->mark_unlocked();
    marked_ = true;
  }
  saved_ = PyEval_SaveThread();
}

void UnlockedPhase::relock() {
  // Emptying saved_ first makes a second relock() harmless.
  if (saved_ != nullptr) PyEval_RestoreThread(std::exchange(saved_, nullptr));
  if (marked_) {
    marked_ = false;
    borrows_->unmark_unlocked();
  }
}

void UnlockedPhase::checkpoint() {
  if (!runs_signal_handlers_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_signal_check_) return;
  // Handlers are Python code: while they run the borrow is not unlocked.
  relock();
  // If this throws, the lock is held and marked_ is false, so run_unlocked's relock() does
  // nothing.
  check_signals();
  give_up_lock();
  next_signal_check_ = std::chrono::steady_clock::now() + kSignalCheckInterval;
}

}  // namespace libloom::binding
