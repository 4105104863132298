"""A pytest plugin for tests/sanitized.sh, loaded before any test runs.

numpy's extension module keeps objects made at its initialisation alive
until the process ends, and LeakSanitizer would report them at exit. They
are numpy's own, made once, so numpy is imported here with the leak checker
paused, instead of suppressing interpreter allocation functions, which would
hide leaks of ours too.

Processes that the tests start inherit the sanitizers but not the leak
check (see tests/sanitized.sh); this process read its options at startup,
so changing the environment affects the children alone.
"""
import ctypes
import os

os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

_process = ctypes.CDLL(None)
_process.__lsan_disable()
try:
    import numpy  # noqa: F401
except ImportError:
    pass
finally:
    _process.__lsan_enable()
