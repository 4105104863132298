#include "lib/binding/borrow.h"

#include <chrono>
#include <mutex>
#include <new>
#include <utility>

#include "engine/checkpointed_wait.h"
#include "lib/binding/signals.h"

namespace libloom::binding {
namespace {

// Runs a function when it goes out of scope, however that happens.
template <class Function>
class AtScopeExit {
 public:
  explicit AtScopeExit(Function function) : function_(std::move(function)) {}
  ~AtScopeExit() { function_(); }
  AtScopeExit(const AtScopeExit&) = delete;
  AtScopeExit& operator=(const AtScopeExit&) = delete;

 private:
  Function function_;
};

// Every BorrowState alive, linked through previous_ and next_.
std::mutex all_states_mutex;
BorrowState* all_states = nullptr;

}  // namespace

BorrowState::BorrowState() {
  const std::lock_guard lock(all_states_mutex);
  next_ = all_states;
  if (next_ != nullptr) next_->previous_ = this;
  all_states = this;
}

BorrowState::~BorrowState() {
  const std::lock_guard lock(all_states_mutex);
  if (previous_ != nullptr) {
    previous_->next_ = next_;
  } else {
    all_states = next_;
  }
  if (next_ != nullptr) next_->previous_ = previous_;
}

// The list stays whole across the fork.
void BorrowState::before_fork() noexcept { all_states_mutex.lock(); }

void BorrowState::after_fork_in_parent() noexcept { all_states_mutex.unlock(); }

void BorrowState::after_fork_in_child() noexcept {
  new (&all_states_mutex) std::mutex();  // held by the parent's forking thread
  for (BorrowState* state = all_states; state != nullptr; state = state->next_) {
    state->forget_other_threads();
  }
}

void BorrowState::forget_other_threads() noexcept {
  // A thread that the child does not have may have held the mutex, or slept
  // on the condition: both are made anew, over the old ones.
  new (&mutex_) std::mutex();
  new (&changed_) std::condition_variable();
  // Each mark stands for a borrow held: the shared ones, or the exclusive
  // one (held alone).
  if ((word_.load() & kExclusive) != 0) {
    if (unlocked_ > 0) word_.fetch_and(~kExclusive);
  } else {
    word_.fetch_sub(unlocked_);
  }
  unlocked_ = 0;
  waiting_writers_ = 0;
  waiters_ = 0;
  update_see_mutex();
}

BorrowState::Decision BorrowState::decide(Access access, uint64_t word) const {
  const bool exclusive = (word & kExclusive) != 0;
  const uint64_t shared = word & kSharedCount;
  // The exclusive borrow is held alone: a mark is its own.
  if (exclusive) return unlocked_ > 0 ? Decision::kWait : Decision::kFail;
  if (access == Access::kShared) {
    return waiting_writers_ > 0 ? Decision::kWait : Decision::kTake;
  }
  if (shared > unlocked_) return Decision::kFail;
  return shared > 0 ? Decision::kWait : Decision::kTake;
}

bool BorrowState::take(Access access, uint64_t word) {
  const uint64_t taken = access == Access::kShared ? word + 1 : word | kExclusive;
  return word_.compare_exchange_strong(word, taken, std::memory_order_acquire);
}

void BorrowState::update_see_mutex() noexcept {
  if (waiters_ > 0 || waiting_writers_ > 0) {
    word_.fetch_or(kSeeMutex);
  } else {
    word_.fetch_and(~kSeeMutex);
  }
}

void BorrowState::changed() noexcept {
  ++generation_;
  if (waiters_ > 0) changed_.notify_all();
}

void BorrowState::wake_waiters() noexcept {
  const std::lock_guard lock(mutex_);
  changed();
}

void BorrowState::acquire_slowly(Access access) {
  std::unique_lock lock(mutex_);
  bool queued = false;  // counted in waiting_writers_
  // However this ends (taken, refused, or the thread ended as it takes the
  // interpreter lock back at exit), a queued writer leaves the queue, and
  // the callers it held back decide again.
  const auto leave_queue_now = [&] {
    if (!queued) return;
    const bool locked = lock.owns_lock();
    if (!locked) lock.lock();
    --waiting_writers_;
    queued = false;
    update_see_mutex();
    changed();
    if (!locked) lock.unlock();
  };
  const AtScopeExit leave_queue(leave_queue_now);
  const bool signal_handlers = runs_signal_handlers();
  auto next_signal_check = std::chrono::steady_clock::now() + kSignalCheckInterval;
  for (;;) {
    const uint64_t word = word_.load();
    const Decision decision = decide(access, word);
    if (decision == Decision::kFail) break;
    if (decision == Decision::kTake) {
      if (take(access, word)) return;
      continue;  // a borrow came or went meanwhile
    }
    if (access == Access::kExclusive && !queued) {
      ++waiting_writers_;
      queued = true;
    }
    ++waiters_;
    update_see_mutex();
    // Decided again now that every borrow given back comes here to wake us.
    if (decide(access, word_.load()) != Decision::kWait) {
      --waiters_;
      update_see_mutex();
      continue;
    }
    const uint64_t seen = generation_;
    // Wait without the interpreter lock (the calls waited for take it back
    // before they unmark), and never hold the mutex while taking it: until
    // the borrows change, or for one slice, after which the caller decides
    // again and the main thread runs signal handlers if they are due, so
    // that Ctrl-C ends a long wait too.
    lock.unlock();
    PyThreadState* const saved = PyEval_SaveThread();
    lock.lock();
    engine::wait_one_slice(lock, changed_, kSignalCheckInterval,
                           [&] { return generation_ != seen; });
    --waiters_;
    update_see_mutex();
    lock.unlock();
    PyEval_RestoreThread(saved);
    if (signal_handlers && std::chrono::steady_clock::now() >= next_signal_check) {
      // Handlers are Python code, which may use this object: no longer
      // queued while they run, so that they meet no writer that waits.
      leave_queue_now();
      check_signals();
      next_signal_check = std::chrono::steady_clock::now() + kSignalCheckInterval;
    }
    lock.lock();
  }
  lock.unlock();  // raising makes objects, which may run finalisers
  raise(PyExc_RuntimeError,
        access == Access::kShared ? kAlreadyMutablyBorrowed : kAlreadyBorrowed);
}

void BorrowState::mark_unlocked() noexcept {
  const std::lock_guard lock(mutex_);
  ++unlocked_;
}

void BorrowState::unmark_unlocked() noexcept {
  const std::lock_guard lock(mutex_);
  --unlocked_;
  changed();
}

}  // namespace libloom::binding
