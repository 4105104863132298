// wait_with_checkpoints is how a thread waits for another here without
// blocking for good: in slices, calling the waiter's checkpoint between
// them. The checkpoint is where the main thread runs signal handlers, so
// that Ctrl-C ends a wait for another thread's long work, and where a waiter
// that can no longer get what it waits for (the child of a fork, which lacks
// the thread it waited for) gives up.
//
//   std::unique_lock lock(mutex);
//   if (!wait_with_checkpoints(lock, changed, slice, [&] { return done; }, checkpoint))
//     return;                                       // the checkpoint gave up
//
//   wait_with_checkpoints([&] { return try_take(); }, slice, checkpoint);   // polled
//
//   wait_one_slice(lock, changed, slice, [&] { return done; });   // the caller loops
//
// A checkpoint returns nothing, or false to give up the wait. It runs with
// the mutex released, so that the code it runs (signal handlers, which may
// take the same locks) never waits for it; what it throws ends the wait with
// the mutex released too. The first form waits on the condition variable,
// which whoever makes `ready` true notifies; the second polls a condition
// that has none (a lock word), sleeping one slice between tries. A waiter
// whose every wake-up must decide again under the mutex (a borrow) loops
// itself around wait_one_slice.
#ifndef LIBLOOM_ENGINE_CHECKPOINTED_WAIT_H_
#define LIBLOOM_ENGINE_CHECKPOINTED_WAIT_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

namespace libloom::engine {

// Calls the checkpoint; whether to wait on.
template <class Checkpoint>
bool checkpoint_carries_on(Checkpoint& checkpoint) {
  if constexpr (std::is_void_v<std::invoke_result_t<Checkpoint&>>) {
    checkpoint();
    return true;
  } else {
    return static_cast<bool>(checkpoint());
  }
}

// Waits under `lock` until ready() (read with the mutex held) or for about
// one `slice`, whichever comes first; returns with the mutex held.
template <class Ready>
void wait_one_slice(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                    std::chrono::milliseconds slice, Ready&& ready) {
  // By the system clock: a steady-clock wait is pthread_cond_clockwait,
  // which glibc has only from 2.34 on, too new for the wheel's manylinux
  // tag. A clock step can only make one wake-up early or late.
  changed.wait_until(lock, std::chrono::system_clock::now() + slice, ready);
}

// Waits under `lock` until ready() (read with the mutex held), waking at
// least every `slice` to call checkpoint() without the mutex. Returns true
// with the mutex held once ready() holds, false with it released if the
// checkpoint gave up.
template <class Ready, class Checkpoint>
bool wait_with_checkpoints(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                           std::chrono::milliseconds slice, Ready&& ready,
                           Checkpoint&& checkpoint) {
  while (!ready()) {
    wait_one_slice(lock, changed, slice, ready);
    if (ready()) break;
    lock.unlock();
    if (!checkpoint_carries_on(checkpoint)) return false;
    lock.lock();
  }
  return true;
}

// Tries until try_once() succeeds, sleeping `slice` and then calling
// checkpoint() after each failure. Returns true once it succeeded, false if
// the checkpoint gave up.
template <class TryOnce, class Checkpoint>
bool wait_with_checkpoints(TryOnce&& try_once, std::chrono::milliseconds slice,
                           Checkpoint&& checkpoint) {
  while (!try_once()) {
    std::this_thread::sleep_for(slice);
    if (!checkpoint_carries_on(checkpoint)) return false;
  }
  return true;
}

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_CHECKPOINTED_WAIT_H_
