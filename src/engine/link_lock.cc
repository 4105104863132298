#include "engine/link_lock.h"

#include <mutex>
#include <new>

namespace libloom::engine {
namespace {

// An owner word: the thread's number in the high bits, the fork generation
// in the low ones.
constexpr unsigned kGenerationBits = 24;
constexpr uint64_t kGenerationMask = (uint64_t{1} << kGenerationBits) - 1;

// Bumped in the child of every fork, so that words taken before it are
// told apart. Only the child's one thread writes it.
std::atomic<uint64_t> fork_generation{0};

std::atomic<uint64_t> next_thread_number{1};

// This thread's number, never 0 and never reused; kept by a thread across
// a fork, so the forking thread knows its own words in the child.
uint64_t this_thread_number() {
  thread_local const uint64_t number = next_thread_number.fetch_add(1, std::memory_order_relaxed);
  return number;
}

std::mutex publish_mutex;

}  // namespace

bool LinkLock::try_take() {
  const uint64_t thread = this_thread_number();
  const uint64_t generation = fork_generation.load(std::memory_order_relaxed) & kGenerationMask;
  const uint64_t mine = thread << kGenerationBits | generation;
  uint64_t owner = owner_.load(std::memory_order_relaxed);
  for (;;) {
    if (owner != 0) {
      if (owner >> kGenerationBits == thread) throw LinkReentered();
      // Held by a thread of this process: wait. Otherwise the holder is
      // not in this child of a fork, and its work counts as not done.
      if ((owner & kGenerationMask) == generation) return false;
    }
    if (owner_.compare_exchange_weak(owner, mine, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
}

void LinkLock::before_fork() noexcept { publish_mutex.lock(); }

void LinkLock::after_fork_in_parent() noexcept { publish_mutex.unlock(); }

void LinkLock::after_fork_in_child() noexcept {
  // The forking thread took the mutex in before_fork; no other thread is
  // left to hold it.
  new (&publish_mutex) std::mutex();
  fork_generation.fetch_add(1, std::memory_order_relaxed);
}

PublishGuard::PublishGuard() { publish_mutex.lock(); }

PublishGuard::~PublishGuard() { publish_mutex.unlock(); }

}  // namespace libloom::engine
