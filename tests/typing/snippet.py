"""Typed use of libloom that `mypy --strict` must accept as it stands. Each
line marked `# type: ignore[...]` is a misuse that the stubs must reject:
under --strict (warn_unused_ignores) an ignore that nothing needs is an
error, so a stub that grew too loose fails the check."""
import copy
import os
import pathlib
import pickle
import sys
import tempfile
from collections.abc import Iterator

import polars as pl

import libloom
from libloom import ArrowResult, KeywordStream, PyKeywordProcessor


def pairs() -> Iterator[tuple[str, str]]:
    yield "New York", "NYC"
    yield "Köln", "Cologne"


unicode_version: str = libloom.unicode_version
not_a_number: int = libloom.unicode_version  # type: ignore[assignment]

processor: PyKeywordProcessor = PyKeywordProcessor()
exact = PyKeywordProcessor(case_sensitive=True)
mode: bool = exact.case_sensitive
tailored = PyKeywordProcessor(break_at=libloom.APOSTROPHES + ":.", normalize="NFKC",
                              white_space="any")
listed: str = tailored.break_at
form: str | None = tailored.normalize
spaces: str = tailored.white_space
processor.add_keyword("Straße")
processor.add_keyword("Berlin", clean_name=None)
added: int = processor.add_keywords_from_iter(iter(["a", "b"]))
processor.add_keywords_with_clean_name_from_iter(pairs())
size: int = len(processor)

names: list[str] = processor.extract_keywords("new york")
per_text: list[list[str]] = processor.extract_keywords_from_list(("a", "b"))
spans: list[tuple[str, int, int]] = processor.extract_keywords_with_span("köln")
for clean_name, start, end in spans:
    fragment: str = "köln"[start:end] + clean_name
per_text_spans: list[list[tuple[str, int, int]]] = (
    processor.extract_keywords_with_span_from_list(["a"]))
replaced: str = processor.replace_keywords("new york")
longest: list[str] = processor.extract_longest_keywords("new york")
longest_spans: list[tuple[str, int, int]] = processor.extract_longest_keywords_with_span("köln")
longest_per_text: list[list[str]] = processor.extract_longest_keywords_from_list(["a"])
longest_spans_per_text: list[list[tuple[str, int, int]]] = (
    processor.extract_longest_keywords_with_span_from_list(iter(["a"])))
replaced_each: list[str] = processor.replace_keywords_from_list(iter(["new york"]))
byte_names: list[str] = processor.extract_keywords_from_bytes(bytearray(b"new york"))
byte_spans: list[tuple[str, int, int]] = processor.extract_keywords_with_span_from_bytes(
    memoryview(b"k\xc3\xb6ln"))
longest_from_bytes: list[str] = processor.extract_longest_keywords_from_bytes(b"a")
longest_byte_spans: list[tuple[str, int, int]] = (
    processor.extract_longest_keywords_with_span_from_bytes(b"a"))
replaced_bytes: bytes = processor.replace_keywords_from_bytes(b"new york")
maybe_name: str | None = processor.get("köln")
name_or_zero: str | int = processor.get("köln", 0)
known: bool = "köln" in processor
held_bytes: int = sys.getsizeof(processor)

removed: bool = processor.remove_keyword("köln")
removed_count: int = processor.remove_keywords_from_iter(iter(["a", "b"]))
held: list[tuple[str, str]] = processor.keywords()
for held_word, held_name in held:
    both: str = held_word + held_name

duplicate: PyKeywordProcessor = pickle.loads(pickle.dumps(processor))
shallow: PyKeywordProcessor = copy.copy(processor)
deep: PyKeywordProcessor = copy.deepcopy(processor)
cls, arguments, state = processor.__reduce__()
rebuilt = cls(*arguments)
rebuilt.__setstate__(state)

column = pl.Series(["new york", None])
found: ArrowResult = processor.extract_keywords_from_arrow(column)
found_spans = processor.extract_keywords_with_span_from_arrow(column, threads=2)
found_longest = processor.extract_longest_keywords_from_arrow(column, threads=None)
found_longest_spans = processor.extract_longest_keywords_with_span_from_arrow(column)
rows: int = len(found) + len(found_spans) + len(found_longest) + len(found_longest_spans)
replaced_column: pl.Series = pl.Series(processor.replace_keywords_from_arrow(column))

stream: KeywordStream = processor.stream()
settled: list[tuple[str, int, int]] = stream.feed("new yo") + stream.feed("rk")
rest: list[tuple[str, int, int]] = stream.close()
byte_stream = processor.stream(spans="bytes")
still_held: int = byte_stream.held
stream_of = byte_stream.feed
settled_bytes = stream_of(memoryview(b"new york"))

PyKeywordProcessor(1)  # type: ignore[arg-type]
PyKeywordProcessor(normalize="NFD")  # type: ignore[arg-type]
PyKeywordProcessor(white_space="all")  # type: ignore[arg-type]
PyKeywordProcessor(False, "'")  # type: ignore[call-arg]
processor.extract_keywords_from_arrow(["new york"])  # type: ignore[arg-type]
processor.extract_keywords_from_arrow(column, 2)  # type: ignore[call-arg]
processor.extract_keywords_from_arrow(column, threads="2")  # type: ignore[arg-type]

saved_path = pathlib.Path(tempfile.mkdtemp()) / "processor.loom"
processor.save(saved_path)
processor.save(str(saved_path))
loaded: PyKeywordProcessor = PyKeywordProcessor.load(saved_path)
mapped: PyKeywordProcessor = PyKeywordProcessor.load(os.fspath(saved_path), mmap=True)
dumped: bytes = processor.dumps()
from_bytes: PyKeywordProcessor = PyKeywordProcessor.loads(dumped)
from_view: PyKeywordProcessor = PyKeywordProcessor.loads(memoryview(bytearray(dumped)))

processor.save(3)  # type: ignore[arg-type]
PyKeywordProcessor.load(saved_path, True)  # type: ignore[call-arg]
PyKeywordProcessor.loads("not bytes")  # type: ignore[arg-type]
processor.add_keyword(b"bytes")  # type: ignore[arg-type]
processor.add_keywords_from_iter([1, 2])  # type: ignore[list-item]
processor.add_keywords_with_clean_name_from_iter([("a", None)])  # type: ignore[list-item]
processor.extract_keywords(None)  # type: ignore[arg-type]
processor.extract_keywords_from_bytes("new york")  # type: ignore[arg-type]
processor.remove_keyword(None)  # type: ignore[arg-type]
processor.remove_keywords_from_iter([1])  # type: ignore[list-item]
not_removed: str = processor.remove_keyword("x")  # type: ignore[assignment]
wrong: list[int] = processor.extract_keywords("x")  # type: ignore[assignment]
surely_name: str = processor.get("x")  # type: ignore[assignment]
processor.get(1)  # type: ignore[call-overload]
processor.case_sensitive = True  # type: ignore[misc]
PyKeywordProcessor.subclass_me = 1  # type: ignore[attr-defined]


class Sub(PyKeywordProcessor):  # type: ignore[misc]
    pass

processor.stream(spans="words")  # type: ignore[arg-type]
stream_of(3)  # type: ignore[arg-type]
