"""Type stubs for libloom: keyword extraction and replacement at Unicode word boundaries."""

import os
from collections.abc import Iterable
from typing import Literal, Protocol, TypeAlias, TypeVar, final, overload

from typing_extensions import Buffer

_T = TypeVar("_T")

__all__ = ["PyKeywordProcessor", "ArrowResult", "KeywordStream"]

class _ArrowStream(Protocol):
    """An object that exports an Arrow stream (pyarrow, polars, pandas, ...)."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """A PyCapsule named "arrow_array_stream"."""

class _ArrowArray(Protocol):
    """An object that exports one Arrow array."""

    def __arrow_c_array__(
        self, requested_schema: object | None = None
    ) -> tuple[object, object]:
        """PyCapsules named "arrow_schema" and "arrow_array"."""

_ArrowColumn: TypeAlias = _ArrowStream | _ArrowArray

@final
class ArrowResult:
    """The result of a ``*_from_arrow`` search: an Arrow column in buffers of its own.

    Hand it to ``pyarrow.chunked_array``, ``pyarrow.array`` (one chunk),
    ``polars.Series`` or any other consumer of the Arrow PyCapsule
    interface: they take the buffers without a copy, and the buffers live
    until the result and every consumer are done with them. One result
    chunk per input chunk; a null input row gives a null row. Python code
    cannot construct one.
    """

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """Every chunk as an Arrow stream (a PyCapsule); ``requested_schema`` is ignored."""
    def __arrow_c_array__(
        self, requested_schema: object | None = None
    ) -> tuple[object, object]:
        """The one chunk as (schema, array) PyCapsules.

        Only a result of one chunk has this attribute; ``requested_schema``
        is ignored.
        """
    def __len__(self) -> int:
        """The number of rows."""

@final
class KeywordStream:
    """The occurrences of a text that arrives in chunks, from ``PyKeywordProcessor.stream()``.

    ``feed(chunk)`` returns the occurrences that the chunk settles and
    ``close()`` the rest: together, whatever the cutting, what
    ``extract_keywords_with_span`` gives for the whole text, with positions
    counted from its start (in characters, or with ``spans="bytes"`` in
    bytes of UTF-8). Only that form exists: no longest-match or replacing
    stream. Python code cannot construct or pickle one.
    """

    def feed(self, chunk: str | bytes | bytearray | memoryview) -> list[tuple[str, int, int]]:
        """The occurrences that no later chunk can change, as ``(clean name, start, end)``.

        A chunk is a str or any C-contiguous bytes-like object of UTF-8
        (a character may be cut between chunks); the first chunk fixes which
        for the stream. The stream keeps a copy of what it holds back: the
        text from the first place where what comes next could still make
        part of an occurrence or move a word boundary close by. Each call
        searches what is held together with the chunk, with the keywords the
        processor holds then (those added between calls count from the next
        call on, in the held text too).

        Raises:
            TypeError: a chunk of the other kind than the first, or neither
                a str nor bytes-like.
            ValueError: the stream is closed, or its bytes are not UTF-8
                (naming the byte offset in the stream).
            RuntimeError: another call of the stream is running (another
                thread's, or a signal handler's), or the processor is
                being added to.
        """
    def close(self) -> list[tuple[str, int, int]]:
        """The occurrences still held back; the stream is then closed.

        Raises:
            ValueError: the stream is closed already, or its bytes end inside
                a UTF-8 sequence (naming its byte offset; the stream stays open).
            RuntimeError: as ``feed``.
        """
    @property
    def held(self) -> int:
        """The bytes of UTF-8 the stream holds back (an unfinished character's included)."""

# The package's version, as its metadata gives it.
__version__: str

unicode_version: str
"""The version of Unicode that word boundaries and case folding follow,
``"17.0.0"``, as ``unicodedata.unidata_version`` gives Python's own."""

APOSTROPHES: str
"""The apostrophes that ``break_at`` can list: U+0027 APOSTROPHE, U+2019
RIGHT SINGLE QUOTATION MARK and U+FF07 FULLWIDTH APOSTROPHE. (U+02BC
MODIFIER LETTER APOSTROPHE is a letter, so it cannot be listed.)"""

@final
class PyKeywordProcessor:
    """A set of keywords, each with a clean name, searched for in texts.

    Keywords and texts are cut into segments at Unicode (UAX #29, Unicode 17.0)
    word boundaries: words, runs of white space and single punctuation marks.
    A keyword matches only where its segments equal whole consecutive segments
    of the text, so it never matches inside a longer word. Every occurrence is
    reported, nested and overlapping ones included, ordered by start and then
    by end.

    Args:
        case_sensitive: ``False`` (the default) compares segments under Unicode
            full case folding (``"STRASSE"`` finds ``"Straße"``); ``True``
            compares them byte for byte. Only a ``bool`` (or numpy's boolean
            scalar) is accepted.
        break_at: characters that end a word even between letters or digits,
            in keywords and texts alike: each is given Word_Break=Other. With
            ``break_at=libloom.APOSTROPHES``, ``"New York"`` is found in
            ``"New York's"`` and ``"Italia"`` in ``"l'Italia"``; with ``":."``,
            ``"Paris"`` in ``"Paris:Lyon"``. Only characters of Word_Break
            MidLetter, MidNum, MidNumLet and Single_Quote can be listed.
        normalize: ``None`` (the default) compares segments as they are;
            ``"NFC"`` up to canonical equivalence (``"cafe\u0301"`` finds
            ``"café"``); ``"NFKC"`` up to compatibility equivalence
            (``"ﬁle"`` finds ``"file"``, ``"①"`` finds ``"1"``). Texts are
            not rewritten: spans index the text as given.
        white_space: ``"exact"`` (the default) compares white space as it is;
            ``"any"`` makes every run of white space equal to every other, so
            ``"new york"`` finds ``"new\n  york"``, the span covering the run.

    Raises:
        TypeError: ``case_sensitive`` is not a bool, or an option is not a str
            (``normalize``: not None or a str).
        ValueError: ``break_at`` lists a character of another class, or
            ``normalize`` or ``white_space`` is not one of the values above.
    """

    def __new__(
        cls,
        case_sensitive: bool = False,
        *,
        break_at: str = "",
        normalize: Literal["NFC", "NFKC"] | None = None,
        white_space: Literal["exact", "any"] = "exact",
    ) -> PyKeywordProcessor: ...
    @property
    def case_sensitive(self) -> bool:
        """The case mode fixed at construction: ``True`` for exact matching."""
    @property
    def break_at(self) -> str:
        """The break-at characters fixed at construction, in code point order, each once."""
    @property
    def normalize(self) -> Literal["NFC", "NFKC"] | None:
        """The normalization fixed at construction."""
    @property
    def white_space(self) -> Literal["exact", "any"]:
        """The white-space mode fixed at construction."""
    def __len__(self) -> int:
        """The number of keywords added so far, repeats included, less those removed.

        ``len(processor.keywords())`` counts the distinct keywords instead.
        """
    def add_keyword(self, word: str, clean_name: str | None = None) -> None:
        """Add one keyword with its clean name.

        Args:
            word: the keyword, stored exactly as given. It must hold at least
                one character that is neither white space nor a full stop.
            clean_name: what matches of the keyword report; ``None`` (the
                default) means the keyword itself. Any str, the empty one
                included. Adding a keyword again replaces its clean name.

        Raises:
            ValueError: ``"invalid keyword: "`` and the quoted keyword, for an
                invalid keyword; nothing is stored.
            TypeError: an argument is not a str.
            RuntimeError: the processor is in use by a call that is running.
        """
    def add_keywords_from_iter(self, words: Iterable[str]) -> int:
        """Add every keyword of an iterable, each as its own clean name.

        Items are read and stored one at a time; invalid keywords are skipped
        and reported together at the end.

        Returns:
            The number of keywords added.

        Raises:
            ValueError: ``"invalid keywords: "`` and the quoted list of the
                refused keywords, after every valid one has been stored.
            TypeError: ``words`` is not iterable, is itself a str, bytes or
                bytearray (pass ``[word]`` for one keyword), or an item is not
                a str (the keywords before it stay stored).
            RuntimeError: the processor is in use by a call that is running.
        """
    def add_keywords_with_clean_name_from_iter(
        self, words: Iterable[tuple[str, str]]
    ) -> None:
        """Add every (keyword, clean name) pair of an iterable.

        Raises:
            ValueError: ``"invalid keywords: "`` and the quoted list of the
                refused keywords, after every valid pair has been stored; or
                an item is a tuple whose length is not 2.
            TypeError: ``words`` is not iterable, is itself a str, bytes,
                bytearray or dict (pass ``mapping.items()``), an item is not a
                tuple, or a member is not a str (the pairs before it stay
                stored).
            RuntimeError: the processor is in use by a call that is running.
        """
    def extract_keywords(self, text: str) -> list[str]:
        """The clean name of every keyword occurrence in the text, in order.

        Raises:
            TypeError: ``text`` is not a str.
            UnicodeEncodeError: ``text`` holds a lone surrogate.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_keywords_from_list(self, texts: Iterable[str]) -> list[list[str]]:
        """``extract_keywords`` for every text of an iterable, one list per text.

        Raises:
            TypeError: ``texts`` is not iterable, is itself a str, bytes or
                bytearray (pass ``[text]`` for one text), or an item is not a
                str.
            UnicodeEncodeError: an item holds a lone surrogate.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_keywords_with_span(self, text: str) -> list[tuple[str, int, int]]:
        """Every keyword occurrence as (clean name, start, end).

        Start and end are character positions (Python str indices, end
        exclusive): ``text[start:end]`` is the occurrence.

        Raises:
            TypeError: ``text`` is not a str.
            UnicodeEncodeError: ``text`` holds a lone surrogate.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_keywords_with_span_from_list(
        self, texts: Iterable[str]
    ) -> list[list[tuple[str, int, int]]]:
        """``extract_keywords_with_span`` for every text of an iterable.

        Raises:
            TypeError: ``texts`` is not iterable, is itself a str, bytes or
                bytearray (pass ``[text]`` for one text), or an item is not a
                str.
            UnicodeEncodeError: an item holds a lone surrogate.
            RuntimeError: the processor is being added to by a running call.
        """
    def replace_keywords(self, text: str) -> str:
        """The text with keyword occurrences replaced by their clean names.

        Where occurrences nest or overlap, the leftmost one wins, and of those
        starting there the longest; occurrences that begin inside a replaced
        one are left alone.

        Raises:
            TypeError: ``text`` is not a str.
            UnicodeEncodeError: ``text`` holds a lone surrogate.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_longest_keywords(self, text: str) -> list[str]:
        """The clean names of the leftmost-longest occurrences, in text order.

        These are the occurrences ``replace_keywords`` replaces: at each place
        the longest occurrence wins, and one that starts inside a taken one is
        skipped, so they never overlap ("New York City", not also "York" and
        "City").

        Raises:
            TypeError: ``text`` is not a str.
            UnicodeEncodeError: ``text`` holds a lone surrogate.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_longest_keywords_from_list(self, texts: Iterable[str]) -> list[list[str]]:
        """``extract_longest_keywords`` for every text of an iterable.

        Raises:
            TypeError: ``texts`` is not iterable, is itself a str, bytes or
                bytearray (pass ``[text]`` for one text), or an item is not a
                str.
            UnicodeEncodeError: an item holds a lone surrogate.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_longest_keywords_with_span(self, text: str) -> list[tuple[str, int, int]]:
        """The leftmost-longest occurrences as (clean name, start, end).

        The occurrences ``replace_keywords`` replaces, never overlapping, in
        text order; start and end are character positions, as in
        ``extract_keywords_with_span``.

        Raises:
            TypeError: ``text`` is not a str.
            UnicodeEncodeError: ``text`` holds a lone surrogate.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_longest_keywords_with_span_from_list(
        self, texts: Iterable[str]
    ) -> list[list[tuple[str, int, int]]]:
        """``extract_longest_keywords_with_span`` for every text of an iterable.

        Raises:
            TypeError: ``texts`` is not iterable, is itself a str, bytes or
                bytearray (pass ``[text]`` for one text), or an item is not a
                str.
            UnicodeEncodeError: an item holds a lone surrogate.
            RuntimeError: the processor is being added to by a running call.
        """
    def replace_keywords_from_list(self, texts: Iterable[str]) -> list[str]:
        """``replace_keywords`` for every text of an iterable, one str per text.

        Raises:
            TypeError: ``texts`` is not iterable, is itself a str, bytes or
                bytearray (pass ``[text]`` for one text), or an item is not a
                str.
            UnicodeEncodeError: an item holds a lone surrogate.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_keywords_from_bytes(self, data: Buffer) -> list[str]:
        """``extract_keywords`` of UTF-8 text held in a bytes-like object.

        ``data`` is any C-contiguous buffer of bytes (bytes, bytearray,
        memoryview, mmap.mmap, array.array("B"), a numpy uint8 array), read
        in place: a mapped file is searched without a copy, and checked as
        UTF-8 as it is read. The result is that of ``extract_keywords`` on
        ``data.decode()``. A buffer that another thread writes during the
        call gives some result, which may be wrong, but never anything worse.

        Raises:
            TypeError: ``data`` exports no buffer (a str, say) or one of other
                items than bytes (an int32 array).
            BufferError: ``data``'s buffer is not C-contiguous.
            ValueError: ``data`` is not valid UTF-8 (the message names the
                byte offset of the first malformed sequence), or is a released
                memoryview.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_keywords_with_span_from_bytes(self, data: Buffer) -> list[tuple[str, int, int]]:
        """``extract_keywords_with_span`` of UTF-8 text in a bytes-like object.

        As ``extract_keywords_from_bytes``, but start and end are byte
        offsets into ``data``: ``data[start:end].decode()`` is the
        occurrence.

        Raises:
            TypeError: ``data`` exports no buffer (a str, say) or one of other
                items than bytes (an int32 array).
            BufferError: ``data``'s buffer is not C-contiguous.
            ValueError: ``data`` is not valid UTF-8 (the message names the
                byte offset of the first malformed sequence), or is a released
                memoryview.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_longest_keywords_from_bytes(self, data: Buffer) -> list[str]:
        """``extract_longest_keywords`` of UTF-8 text in a bytes-like object.

        See ``extract_keywords_from_bytes``.

        Raises:
            TypeError: ``data`` exports no buffer (a str, say) or one of other
                items than bytes (an int32 array).
            BufferError: ``data``'s buffer is not C-contiguous.
            ValueError: ``data`` is not valid UTF-8 (the message names the
                byte offset of the first malformed sequence), or is a released
                memoryview.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_longest_keywords_with_span_from_bytes(
        self, data: Buffer
    ) -> list[tuple[str, int, int]]:
        """``extract_longest_keywords_with_span`` of UTF-8 text in a bytes-like object.

        Start and end are byte offsets into ``data``, as in
        ``extract_keywords_with_span_from_bytes``.

        Raises:
            TypeError: ``data`` exports no buffer (a str, say) or one of other
                items than bytes (an int32 array).
            BufferError: ``data``'s buffer is not C-contiguous.
            ValueError: ``data`` is not valid UTF-8 (the message names the
                byte offset of the first malformed sequence), or is a released
                memoryview.
            RuntimeError: the processor is being added to by a running call.
        """
    def replace_keywords_from_bytes(self, data: Buffer) -> bytes:
        """``replace_keywords`` of UTF-8 text in a bytes-like object, as bytes.

        The result is ``replace_keywords(data.decode()).encode()``; see
        ``extract_keywords_from_bytes``.

        Raises:
            TypeError: ``data`` exports no buffer (a str, say) or one of other
                items than bytes (an int32 array).
            BufferError: ``data``'s buffer is not C-contiguous.
            ValueError: ``data`` is not valid UTF-8 (the message names the
                byte offset of the first malformed sequence), or is a released
                memoryview.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_keywords_from_arrow(
        self, column: _ArrowColumn, *, threads: int | None = None
    ) -> ArrowResult:
        """``extract_keywords`` for every row of an Arrow column of strings.

        ``column`` is any object that exports the Arrow PyCapsule interface
        (``__arrow_c_stream__``, else ``__arrow_c_array__``): a pyarrow Array
        or ChunkedArray, a polars Series, a pandas Series backed by Arrow.
        Its strings may be utf8, large_utf8, string_view or
        dictionary-encoded (a column of the null type gives null rows);
        they are read in place, and the results are
        written into Arrow buffers, with no Python object per row or match.

        Args:
            threads: how many threads search the rows, each a range of its
                own, without the interpreter lock; ``None`` (the default)
                means as many as this process may run on, ``1`` the calling
                thread alone. The result does not depend on it.

        Returns:
            A ``list<string>`` column, one row per input row.

        Raises:
            TypeError: ``column`` does not export the interface, or is not a
                column of strings (the message names its type).
            ValueError: a row is not valid UTF-8 (the message names the
                first such row), the column is malformed, a capsule was
                already used, or ``threads`` is below 1 or above 2**63 - 1.
            RuntimeError: the processor is being added to by a running call.
        """
    def extract_keywords_with_span_from_arrow(
        self, column: _ArrowColumn, *, threads: int | None = None
    ) -> ArrowResult:
        """``extract_keywords_with_span`` for every row of an Arrow column.

        Returns:
            A ``list<struct<name: string, start: int64, end: int64>>``
            column; start and end are character positions, as in
            ``extract_keywords_with_span``. Otherwise as
            ``extract_keywords_from_arrow``.
        """
    def extract_longest_keywords_from_arrow(
        self, column: _ArrowColumn, *, threads: int | None = None
    ) -> ArrowResult:
        """``extract_longest_keywords`` for every row of an Arrow column.

        Returns:
            A ``list<string>`` column; otherwise as
            ``extract_keywords_from_arrow``.
        """
    def extract_longest_keywords_with_span_from_arrow(
        self, column: _ArrowColumn, *, threads: int | None = None
    ) -> ArrowResult:
        """``extract_longest_keywords_with_span`` for every row of an Arrow column.

        Returns:
            A ``list<struct<name: string, start: int64, end: int64>>``
            column; otherwise as ``extract_keywords_from_arrow``.
        """
    def replace_keywords_from_arrow(
        self, column: _ArrowColumn, *, threads: int | None = None
    ) -> ArrowResult:
        """``replace_keywords`` for every row of an Arrow column.

        Returns:
            A ``string`` column (``large_string`` past 2 GiB of text);
            otherwise as ``extract_keywords_from_arrow``.
        """
    @overload
    def get(self, word: str) -> str | None:
        """The clean name ``word`` stands for, or ``None`` (see below)."""
    @overload
    def get(self, word: str, default: _T) -> str | _T:
        """The clean name ``word`` stands for, or ``default``.

        ``word`` is looked up as a keyword in the processor's case mode (its
        segments compared as in a search), and the last addition of that
        keyword names it. A word that is no valid keyword (empty, or only
        white space and full stops) gives ``default`` too. No text is
        searched: the cost is a walk along the word's segments.

        Raises:
            TypeError: ``word`` is not a str.
            UnicodeEncodeError: ``word`` holds a lone surrogate.
            RuntimeError: the processor is being added to by a running call.
        """
    def remove_keyword(self, word: str) -> bool:
        """Remove the keyword ``word``: every addition of it, whatever its clean name.

        ``word`` is compared as a search compares it: in the default mode
        ``"NEW YORK"`` removes ``"new york"`` (and ``"New York"``). Adding
        the keyword again afterwards is a new addition. The cost is about an
        addition's: a walk along the word's segments. The first removal from
        a loaded processor copies its file's arrays into memory of its own
        (the file is never written); if the file holds a keyword added more
        than once, it also looks up every stored keyword once.

        Returns:
            ``True`` if the keyword was held; ``False`` if not, or if
            ``word`` is no valid keyword.

        Raises:
            TypeError: ``word`` is not a str.
            UnicodeEncodeError: ``word`` holds a lone surrogate.
            RuntimeError: the processor is in use by a call that is running.
        """
    def remove_keywords_from_iter(self, words: Iterable[str]) -> int:
        """``remove_keyword`` for every str of an iterable, as it is read.

        Returns:
            The number of keywords held that were removed (a word that
            removes nothing, such as a second spelling of one already
            removed, does not count).

        Raises:
            TypeError: ``words`` is not iterable, is itself a str, bytes or
                bytearray (pass ``[word]`` for one keyword), or an item is not
                a str (the keywords before it stay removed).
            RuntimeError: the processor is in use by a call that is running.
        """
    def keywords(self) -> list[tuple[str, str]]:
        """Every keyword held, once, as (word, clean name).

        The word is as its last addition gave it, the clean name the one a
        search reports for it (the word itself where none was given); in the
        order of those last additions.

        Raises:
            RuntimeError: the processor is being added to by a running call.
        """
    def save(self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None:
        """Write the processor to a file that ``load`` reads back at once.

        The file holds the linked search automaton, every keyword with its
        clean name in the order of addition, and the case mode, in a
        versioned layout (docs/FILE_FORMAT.md). Keywords added since the
        last search are linked first. The file is written beside ``path``
        under a temporary name, flushed to disk and renamed over ``path``:
        a failed save leaves no partial file. Files are in the machine's
        byte order and load on machines of the same one. Removed keywords
        are left out: the processor drops what they left behind first.

        Raises:
            OSError: the file cannot be written.
            TypeError: ``path`` is not a str, bytes or os.PathLike.
            RuntimeError: the processor is being searched by a running call.
        """
    @classmethod
    def load(
        cls, path: str | bytes | os.PathLike[str] | os.PathLike[bytes], *, mmap: bool = False
    ) -> PyKeywordProcessor:
        """A processor from a file that ``save`` wrote, ready to search.

        Nothing is rebuilt or relinked: the first search costs what any
        search costs. The loaded processor is like any other: keywords may
        be added, it pickles, and ``len()`` counts what was saved.

        With ``mmap=False`` (the default) the file is read into memory of
        the processor's own. With ``mmap=True`` it is mapped read-only and
        searched in place, so processes that load one file share its
        memory; an addition that has to change the saved automaton copies
        it first. Do not change or truncate a file while it is mapped: the
        processor would see the change, and reading a page cut off by a
        truncation kills the process with SIGBUS.

        Raises:
            OSError: the file cannot be read.
            ValueError: the file is not a valid saved processor (damaged,
                truncated, of another format version or byte order); every
                size, offset and index is checked before use.
        """
    def dumps(self) -> bytes:
        """The bytes that ``save`` writes to a file, as a bytes object.

        Keywords added since the last search are linked first, and removed
        ones left out, as ``save`` does. ``loads`` reads them back.

        Raises:
            RuntimeError: the processor is being searched by a running call.
        """
    @classmethod
    def loads(cls, data: Buffer) -> PyKeywordProcessor:
        """A processor from the bytes that ``dumps`` (or a file that ``save``) wrote.

        ``data`` is any bytes-like object. A read-only one (bytes, a
        read-only memoryview, an mmap opened with ``ACCESS_READ``) whose
        data start at a 64-byte aligned address, as the saved layout
        needs, is searched in place, with no copy: the processor holds the
        buffer as long as it lives (an mmap cannot be closed meanwhile).
        Any other is copied: a writable one (bytearray, a writable mmap or
        memoryview, a numpy array), which could change under the
        processor, and an unaligned one (most bytes objects, whose data
        follow the object's header; a memoryview slice at an odd offset).
        Do not change memory that a read-only view held in place shows
        (shared memory another process writes): as with a mapped file, the
        processor would see the change.

        Raises:
            ValueError: the bytes are not a valid saved processor, checked
                as ``load`` checks a file.
            TypeError: ``data`` is not bytes-like, or its items are not
                bytes.
            BufferError: ``data`` is not C-contiguous.
        """
    def __contains__(self, word: str, /) -> bool:
        """``word in processor``: whether ``get(word)`` is not ``None``.

        Raises:
            TypeError: ``word`` is not a str.
        """
    def stream(self, *, spans: Literal["chars", "bytes"] = "chars") -> KeywordStream:
        """A stream of this processor: the occurrences of a text fed in chunks.

        See ``KeywordStream``; ``spans`` says how its positions count, in
        characters of the text or in bytes of its UTF-8. The stream holds
        the processor and borrows it in each call, as a search does.

        Raises:
            ValueError: ``spans`` is neither ``"chars"`` nor ``"bytes"``.
        """
    def __sizeof__(self) -> int:
        """The bytes the processor holds, for ``sys.getsizeof``.

        The object, its automaton, its keyword records and each clean name's
        str made so far. A processor loaded from a file counts what it reads
        there in place (the automaton's arrays and the keyword records) at
        their size: for a mapped file, the pages they take. Keywords added
        since the last search are linked first, as a search would.
        """
    def __reduce__(
        self,
    ) -> tuple[
        type[PyKeywordProcessor], tuple[bool], tuple[list[str], list[str | None]] | bytes
    ]:
        """How pickle and ``copy`` rebuild the processor.

        Returns:
            ``(PyKeywordProcessor, (case_sensitive,), (words, clean_names))``:
            the class, the arguments that make an empty processor in the same
            case mode, and the state that ``__setstate__`` loads into it.
            ``words`` lists every keyword added, in order and repeats
            included, removed ones left out; ``clean_names`` lists their
            clean names at the same positions, ``None`` where the keyword is
            its own clean name.
            Unpickling adds the keywords back in that order, so every method
            answers as it did before (the last clean name of a repeated
            keyword still wins).
            From 4096 keywords on, the state is instead the bytes that
            ``save`` writes (unless keywords added since the last search
            wait to be linked, or keywords were removed since the processor
            last dropped what removals leave behind): unpickling then loads
            it as ``load`` does, without relinking.

        Raises:
            RuntimeError: the processor is being added to by a running call.
        """
    def __setstate__(self, state: tuple[list[str], list[str | None]] | bytes) -> None:
        """Load the state made by ``__reduce__`` into an empty processor.

        All or nothing: the whole state is checked before any keyword is
        stored, so a refused state leaves the processor empty.

        Args:
            state: ``(words, clean_names)``, two lists of the same length;
                each word a str, each clean name a str or ``None``; or the
                saved form (bytes), in the processor's case mode.

        Raises:
            RuntimeError: the processor already holds keywords (a state is
                never mixed into others), or is in use by a running call.
            TypeError: ``state`` is not a tuple, a member is not a list, or
                an item is not a str (nor ``None``, for a clean name).
            ValueError: ``state`` is a tuple of other than 2 items, the lists
                differ in length, or ``"invalid keywords: "`` and the quoted
                list of every invalid keyword (nothing is stored).
                For the saved form: the checks of ``load`` fail, or it is
                of the other case mode.
            UnicodeEncodeError: a str holds a lone surrogate.
        """
