"""The measuring every benchmark script shares: sizes as the command lines
write them, labels as the tables print them, the time of one call, this
process's memory, and the goal lines.

    count = parse_size("10k")                  # 10000
    label(count)                               # "10k"
    seconds = timed(fn, arg)                   # .cpu, .wall, .result
    before = rss(); ...; grown = rss() - before
    print(goal(ratio >= 1.3, "bytes at least 1.3x"))   # "goal met: ..." or "goal NOT MET: ..."

CPU time is user + system time of every thread of this process (and, when
asked, of its exited children); wall time is perf_counter. Linux only (the
memory figures come from /proc).
"""
from __future__ import annotations

import gc
import os
import resource
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any, NamedTuple

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def parse_size(text: str) -> int:
    """A count as written on a command line: "100", "10k", "1.5M"."""
    text = text.strip().lower()
    scale = {"k": 1_000, "m": 1_000_000}.get(text[-1:], 1)
    return int(float(text.rstrip("km")) * scale)


def label(count: int) -> str:
    """A count as the tables show it: "100", "10k", "1.5M"; one that the
    suffix cannot show exactly as it is ("12345")."""
    for unit, suffix in ((1_000_000, "M"), (1_000, "k")):
        shown = f"{count / unit:g}"
        if count >= unit and round(float(shown) * unit) == count:
            return shown + suffix
    return str(count)


def cpu_seconds(children: bool = False) -> float:
    """User + system time of this process, with its exited, waited-for
    children's when `children`."""
    if not children:
        return time.process_time()
    own = resource.getrusage(resource.RUSAGE_SELF)
    waited = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + waited.ru_utime + waited.ru_stime


class Timing(NamedTuple):
    cpu: float  # seconds (cpu_seconds)
    wall: float  # seconds
    result: Any  # what the call returned


def timed(fn: Callable[..., Any], *args: Any, children: bool = False,
          pause_collector: bool = True) -> Timing:
    """The CPU and wall time of one call fn(*args), and its result; the
    garbage collector paused meanwhile unless told otherwise (a call that
    runs other processes' work for long, whose own objects may hold cycles)."""
    paused = pause_collector and gc.isenabled()
    if paused:
        gc.disable()
    try:
        cpu, wall = cpu_seconds(children), time.perf_counter()
        result = fn(*args)
        return Timing(cpu_seconds(children) - cpu, time.perf_counter() - wall, result)
    finally:
        if paused:
            gc.enable()


def rss() -> int:
    """This process's resident memory now, in bytes."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE_SIZE


def peak_rss() -> int:
    """The most resident memory this process has had, in bytes, since it
    started or since reset_peak_rss()."""
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


def reset_peak_rss() -> None:
    """Restarts peak_rss() from the resident memory now."""
    Path("/proc/self/clear_refs").write_text("5")


def goal(met: bool, text: str) -> str:
    """A goal line as every benchmark prints it."""
    return f"goal {'met' if met else 'NOT MET'}: {text}"
