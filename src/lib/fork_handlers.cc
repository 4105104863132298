#include "lib/fork_handlers.h"

#include <Python.h>
#include <pthread.h>

#include <atomic>

#include "engine/link_lock.h"
#include "lib/binding/borrow.h"
#include "lib/binding/python_error.h"

namespace libloom {
namespace {

// Taken in one order, given back in the other. The holders of publishing
// never take the list of borrow states, and the reverse, so neither waits
// for the other.
void before_fork() noexcept {
  engine::LinkLock::before_fork();
  binding::BorrowState::before_fork();
}

void after_fork_in_parent() noexcept {
  binding::BorrowState::after_fork_in_parent();
  engine::LinkLock::after_fork_in_parent();
}

void after_fork_in_child() noexcept {
  binding::BorrowState::after_fork_in_child();
  engine::LinkLock::after_fork_in_child();
}

// Whether the handlers are installed: once per process, since each
// installation would run them again. Atomic: interpreters with locks of
// their own may initialise the module at once.
std::atomic<bool> watching{false};

}  // namespace

void watch_forks() {
  if (watching.exchange(true)) return;
  if (pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) != 0) {
    watching.store(false);
    binding::raise(PyExc_ImportError, "libloom: cannot watch for forks (pthread_atfork failed)");
  }
}

}  // namespace libloom
