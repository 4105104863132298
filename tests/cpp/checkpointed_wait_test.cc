/*
 * Exercises wait_with_checkpoints in its two forms: one waits on a condition variable under a held
 * lock, the other polls a try function. Either returns true once its condition holds, and false
 * when the checkpoint returns false; a checkpoint that returns nothing lets the wait go on. In the
 * locking form success leaves the mutex held, while giving up or throwing leaves it released.
 */
#include "engine/checkpointed_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace libloom::engine {
namespace {

constexpr std::chrono::milliseconds kSlice{1};

// The waits below end by what their checkpoints do, never by how long they
// take: the checkpoint is what a waiter runs between slices.

TEST(CheckpointedWait, CallsTheCheckpointWithoutTheMutexUntilReady) {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  int calls = 0;
  std::unique_lock lock(mutex);
  EXPECT_TRUE(wait_with_checkpoints(lock, changed, kSlice, [&] { return ready; }, [&] {
    // The checkpoint runs on the waiting thread, so what it locks here it must unlock before
    // returning, or the wait could not take the mutex again.
    EXPECT_TRUE(mutex.try_lock());  // released while the checkpoint runs
    if (++calls == 3) ready = true;
    mutex.unlock();
  }));
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_EQ(calls, 3);
}

TEST(CheckpointedWait, WakesWhenAnotherThreadMakesItReady) {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  std::thread other([&] {
    const std::lock_guard guard(mutex);
    ready = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  EXPECT_TRUE(wait_with_checkpoints(lock, changed, kSlice, [&] { return ready; }, [] {}));
  EXPECT_TRUE(ready);
  lock.unlock();
  other.join();
}

TEST(CheckpointedWait, EndsWithTheMutexReleasedWhenTheCheckpointGivesUpOrThrows) {
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_lock lock(mutex);
  EXPECT_FALSE(wait_with_checkpoints(lock, changed, kSlice, [] { return false; },
                                     [] { return false; }));
  EXPECT_FALSE(lock.owns_lock());
  lock.lock();
  EXPECT_THROW(wait_with_checkpoints(lock, changed, kSlice, [] { return false; },
                                     [] { throw std::runtime_error("stop"); }),
               std::runtime_error);
  EXPECT_FALSE(lock.owns_lock());
}

TEST(CheckpointedWait, PollsUntilATryTakes) {
  int tries = 0, calls = 0;
  // Tries 1 to 3 fail and are each followed by a checkpoint; try 4 succeeds with none after it,
  // hence 3 calls.
  EXPECT_TRUE(wait_with_checkpoints([&] { return ++tries == 4; }, kSlice, [&] { ++calls; }));
  EXPECT_EQ(tries, 4);
  EXPECT_EQ(calls, 3);
  tries = 0;
  EXPECT_FALSE(wait_with_checkpoints([&] { return ++tries == 4; }, kSlice, [] { return false; }));
  EXPECT_EQ(tries, 1);
}

}  // namespace
}  // namespace libloom::engine
