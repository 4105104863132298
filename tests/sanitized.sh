#!/usr/bin/env bash
# Runs the C++ tests and the whole pytest suite against an AddressSanitizer +
# UndefinedBehaviorSanitizer build (gcc). Python itself is not instrumented,
# so the sanitizer runtimes are preloaded into the interpreter and it
# allocates with plain malloc (PYTHONMALLOC=malloc): every Python object is
# then a heap block that ASan guards and LeakSanitizer scans, so a C++ state
# reachable only through a Python object is not taken for a leak.
#
# Leaks: LeakSanitizer checks the pytest process with no suppressions.
# intercept_tls_get_addr=0: GCC 12's runtime takes a dynamic TLS block that
# happens to start 16 bytes past a page for one with a pre-2.25 glibc header
# and reads the words before it, so now and then its stop-the-world tracer
# dies at exit ("Tracer caught signal 11") with no leak found (GCC 14 and
# LLVM 17 fixed it). Without the interceptor, dynamic TLS blocks are still
# found as the heap blocks glibc allocates them in.
# CPython (3.11 here) leaves nothing unreachable at exit on its own; numpy
# does, once, at import, so tests/sanitizer_plugin.py imports it with the
# leak checker paused. A Python object that a call of ours leaks and nothing
# references is reported too. Processes that tests start (examples, mypy)
# run under ASan and UBSan but without the leak check: daemon threads of
# third-party code (tqdm's monitor) still running at exit leave the
# interpreter's thread bookkeeping unreachable, which is no fault of ours.
#
# The module is installed from the build (cmake --install) into a directory
# of its own, laid out as the wheel lays it out, and imported from there: the
# tests of the installed module (exported symbols, file name, stubs beside
# it) check the sanitized build itself.
#
# tests/python/test_leaks.py watches the bytes mapped outside malloc, which
# ASan's quarantine of freed blocks and its lazily mapped fake stacks (use
# after return) would grow, so it runs on its own with both off; every other
# test runs with both on.
#
#   tests/sanitized.sh                # everything
#   tests/sanitized.sh -k searching   # extra arguments go to both pytest runs
#
# Environment: BUILD_DIR (default build/asan).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BUILD_DIR:-build/asan}")  # absolute: some tests run Python from a temporary folder
python=$(command -v python)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIBLOOM_SANITIZE=ON \
  -DLIBLOOM_BUILD_TESTS=ON -DLIBLOOM_BUILD_PYTHON=ON -DPython_EXECUTABLE="$python" \
  -DLIBLOOM_WERROR=ON >/dev/null
cmake --build "$build" -j"${BUILD_JOBS:-2}"

asan_options=detect_leaks=1:intercept_tls_get_addr=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export ASAN_OPTIONS=$asan_options
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$build" --output-on-failure -j2

site=$build/site
cmake --install "$build" --prefix "$site" >/dev/null
preload="$(${CXX:-g++} -print-file-name=libasan.so) $(${CXX:-g++} -print-file-name=libubsan.so)"
export PYTHONPATH=$site:$PWD/tests PYTHONMALLOC=malloc
module=$(LD_PRELOAD="$preload" "$python" -c 'import libloom; print(libloom.__file__)')
case $module in
  "$PWD/$site"/* | "$site"/*) ;;
  *) echo "sanitized.sh: imported $module, not the sanitized build" >&2; exit 1 ;;
esac
pytest=("$python" -m pytest -q -p sanitizer_plugin)
# Exit status 5 is "no test selected", which extra arguments may cause.
LD_PRELOAD="$preload" "${pytest[@]}" tests/python --ignore=tests/python/test_leaks.py "$@" ||
  [ $? -eq 5 ]
ASAN_OPTIONS=$asan_options:quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_stack_use_after_return=0 \
  LD_PRELOAD="$preload" "${pytest[@]}" tests/python/test_leaks.py "$@" || [ $? -eq 5 ]
