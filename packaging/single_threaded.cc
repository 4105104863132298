// The one glibc variable that the statically linked libstdc++ would need
// from a glibc newer than the wheel's manylinux baseline.
//
// libstdc++ (gcc 12 here) is built against glibc 2.32 or newer, where it
// reads __libc_single_threaded to skip atomic operations on the reference
// counts of its strings and exception objects while a process has one
// thread. That variable first appeared in glibc 2.32, so the module, with
// libstdc++ linked in, would refuse to load on older systems
// (manylinux_2_28: RHEL 8 and its rebuilds, Debian 10, Ubuntu 18.10).
//
// This definition is linked into the module only (hidden, like every symbol
// but PyInit_libloom), and binds libstdc++'s references at link time. It
// always says "maybe several threads", so those counts always use atomic
// operations: correct in every process, and what a Python process with any
// thread does anyway. glibc's own variable is untouched.
extern "C" {
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}
