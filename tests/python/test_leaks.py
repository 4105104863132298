"""Reference and memory leaks: every member, on its success and error paths,
run many times, leaves the number of live objects and the process's memory
where they were.

Memory is measured by what the allocator cannot blur, not by RSS, which on a
busy many-core machine moves by megabytes as malloc's arenas grow, trim and
fragment (a flat loop of saves measured 3.5 MiB of RSS noise):
- live objects (the garbage collector's list) and sys.getallocatedblocks()
  (Python's own allocator);
- the bytes malloc has handed out and not had back (glibc's mallinfo2, or
  the sanitizer's own count when the tests run under AddressSanitizer),
  which counts what the module allocates in C++;
- the bytes mapped other than by malloc (/proc/self/maps, less malloc's own
  heaps), which counts what the module maps itself: large arrays, result
  buffers, saved files.
Each is read after two windows of rounds, and a leak is a growth past its
bound in both: a leak grows every window alike, while a thread of another
test that allocates meanwhile moves one window at most. The bounds are
tight enough that one leaked object, or 32 bytes, per call exceeds them
several times over."""
import ctypes
import gc
import mmap
import os
import pickle
import sys
import sysconfig
import tempfile

import pytest

from libloom import PyKeywordProcessor
from members import fed_stream, members

ROUNDS = 1500  # per window

_libc = ctypes.CDLL(None)


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
        "uordblks", "fordblks", "keepcost")]


_libc.mallinfo2.restype = _MallInfo2
try:
    _sanitizer_allocated = _libc.__sanitizer_get_current_allocated_bytes
    _sanitizer_allocated.restype = ctypes.c_size_t
except AttributeError:
    _sanitizer_allocated = None


def heap_bytes():
    """Bytes malloc has handed out and not had back, over every arena."""
    if _sanitizer_allocated is not None:
        return _sanitizer_allocated()
    info = _libc.mallinfo2()
    return info.uordblks + info.hblkhd


def mapped_bytes():
    """Bytes mapped readable or writable, less what malloc holds from the
    system (its arenas' heaps and its mapped chunks)."""
    total = 0
    with open("/proc/self/maps") as maps:
        for line in maps:
            span, permissions = line.split(maxsplit=2)[:2]
            if permissions.startswith("---"):  # reserved, not yet given out
                continue
            low, high = span.split("-")
            total += int(high, 16) - int(low, 16)
    info = _libc.mallinfo2()
    return total - info.arena - info.hblkhd


WITNESSES = {
    "live objects": lambda: len(gc.get_objects()),
    "allocated blocks": sys.getallocatedblocks,
    "heap bytes": heap_bytes,
    "mapped bytes": mapped_bytes,
}
# Growth allowed in one window of ROUNDS calls.
BOUNDS = {
    "live objects": 50,
    "allocated blocks": ROUNDS // 10,
    "heap bytes": 32 * ROUNDS // 4,
    "mapped bytes": 1024 * 1024,  # any leaked mapping is a page or more
}


def measure():
    gc.collect()
    return {name: read() for name, read in WITNESSES.items()}


def leaks(call, rounds=ROUNDS):
    """The witnesses that grew past their bound in each of two windows of
    rounds calls, with their growth, after a warm-up (caches, pools)."""
    for _ in range(rounds // 5):
        call()
    marks = [measure()]
    for _ in range(2):
        for _ in range(rounds):
            call()
        marks.append(measure())
    windows = [{name: after[name] - before[name] for name in WITNESSES}
               for before, after in zip(marks, marks[1:])]
    return {name: [window[name] for window in windows] for name in WITNESSES
            if all(window[name] > BOUNDS[name] for window in windows)}


def processor():
    p = PyKeywordProcessor()
    p.add_keywords_with_clean_name_from_iter(
        [("New York", "NYC"), ("new", "NEW"), ("Köln", "CGN"), ("😀", "smile")])
    return p


P = processor()
TEXT = "I love New York, café in Köln 😀 and new york again " * 3
SAVED = os.path.join(tempfile.mkdtemp(), "p.loom")
P.save(SAVED)  # saving itself flushes to disk: too slow to repeat thousands of times
NOT_SAVED = SAVED + ".missing"
# A clean name whose str is too large for the small ints to hold its size.
LONG_NAME = PyKeywordProcessor()
LONG_NAME.add_keyword("long", "L" * 300)
LONG_NAME.extract_keywords("long")
SAVED_REPEATS = os.path.join(os.path.dirname(SAVED), "repeats.loom")
_repeats = processor()
_repeats.add_keyword("NEW", "new again")  # the file holds a repeat
_repeats.save(SAVED_REPEATS)
with open(SAVED, "rb") as _saved:
    SAVED_BYTES = _saved.read()
# Page-aligned memory holding SAVED: each round's read-only view of it is
# held in place by the processor, and must be released with it.
ALIGNED = mmap.mmap(-1, len(SAVED_BYTES))
ALIGNED[:] = SAVED_BYTES
BROKEN = mmap.mmap(-1, len(SAVED_BYTES))
BROKEN[:] = SAVED_BYTES[:-1] + bytes([SAVED_BYTES[-1] ^ 1])


def load_mapped_buffer():
    with open(SAVED, "rb") as file:
        pages = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
    PyKeywordProcessor.loads(pages).extract_keywords(TEXT)
    pages.close()


BIG = PyKeywordProcessor()
BIG.add_keywords_from_iter(f"w{i}" for i in range(4096))  # pickled in the saved form
BIG.extract_keywords("link")


def swallow(call, error):
    """The call, which must raise error: an error row that raised nothing
    would measure the success path instead."""
    def run():
        try:
            call()
        except error:
            pass
        else:
            raise AssertionError(f"no {error.__name__} raised")
    return run


def success_call(member):
    """A member on its success path, called by its kind: a member with none
    fails here, when called, rather than when the module is collected."""
    def run():
        if member.kind.adds:
            member.call(PyKeywordProcessor(), "New York", "NYC")
        else:
            member.call(P, TEXT, "new")
    return run


def generator_failing_after(*items):
    yield from items
    raise KeyError("stop")


CALLS = {member.name: success_call(member) for member in members()} | {
    "construct": lambda: PyKeywordProcessor(True),
    "construct error": swallow(lambda: PyKeywordProcessor(1), TypeError),
    "matching error": swallow(lambda: P.extract_keywords("a", bogus=1), TypeError),
    "missing argument": swallow(lambda: P.add_keyword(), TypeError),
    "property, len, repr": lambda: (P.case_sensitive, len(P), repr(P)),
    "add_keyword invalid": swallow(lambda: P.add_keyword(" . "), ValueError),
    "add_keyword surrogate": swallow(lambda: P.add_keyword("\ud800"), UnicodeEncodeError),
    "add_keywords_from_iter refused": swallow(
        lambda: PyKeywordProcessor().add_keywords_from_iter(["a", " ", ""]), ValueError),
    "add_keywords_from_iter bad item": swallow(
        lambda: PyKeywordProcessor().add_keywords_from_iter(["a", 1]), TypeError),
    "add_keywords_from_iter iterator error": swallow(
        lambda: PyKeywordProcessor().add_keywords_from_iter(generator_failing_after("a")),
        KeyError),
    "add_keywords_with_clean_name_from_iter bad pair": swallow(
        lambda: PyKeywordProcessor().add_keywords_with_clean_name_from_iter(
            [("a", "A"), ("b", "B", "C")]), ValueError),
    "add_keywords_with_clean_name_from_iter bad member": swallow(
        lambda: PyKeywordProcessor().add_keywords_with_clean_name_from_iter([("a", None)]),
        TypeError),
    "extract_keywords_with_span ascii": lambda: P.extract_keywords_with_span("new york new"),
    "extract_keywords_from_list, an empty text": lambda: P.extract_keywords_from_list(
        [TEXT, "new", ""]),
    "extract_keywords_with_span_from_list, an iterator": lambda: P.extract_keywords_with_span_from_list(
        iter([TEXT, "new"])),
    "get, absent and invalid words": lambda: (P.get("absent", 0), P.get(" ")),
    "list call bad item": swallow(lambda: P.extract_keywords_from_list([TEXT, None]), TypeError),
    "list call iterator error": swallow(
        lambda: P.extract_keywords_with_span_from_list(generator_failing_after(TEXT)), KeyError),
    "in": lambda: ("new" in P, "absent" in P),
    "get bad word": swallow(lambda: P.get(1), TypeError),
    "pickle round trip": lambda: pickle.loads(pickle.dumps(P)),
    "sys.getsizeof": lambda: sys.getsizeof(LONG_NAME),
    "__setstate__ bad item": swallow(
        lambda: PyKeywordProcessor().__setstate__((["a", 1], [None, None])), TypeError),
    "__setstate__ refused": swallow(
        lambda: PyKeywordProcessor().__setstate__((["a", " "], ["A", None])), ValueError),
    "load": lambda: PyKeywordProcessor.load(SAVED).extract_keywords(TEXT),
    "load mmap": lambda: PyKeywordProcessor.load(SAVED, mmap=True).extract_keywords(TEXT),
    "load missing": swallow(lambda: PyKeywordProcessor.load(NOT_SAVED), OSError),
    "load invalid": swallow(lambda: PyKeywordProcessor.load(__file__), ValueError),
    "save error": swallow(lambda: P.save(os.path.join(NOT_SAVED, "x")), OSError),
    "pickle round trip, saved form": lambda: pickle.loads(pickle.dumps(BIG)).extract_keywords("w1"),
    "remove_keyword bad word": swallow(lambda: P.remove_keyword(1), TypeError),
    "remove_keyword absent and invalid": lambda: (P.remove_keyword("absent"), P.remove_keyword(" ")),
    "remove_keywords_from_iter bad item": swallow(
        lambda: processor().remove_keywords_from_iter(["new", 1]), TypeError),
    "remove_keywords_from_iter iterator error": swallow(
        lambda: processor().remove_keywords_from_iter(generator_failing_after("new")), KeyError),
    "remove from a searched processor": lambda: (
        lambda p: (p.extract_keywords(TEXT), p.remove_keywords_from_iter(["NEW YORK", "köln"])))(
            processor()),
    "load mmap with repeats, keywords, remove": lambda: (
        lambda p: (p.keywords(), p.remove_keyword("new"), p.keywords()))(
            PyKeywordProcessor.load(SAVED_REPEATS, mmap=True)),
    "load with repeats, remove, pickle": lambda: (
        lambda p: (p.remove_keyword("New York"), pickle.dumps(p)))(
            PyKeywordProcessor.load(SAVED_REPEATS)),
    "loads in place": lambda: PyKeywordProcessor.loads(
        memoryview(ALIGNED).toreadonly()).extract_keywords(TEXT),
    "loads in place, refused": swallow(
        lambda: PyKeywordProcessor.loads(memoryview(BROKEN).toreadonly()), ValueError),
    "loads an mmap ACCESS_READ": load_mapped_buffer,
    "loads a copy": lambda: PyKeywordProcessor.loads(bytearray(SAVED_BYTES)).extract_keywords(TEXT),
    "loads refused": swallow(lambda: PyKeywordProcessor.loads(b"not saved" * 10), ValueError),
    "loads bad argument": swallow(lambda: PyKeywordProcessor.loads("text"), TypeError),
    "borrow error": swallow(lambda: P.add_keywords_from_iter(
        (len(P) for _ in range(1))), RuntimeError),
    "stream of bytes cut inside characters": lambda: fed_stream(
        P.stream(), [TEXT.encode()[:41], TEXT.encode()[41:]]),
    "stream not UTF-8": swallow(lambda: P.stream().feed(b"new york \xff"), ValueError),
    "stream kinds mixed": swallow(lambda: (
        lambda s: (s.feed("new yo"), s.feed(b"rk")))(P.stream()), TypeError),
    "stream ends inside a character": swallow(lambda: (
        lambda s: (s.feed(b"new york \xc3"), s.close()))(P.stream()), ValueError),
    "stream closed": swallow(lambda: (lambda s: (s.close(), s.feed("x")))(P.stream()), ValueError),
    "stream property, repr": lambda: (lambda s: (s.held, repr(s)))(P.stream()),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_repeated_calls_leave_no_objects_and_no_memory_behind(call):
    assert leaks(call) == {}


def test_removals_let_the_strs_of_their_records_go():
    """One processor, kept: each round adds a keyword, has its clean name's
    str made (by a search) and removes the keyword. The records stay behind
    (too few for a compaction), their strs must not: object counts only."""
    kept = PyKeywordProcessor()

    def call():
        kept.add_keyword("kw", "a clean name")
        assert kept.extract_keywords("kw") == ["a clean name"]
        assert kept.remove_keyword("KW")

    assert not leaks(call).keys() & {"live objects", "allocated blocks"}
    assert len(kept) == 0


class _Leaky:
    """Leaks of the smallest kinds the test must still see, one per call,
    all given back by close() (LeakSanitizer checks the process at exit)."""

    def __init__(self):
        self.kept = []
        self.allocations = []
        self.pages = []

    def one_object(self):
        self.kept.append(object())  # not tracked by the collector

    def one_list(self):
        self.kept.append([])

    def bytes_in_c(self):
        self.kept.append(ctypes.create_string_buffer(200))  # malloc'd by ctypes

    def c_heap(self):  # no Python object grows
        self.allocations.append(_libc.malloc(48))

    def a_page(self):
        self.pages.append(_libc.mmap(None, 4096, 3, 0x22, -1, 0))  # read-write, private, anonymous

    def close(self):
        for address in self.allocations:
            _libc.free(address)
        for address in self.pages:
            _libc.munmap(address, 4096)


_libc.malloc.restype = ctypes.c_void_p
_libc.malloc.argtypes = [ctypes.c_size_t]
_libc.free.argtypes = [ctypes.c_void_p]
_libc.mmap.restype = ctypes.c_void_p
_libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
                       ctypes.c_int, ctypes.c_long]
_libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]


# Under PYTHONMALLOC=malloc (the sanitized run) Python's objects come from
# malloc, so the heap bytes see what the allocated blocks see otherwise. A
# free-threaded CPython serves PyMem_Malloc, ctypes' buffers included, from
# its own mimalloc heaps, which the allocated blocks count and malloc does not.
_PYMEM_WITNESS = "allocated blocks" if sysconfig.get_config_var("Py_GIL_DISABLED") else "heap bytes"


@pytest.mark.parametrize("kind, witnesses", [
    ("one_object", {"allocated blocks", "heap bytes"}),
    ("one_list", {"live objects"}),
    ("bytes_in_c", {_PYMEM_WITNESS}),
    ("c_heap", {"heap bytes"}),
    ("a_page", {"mapped bytes"}),
])
def test_the_measure_sees_the_smallest_leaks(kind, witnesses):
    leaky = _Leaky()
    try:
        assert witnesses & leaks(getattr(leaky, kind)).keys()
    finally:
        leaky.close()


def fresh(text):
    """A new str equal to text, with nothing cached on it."""
    return "".join(list(text))


class Text(str):
    pass


NON_ASCII = {
    "short": "Köln café 😀",
    "latin-1, long": "Straße " * 1000,
    "two-byte form, long": "Жук café " * 1000,
    "four-byte form": "😀 New York " * 100,
    "subclass": Text("Köln café"),
}

# Each method given the strs (text, name): what it must leave as it found.
METHODS = {member.name: member.call for member in members()} | {
    "__setstate__": lambda p, t, n: PyKeywordProcessor().__setstate__(([t], [n])),
    "in": lambda p, t, n: t in p,
}


@pytest.mark.parametrize("method", METHODS.values(), ids=METHODS.keys())
@pytest.mark.parametrize("text", NON_ASCII.values(), ids=NON_ASCII.keys())
def test_calls_leave_nothing_on_the_callers_strs(method, text):
    """A non-ASCII str read as UTF-8 must not keep that form afterwards (the
    caller would pay for a second copy of every text for the rest of its
    life): sys.getsizeof counts it."""
    text = type(text)(fresh(text))
    name = fresh("Clean naïve name")
    sizes = sys.getsizeof(text), sys.getsizeof(name)
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter([("café", "CAFÉ"), ("Жук", name)])
    method(processor, text, name)
    assert (sys.getsizeof(text), sys.getsizeof(name)) == sizes
