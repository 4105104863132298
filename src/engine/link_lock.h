// LinkLock lets one thread at a time link a segment trie, or read it while
// it is unlinked, and the others wait for it without blocking for good:
//
//   LinkLock lock;
//   {
//     const LinkLock::Holder holder(lock, checkpoint);   // waits, calling checkpoint()
//     ... link, or read the unlinked trie ...
//   }                                                     // released
//
// Why not a std::mutex: a waiter must keep calling its checkpoint (the main
// thread runs signal handlers there, so that Ctrl-C ends a wait for another
// thread's long link), and the child of a fork must not wait for ever for a
// thread it does not have. The lock is one atomic word naming its holder:
// the holding thread's number and the fork generation it was taken in.
// A waiter polls it every millisecond (checkpointed_wait.h; a link that
// others wait for takes from milliseconds to seconds, so the polls cost
// nothing that counts).
// In the child of a fork, a word taken in an earlier generation by another
// thread is stale: that thread is not in the child, and its work is treated
// as not done (a link publishes everything it changes at once, under
// PublishGuard, so the child sees the trie as it was before that link, or
// after it).
//
// A thread that asks for the lock it holds (a signal handler, run from the
// link's checkpoint, that searches or looks up the same processor) gets
// LinkReentered rather than waiting for itself.
//
// PublishGuard: the few stores that put a newly linked automaton in place
// run under it, and so does fork(): a fork never copies a half-published
// trie. Call before_fork, after_fork_in_parent and after_fork_in_child from
// the process's fork handlers (pthread_atfork).
#ifndef LIBLOOM_ENGINE_LINK_LOCK_H_
#define LIBLOOM_ENGINE_LINK_LOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "engine/checkpointed_wait.h"

namespace libloom::engine {

// Thrown to a thread that asks for a LinkLock it holds: the trie is being
// linked by a call that is still under way on this thread. (The module
// reports it as the borrow conflict it is: lib/binding/python_error.cc.)
class LinkReentered : public std::runtime_error {
 public:
  LinkReentered() : std::runtime_error("the link lock is held by this thread") {}
};

class LinkLock {
 public:
  LinkLock() = default;
  LinkLock(const LinkLock&) = delete;
  LinkLock& operator=(const LinkLock&) = delete;

  // Holds the lock from construction to destruction. The constructor waits
  // while another thread holds it, calling checkpoint() about every
  // millisecond (what checkpoint throws ends the wait); throws LinkReentered
  // if this thread holds it.
  class Holder {
   public:
    template <class Checkpoint>
    Holder(LinkLock& lock, Checkpoint&& checkpoint) : lock_(lock) {
      wait_with_checkpoints([&] { return lock.try_take(); }, kPollSlice, [&] { checkpoint(); });
    }
    ~Holder() { lock_.owner_.store(0, std::memory_order_release); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

   private:
    LinkLock& lock_;
  };

  // For the fork handlers: see the header.
  static void before_fork() noexcept;
  static void after_fork_in_parent() noexcept;
  static void after_fork_in_child() noexcept;

 private:
  // How long a waiter sleeps between polls.
  static constexpr std::chrono::milliseconds kPollSlice{1};

  // Takes the lock if it is free or stale; false if another thread holds
  // it; throws LinkReentered if this one does.
  bool try_take();

  std::atomic<uint64_t> owner_{0};  // 0, or the holder (see the header)
};

// Holds back fork() while it lives: wraps the stores that publish a newly
// linked automaton. Not reentrant.
class PublishGuard {
 public:
  PublishGuard();
  ~PublishGuard();
  PublishGuard(const PublishGuard&) = delete;
  PublishGuard& operator=(const PublishGuard&) = delete;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_LINK_LOCK_H_
