#!/usr/bin/env bash
# Runs the tests of threads sharing a processor (searches without the
# interpreter lock, look-ups, relinks, writers, forks), the Arrow column
# searches (on several threads, and with producers that run Python code),
# and the load of a file whose records are read on a thread of their own,
# against a ThreadSanitizer build of the module (gcc). CPython itself is not
# instrumented: its interpreter lock is a pthread mutex and condition, which
# the sanitizer sees, so what our code does under the lock is ordered, and
# what it does without it (the engine, the borrow word, the link lock) is
# checked. The runtime is preloaded into the interpreter; a report fails
# the run (halt_on_error).
#
# The Ctrl-C latency tests are left out: they check time, which the
# sanitizer stretches, and no more threads than the others. So is the polars
# round trip: polars itself crashes under the preloaded runtime. The
# suppressions (tests/thread_sanitizer.supp) say why each is there.
#
#   tests/thread_sanitized.sh              # the thread tests
#   tests/thread_sanitized.sh -k relink    # extra arguments go to pytest (a
#                                          # -k of them replaces the default)
#
# Environment: BUILD_DIR (default build/tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BUILD_DIR:-build/tsan}")  # absolute: some tests run Python from a temporary folder
python=$(command -v python)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIBLOOM_SANITIZE_THREADS=ON \
  -DLIBLOOM_BUILD_PYTHON=ON -DPython_EXECUTABLE="$python" -DLIBLOOM_WERROR=ON >/dev/null
cmake --build "$build" -j"${BUILD_JOBS:-2}" --target libloom

site=$build/site
cmake --install "$build" --prefix "$site" >/dev/null
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0:suppressions=$PWD/tests/thread_sanitizer.supp
export PYTHONPATH=$site:$PWD/tests
preload="$(${CXX:-g++} -print-file-name=libtsan.so)"
# --capture=sys: a report that halts the process is written to its stderr,
# which pytest's default capture of the descriptor would keep from the log.
LD_PRELOAD="$preload" "$python" -m pytest -q --capture=sys tests/python/test_threads.py tests/python/test_relink.py \
  tests/python/test_save_load.py::test_large_files_records_checked_beside_the_trie \
  tests/python/test_arrow.py tests/python/test_arrow_producers.py \
  -k "not ctrl_c and not polars" "$@"
