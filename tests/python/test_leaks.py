"""Reference and memory leaks: every member, on its success and error paths,
run many times, leaves the number of live objects and the process's memory
where they were. The bounds are generous: a leak of one object per call
exceeds them many times over."""
import gc
import os
import pickle
import sys
import tempfile

import pytest

from libloom import PyKeywordProcessor
from members import members

ROUNDS = 3000


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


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
    "borrow error": swallow(lambda: P.add_keywords_from_iter(
        (len(P) for _ in range(1))), RuntimeError),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_repeated_calls_leave_no_objects_and_no_memory_behind(call):
    for _ in range(ROUNDS // 10):  # warm up caches and allocator pools
        call()
    gc.collect()
    objects, blocks, rss = len(gc.get_objects()), sys.getallocatedblocks(), rss_bytes()
    for _ in range(ROUNDS):
        call()
    gc.collect()
    assert len(gc.get_objects()) - objects < 50
    assert sys.getallocatedblocks() - blocks < ROUNDS // 10
    assert rss_bytes() - rss < 2 * 1024 * 1024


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
