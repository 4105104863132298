"""The public members of PyKeywordProcessor, read off the class itself, each
with its kind: what it takes, and how a test calls it. Every test that walks
the members (test_class_surface, test_leaks, tests/stress/stress.py) takes
them from here, so a member added to the class is walked everywhere at once.

A member whose name no entry of KIND_OF_NAME matches is still listed, with
no kind: its signature test fails and every call of it raises, naming this
file. Giving it a kind (a signature and a call below) is then the one change
the tests need.

    for member in members():
        member.call(processor, "New York", "NYC")   # by its kind
"""
import re
from dataclasses import dataclass
from typing import Callable, Optional

from libloom import PyKeywordProcessor

# "The eight": the members the class was first made with, in their order,
# with their signatures. Their behaviour, signatures and messages never
# change; new members come after them.
ORIGINAL_EIGHT = {
    "add_keyword": "(word, clean_name=None)",
    "add_keywords_from_iter": "(words)",
    "add_keywords_with_clean_name_from_iter": "(words)",
    "extract_keywords": "(text)",
    "extract_keywords_from_list": "(texts)",
    "extract_keywords_with_span": "(text)",
    "extract_keywords_with_span_from_list": "(texts)",
    "replace_keywords": "(text)",
}


@dataclass(frozen=True)
class Kind:
    signature: str  # as inspect.signature shows it on an instance
    adds: bool  # changes the processor (tests give it a fresh one)
    # Calls the bound member with two strs: a keyword or text, and a clean
    # name or a second text.
    call: Callable


KINDS = {
    "adds one keyword": Kind("(word, clean_name=None)", True, lambda member, a, b: member(a, b)),
    "adds keywords": Kind("(words)", True, lambda member, a, b: member([a, b])),
    "adds keywords with clean names": Kind("(words)", True, lambda member, a, b: member([(a, b)])),
    "searches one text": Kind("(text)", False, lambda member, a, b: member(a)),
    "searches a list of texts": Kind("(texts)", False, lambda member, a, b: member([a, b])),
    # UTF-8 text in a bytes-like object: the first str, encoded.
    "searches bytes": Kind("(data)", False, lambda member, a, b: member(a.encode())),
    "looks a keyword up": Kind("(word, default=None)", False, lambda member, a, b: (member(a), member(b, 0))),
    "searches an Arrow column": Kind("(column, *, threads=None)", False,
                                     lambda member, a, b: member(arrow_column([a, b]))),
    # The file's path is the test's own; the two strs are not used.
    "saves to a file": Kind("(path)", False, lambda member, a, b: member(scratch_file())),
    "loads from a file": Kind("(path, *, mmap=False)", False,
                              lambda member, a, b: (member(saved_file()), member(saved_file(), mmap=True))),
    "dumps to bytes": Kind("()", False, lambda member, a, b: member()),
    # A read-only buffer (held in place when aligned, so its release is
    # walked too) and a writable one (copied).
    "loads from a buffer": Kind("(data)", False, lambda member, a, b: (
        member(saved_bytes()), member(bytearray(saved_bytes())))),
    # The removals add what they remove first, so that each call withdraws
    # a record (and lets its str go).
    "removes one keyword": Kind("(word)", True, lambda member, a, b: (
        member.__self__.add_keyword(a, b), member(a))),
    "removes keywords": Kind("(words)", True, lambda member, a, b: (
        member.__self__.add_keywords_from_iter([a, b]), member([a, b]))),
    "lists the keywords": Kind("()", False, lambda member, a, b: member()),
    # A stream of each span kind, fed the two strs (the second as bytes),
    # then closed.
    "makes a stream": Kind("(*, spans='chars')", False, lambda member, a, b: (
        fed_stream(member(), [a, b]), fed_stream(member(spans="bytes"), [a.encode(), b.encode()]))),
}


def fed_stream(stream, chunks):
    """Everything the stream gives for the chunks, closed at the end."""
    found = []
    for chunk in chunks:
        found += stream.feed(chunk)
    return found + stream.close()


def scratch_file():
    """A path in the temporary folder, one per process, written over by each
    call that saves."""
    import os
    import tempfile

    return os.path.join(tempfile.gettempdir(), f"libloom-members-{os.getpid()}.loom")


def saved_file():
    """scratch_file(), holding a small saved processor."""
    import os

    path = scratch_file() + ".saved"
    if not os.path.exists(path):
        processor = PyKeywordProcessor()
        processor.add_keyword("New York", "NYC")
        processor.save(path)
    return path


def saved_bytes():
    """The bytes of saved_file()."""
    with open(saved_file(), "rb") as file:
        return file.read()


def arrow_column(texts):
    """The texts as an Arrow column, made from their UTF-8 bytes: pyarrow
    reading the strs themselves would leave its own UTF-8 form on them."""
    import pyarrow  # a test tool, not a dependency of the module

    return pyarrow.array([text.encode("utf-8", "surrogatepass") for text in texts], pyarrow.string())

# Each member's kind, by the first pattern its whole name matches.
KIND_OF_NAME = [
    (r"add_keyword", "adds one keyword"),
    (r"add_keywords_from_iter", "adds keywords"),
    (r"add_keywords_with_clean_name_from_iter", "adds keywords with clean names"),
    (r"extract(_longest)?_keywords(_with_span)?|replace_keywords", "searches one text"),
    (r"(extract(_longest)?_keywords(_with_span)?|replace_keywords)_from_list",
     "searches a list of texts"),
    (r"(extract(_longest)?_keywords(_with_span)?|replace_keywords)_from_bytes", "searches bytes"),
    (r"get", "looks a keyword up"),
    (r"(extract(_longest)?_keywords(_with_span)?|replace_keywords)_from_arrow", "searches an Arrow column"),
    (r"save", "saves to a file"),
    (r"load", "loads from a file"),
    (r"dumps", "dumps to bytes"),
    (r"loads", "loads from a buffer"),
    (r"remove_keyword", "removes one keyword"),
    (r"remove_keywords_from_iter", "removes keywords"),
    (r"keywords", "lists the keywords"),
    (r"stream", "makes a stream"),
]


@dataclass(frozen=True)
class Member:
    name: str
    kind_name: Optional[str]  # a key of KINDS, or None when no pattern matches

    @property
    def kind(self) -> Kind:
        if self.kind_name is None:
            raise LookupError(f"PyKeywordProcessor.{self.name} has no kind: add one to "
                              "KIND_OF_NAME (and KINDS) in tests/python/members.py")
        return KINDS[self.kind_name]

    @property
    def longest(self) -> bool:
        return "longest" in self.name

    @property
    def spans(self) -> bool:
        return "with_span" in self.name

    def call(self, processor, a, b):
        """Calls the member of processor by its kind, with two strs."""
        return self.kind.call(getattr(processor, self.name), a, b)


def kind_of(name):
    for pattern, kind in KIND_OF_NAME:
        if re.fullmatch(pattern, name):
            return kind
    return None


def members():
    """Every public method of the class, in the order the class defines them."""
    return [Member(name, kind_of(name)) for name in vars(PyKeywordProcessor)
            if not name.startswith("_") and callable(getattr(PyKeywordProcessor, name))]


def properties():
    """Every public attribute of the class that is not a method."""
    return [name for name in vars(PyKeywordProcessor)
            if not name.startswith("_") and not callable(getattr(PyKeywordProcessor, name))]


def of_kind(kind_name):
    return [member for member in members() if member.kind_name == kind_name]
