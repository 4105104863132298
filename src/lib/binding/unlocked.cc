#include "lib/binding/unlocked.h"

#include <atomic>
#include <utility>

#include "lib/binding/ref.h"

namespace libloom::binding {
namespace {

// The identifier of the thread that runs signal handlers, 0 until noted.
std::atomic<unsigned long> main_thread{0};

}  // namespace

void note_main_thread() {
  // The limited API has no call for it; threading knows.
  const OwnedRef threading = check(PyImport_ImportModule("threading"));
  const OwnedRef thread = check(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  const OwnedRef ident = check(PyObject_GetAttrString(thread.get(), "ident"));
  const unsigned long id = PyLong_AsUnsignedLong(ident.get());
  if (PyErr_Occurred()) throw PythonError{};
  main_thread.store(id, std::memory_order_relaxed);
}

UnlockedPhase::UnlockedPhase(Borrow& borrow)
    : borrows_(borrow.state()),
      runs_signal_handlers_(PyThread_get_thread_ident() ==
                            main_thread.load(std::memory_order_relaxed)),
      next_signal_check_(std::chrono::steady_clock::now() + kSignalCheckInterval) {
  borrows_.mark_unlocked();
  marked_ = true;
  saved_ = PyEval_SaveThread();
}

UnlockedPhase::~UnlockedPhase() {
  if (marked_) borrows_.unmark_unlocked();
}

void UnlockedPhase::relock() {
  if (saved_ != nullptr) PyEval_RestoreThread(std::exchange(saved_, nullptr));
  if (marked_) {
    marked_ = false;
    borrows_.unmark_unlocked();
  }
}

void UnlockedPhase::checkpoint() {
  if (!runs_signal_handlers_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_signal_check_) return;
  // Handlers are Python code: while they run the borrow is not unlocked.
  relock();
  check_signals();
  borrows_.mark_unlocked();
  marked_ = true;
  saved_ = PyEval_SaveThread();
  next_signal_check_ = std::chrono::steady_clock::now() + kSignalCheckInterval;
}

}  // namespace libloom::binding
