// PerThread<T> gives each thread its own T, made on the thread's first get()
// and destroyed when the thread ends:
//
//   Scratch& scratch() {
//     static PerThread<Scratch> scratch;
//     return scratch.get();
//   }
//
// It stands in for `thread_local T` where T has a destructor. Such a
// thread_local registers its destructor through __cxa_thread_atexit_impl,
// which glibc has only from 2.18 on: the wheel's baseline is glibc 2.17
// (manylinux2014). Here the thread's T is found through a thread_local
// pointer, which needs no destructor, and freed by a pthread key's
// destructor, which glibc has always had. A thread that never calls get()
// holds nothing.
//
// Thread rule: get() is safe on any number of threads at once; each gets its
// own T. The PerThread itself must outlive every thread that used it (a
// function-local static: one per process, never destroyed).
#ifndef LIBLOOM_ENGINE_PER_THREAD_H_
#define LIBLOOM_ENGINE_PER_THREAD_H_

#include <pthread.h>

#include <cstdlib>
#include <new>

namespace libloom::engine {

template <class T>
class PerThread {
 public:
  PerThread() {
    // Without a key no thread could free its T; that happens only when the
    // process is out of keys, at start-up.
    if (pthread_key_create(&key_, [](void* value) { delete static_cast<T*>(value); }) != 0)
      std::abort();
  }
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;
  // Never destroyed while threads may still use it; see the thread rule.
  ~PerThread() = default;

  T& get() {
    if (current_ != nullptr) return *current_;
    T* mine = new T();
    if (pthread_setspecific(key_, mine) != 0) {
      delete mine;
      throw std::bad_alloc();
    }
    current_ = mine;
    return *mine;
  }

 private:
  pthread_key_t key_;
  // One pointer per thread and type: a PerThread<T> is one per process.
  static inline thread_local T* current_ = nullptr;
};

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_PER_THREAD_H_
