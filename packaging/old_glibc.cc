// The glibc functions that the module calls, bound to the versions that the
// wheel's manylinux baseline (glibc 2.17) has, rather than to the newest
// ones of the build machine's glibc.
//
// glibc 2.34 moved the threads into libc under a new version (GLIBC_2.34),
// 2.33 made fstat a function of its own (GLIBC_2.33) and 2.28 added fcntl64
// (the same call as fcntl on x86-64), all keeping the old versions for
// programs linked before. A module linked on a newer
// system would bind the new ones and refuse to load on older systems. The
// release link redirects every reference (those of the statically linked
// libstdc++ too: std::thread; and engine/per_thread.h's keys) with --wrap
// to the definitions here, which call the old versions: the same code in
// every glibc that has them.
//
// Linked into the release module only (CMakeLists.txt), hidden like every
// symbol but PyInit_libloom; x86-64 Linux, the wheel's platform.
#if defined(__x86_64__) && defined(__linux__)
#include <pthread.h>
#include <stdarg.h>
#include <sys/stat.h>

extern "C" {

int loom_pthread_create_2_2_5(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int loom_pthread_join_2_2_5(pthread_t, void**);
int loom_pthread_detach_2_2_5(pthread_t);
int loom_pthread_key_create_2_2_5(pthread_key_t*, void (*)(void*));
int loom_pthread_setspecific_2_2_5(pthread_key_t, const void*);
int loom_fcntl_2_2_5(int, int, ...);
int loom_fxstat64_2_2_5(int, int, struct stat64*);
__asm__(".symver loom_pthread_create_2_2_5, pthread_create@GLIBC_2.2.5");
__asm__(".symver loom_pthread_join_2_2_5, pthread_join@GLIBC_2.2.5");
__asm__(".symver loom_pthread_detach_2_2_5, pthread_detach@GLIBC_2.2.5");
__asm__(".symver loom_pthread_key_create_2_2_5, pthread_key_create@GLIBC_2.2.5");
__asm__(".symver loom_pthread_setspecific_2_2_5, pthread_setspecific@GLIBC_2.2.5");
__asm__(".symver loom_fcntl_2_2_5, fcntl@GLIBC_2.2.5");
__asm__(".symver loom_fxstat64_2_2_5, __fxstat64@GLIBC_2.2.5");

__attribute__((visibility("hidden"))) int __wrap_pthread_create(pthread_t* thread,
                                                                const pthread_attr_t* attributes,
                                                                void* (*start)(void*), void* argument) {
  return loom_pthread_create_2_2_5(thread, attributes, start, argument);
}

__attribute__((visibility("hidden"))) int __wrap_pthread_join(pthread_t thread, void** result) {
  return loom_pthread_join_2_2_5(thread, result);
}

__attribute__((visibility("hidden"))) int __wrap_pthread_detach(pthread_t thread) {
  return loom_pthread_detach_2_2_5(thread);
}

__attribute__((visibility("hidden"))) int __wrap_pthread_key_create(pthread_key_t* key,
                                                                    void (*destructor)(void*)) {
  return loom_pthread_key_create_2_2_5(key, destructor);
}

__attribute__((visibility("hidden"))) int __wrap_pthread_setspecific(pthread_key_t key,
                                                                     const void* value) {
  return loom_pthread_setspecific_2_2_5(key, value);
}

// fcntl's third argument is an int or a pointer, as the command says; glibc
// reads it as a pointer-sized word, which holds either on x86-64.
__attribute__((visibility("hidden"))) int __wrap_fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* const argument = va_arg(arguments, void*);
  va_end(arguments);
  return loom_fcntl_2_2_5(fd, command, argument);
}

// Before 2.33, fstat64 was an inline call of __fxstat64 with the version of
// struct stat64 the caller was compiled with: 1 on x86-64.
__attribute__((visibility("hidden"))) int __wrap_fstat64(int fd, struct stat64* status) {
  return loom_fxstat64_2_2_5(1, fd, status);
}

}  // extern "C"
#endif
