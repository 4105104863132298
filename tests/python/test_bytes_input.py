"""The members that search UTF-8 text in a bytes-like object: each gives what
its str member gives on the decoded text, with spans in byte offsets (and
bytes out of replacement), whatever buffer holds the bytes; bytes that are
not UTF-8 fail the call naming the first bad offset, also far into a long
text, where the check runs block by block beside the search; and a buffer
written by another thread during a search never breaks the module."""
import array
import mmap
import re
import threading

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import libloom
from libloom import PyKeywordProcessor

# The str member of each bytes member.
BYTES_MEMBERS = {
    "extract_keywords_from_bytes": "extract_keywords",
    "extract_keywords_with_span_from_bytes": "extract_keywords_with_span",
    "extract_longest_keywords_from_bytes": "extract_longest_keywords",
    "extract_longest_keywords_with_span_from_bytes": "extract_longest_keywords_with_span",
    "replace_keywords_from_bytes": "replace_keywords",
}

OPTIONS = [
    {},
    {"case_sensitive": True},
    {"break_at": libloom.APOSTROPHES + ":."},
    {"normalize": "NFC"},
    {"case_sensitive": True, "normalize": "NFKC"},
    {"white_space": "any"},
]


def byte_spans(text, spans):
    """Spans in character positions of text as byte offsets of its UTF-8 form."""
    code_points = np.frombuffer(text.encode("utf-32-le"), dtype=np.uint32)
    lengths = 1 + (code_points >= 0x80) + (code_points >= 0x800) + (code_points >= 0x10000)
    offsets = np.concatenate(([0], np.cumsum(lengths))).tolist()
    return [(name, offsets[start], offsets[end]) for name, start, end in spans]


def expected(processor, member, text):
    """What the bytes member must give for text, from its str member."""
    found = getattr(processor, BYTES_MEMBERS[member])(text)
    if member.startswith("replace"):
        return found.encode()
    return byte_spans(text, found) if "with_span" in member else found


def assert_all_members_agree(processor, text):
    data = text.encode()
    for member in BYTES_MEMBERS:
        assert getattr(processor, member)(data) == expected(processor, member, text), member


# One- to four-byte characters, combining marks, ZWJ sequences, regional
# indicators, apostrophes, white space of every width, and full stops: the
# places where word boundaries are decided by more than one character.
ALPHABET = st.sampled_from(list(
    "abcxyzABCXYZ019 .,;:'’-_\t\n\r"
    "éüßİıſΣσςКкλ日本語한국😀👍🏽\u00a0\u3000\u0301\u0308\u200b\u200d\u2764\U0001F1EB\U0001F1F7"))


@st.composite
def text_and_keywords(draw):
    text = draw(st.text(ALPHABET, max_size=80))
    words = text.split()
    keywords = []
    if words:
        # Cut from the text, the first and the last word among them: keywords
        # at the text's edges.
        keywords += [words[0], words[-1]]
        for _ in range(draw(st.integers(0, 4))):
            start = draw(st.integers(0, len(words) - 1))
            length = draw(st.integers(1, min(3, len(words) - start)))
            keywords.append(" ".join(words[start:start + length]))
    keywords += draw(st.lists(st.text(ALPHABET, min_size=1, max_size=4), max_size=2))
    return text, [k for k in keywords if any(not (c.isspace() or c == ".") for c in k)]


@settings(max_examples=200, deadline=None)
@given(text_and_keywords(), st.sampled_from(OPTIONS))
def test_each_bytes_member_gives_what_its_str_member_gives(case, options):
    text, keywords = case
    processor = PyKeywordProcessor(**options)
    processor.add_keywords_with_clean_name_from_iter((k, k.upper()) for k in keywords)
    assert_all_members_agree(processor, text)


def test_a_long_text_agrees_across_the_check_blocks():
    """Several MiB, with many-byte characters straddling every 64 KiB block
    edge the check stops at, and keywords across them."""
    processor = PyKeywordProcessor(normalize="NFC")
    processor.add_keywords_from_iter(["naïve café", "日本語", "Straße", "👍🏽"])
    piece = "a naïve café, 日本語 and STRASSE 👍🏽! "
    text = piece * (3_000_000 // len(piece.encode()))
    data = text.encode()
    assert len(data) > 40 * 65536
    assert_all_members_agree(processor, text)
    # A text whose every block edge falls inside a four-byte character.
    edges = "x" * 65534 + "😀" + ("x" * 65532 + "😀") * 5
    assert all(edges.encode()[k * 65536] & 0xC0 == 0x80 for k in range(1, 6))
    processor.add_keyword("😀")
    assert_all_members_agree(processor, edges)


BUFFERS = [
    ("bytes", lambda data: data),
    ("bytearray", bytearray),
    ("memoryview", memoryview),
    ("a contiguous slice of a memoryview", lambda data: memoryview(b"##" + data)[2:]),
    ("array of unsigned bytes", lambda data: array.array("B", data)),
    ("array of signed bytes", lambda data: array.array("b", data)),
    ("numpy uint8", lambda data: np.frombuffer(data, dtype=np.uint8)),
    ("numpy 2-D C-contiguous", lambda data: np.frombuffer(data, dtype=np.uint8).reshape(2, -1)),
]


def mapped(data):
    memory = mmap.mmap(-1, len(data))
    memory.write(data)
    return memory


@pytest.mark.parametrize("name, make", BUFFERS + [("mmap", mapped)],
                         ids=[name for name, _ in BUFFERS] + ["mmap"])
def test_every_kind_of_bytes_buffer_is_read(name, make):
    processor = PyKeywordProcessor()
    processor.add_keyword("New York", "NY")
    processor.add_keyword("café")
    text = "café in NEW YORK, new york!! "  # 30 bytes: two rows of a 2-D array
    buffer = make(text.encode())
    assert processor.extract_keywords_with_span_from_bytes(buffer) == [
        ("café", 0, 5), ("NY", 9, 17), ("NY", 19, 27)]
    assert processor.replace_keywords_from_bytes(buffer) == b"caf\xc3\xa9 in NY, NY!! "


def released():
    view = memoryview(b"New York")
    view.release()
    return view


HOSTILE = [
    ("a str", lambda: "New York", TypeError, "a bytes-like object is required, not 'str'"),
    ("None", lambda: None, TypeError, "a bytes-like object is required, not 'NoneType'"),
    ("a strided memoryview", lambda: memoryview(b"New York")[::2], BufferError,
     "expected a C-contiguous buffer"),
    ("int32 items", lambda: np.zeros(4, dtype=np.int32), TypeError, "format 'i' (item size 4)"),
    ("float32 items", lambda: np.zeros(4, dtype=np.float32), TypeError, "format 'f' (item size 4)"),
    ("a Fortran-ordered 2-D array", lambda: np.zeros((2, 3), dtype=np.uint8, order="F"),
     BufferError, "expected a C-contiguous buffer"),
    ("a released memoryview", released, ValueError, "released"),
]


@pytest.mark.parametrize("member", BYTES_MEMBERS)
@pytest.mark.parametrize("name, make, error, message", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_what_is_no_buffer_of_bytes_is_refused(member, name, make, error, message):
    processor = PyKeywordProcessor()
    processor.add_keyword("New York")
    with pytest.raises(error, match=re.escape(message)):
        getattr(processor, member)(make())


@pytest.mark.parametrize("member", ["extract_keywords", "extract_keywords_with_span",
                                    "replace_keywords", "extract_longest_keywords"])
def test_the_str_members_still_refuse_bytes(member):
    processor = PyKeywordProcessor()
    with pytest.raises(TypeError, match="'bytes' object cannot be converted to 'str'"):
        getattr(processor, member)(b"New York")


BLOCK = 65536
LONG = ("New York " * (4 * BLOCK // 9 + 1)).encode()  # past the check's first blocks
INVALID = [
    # (bytes, the offset of the first bad sequence)
    (b"\xffNew York", 0),
    (b"New \x80York", 4),
    (b"New York caf\xc3", 12),  # a sequence cut by the end
    (b"New \xed\xa0\x80York", 4),  # a surrogate
    (b"New \xc0\xafYork", 4),  # overlong
    (b"New \xe0\x80\xafYork", 4),  # overlong
    (b"New \xf4\x90\x80\x80York", 4),  # above U+10FFFF
    (b"New \xf8\x88\x80\x80\x80York", 4),  # no lead byte
    (b"New York \xe2\x82", 9),
    # Far into the text, at and around the edges of the check's blocks, and
    # with a second bad byte after the first.
    (LONG[:2 * BLOCK] + b"\xff" + LONG, 2 * BLOCK),
    (LONG[:2 * BLOCK - 1] + b"\xe2\x82\xac" + LONG[:5] + b"\xc3" + LONG, 2 * BLOCK + 7),
    (LONG[:3 * BLOCK - 2] + b"\xe2\x82York" + LONG, 3 * BLOCK - 2),
    (LONG + b"\xed\xbf\xbf" + LONG + b"\xff", len(LONG)),
    (LONG * 3 + b"\xf0\x9f\x98", 3 * len(LONG)),
]


@pytest.mark.parametrize("member", BYTES_MEMBERS)
def test_invalid_utf8_names_the_offset_of_the_first_bad_sequence(member):
    processor = PyKeywordProcessor()
    processor.add_keyword("New York", "NY")
    for data, offset in INVALID:
        with pytest.raises(UnicodeDecodeError) as decoding:
            data.decode()
        assert decoding.value.start == offset  # where Python sees it too
        with pytest.raises(ValueError, match=f"not valid UTF-8.* at byte offset {offset}$"):
            getattr(processor, member)(bytearray(data))
    assert getattr(processor, member)(b"New York") == expected(processor, member, "New York")


@settings(max_examples=300, deadline=None)
@given(st.lists(st.one_of(
    st.sampled_from(["New York", " ", "é", "日", "😀", "\u0301"]).map(str.encode),
    st.binary(min_size=1, max_size=3)), max_size=20))
def test_any_bytes_give_the_str_members_answer_or_pythons_first_bad_offset(pieces):
    data = b"".join(pieces)
    processor = PyKeywordProcessor()
    processor.add_keyword("New York", "NY")
    processor.add_keyword("é")
    try:
        text = data.decode()
    except UnicodeDecodeError as decoding:
        with pytest.raises(ValueError, match=f"at byte offset {decoding.start}$"):
            processor.extract_keywords_with_span_from_bytes(data)
        return
    assert_all_members_agree(processor, text)


@pytest.mark.parametrize("options", [{}, {"normalize": "NFC"}, {"break_at": "'.:"},
                                     {"case_sensitive": True, "white_space": "any"}])
def test_a_buffer_written_during_searches_breaks_nothing(options):
    """Another thread writes random bytes, ASCII and not, all over a bytearray
    while each member searches it (without the interpreter lock): any result
    or the UTF-8 error will do, but nothing may read outside the buffer
    (which the sanitized build would see), and the processor, and this
    thread's later searches, must be as before."""
    processor = PyKeywordProcessor(**options)
    keywords = ["New York", "café", "l'Italia", "U.S.", "日本語", "a b"]
    processor.add_keywords_from_iter(keywords)
    text = "In New York's café, l'Italia: U.S. 日本語 a  b.\n" * 40000
    data = bytearray(text.encode())
    started, done = threading.Event(), threading.Event()

    def write():
        noise = np.random.default_rng(7)
        positions = noise.integers(0, len(data), 1 << 16).tolist()
        values = noise.choice([0x20, 0x27, 0x2E, 0x3A, 0x61, 0x80, 0xC3, 0xE2, 0xF0],
                              1 << 16).tolist()
        i = 0
        while not done.is_set():
            data[positions[i]] = values[i]
            i = (i + 1) & 0xFFFF
            if i == 1:
                started.set()

    writer = threading.Thread(target=write)
    writer.start()
    try:
        started.wait()
        for member in BYTES_MEMBERS:
            for _ in range(3):
                try:
                    found = getattr(processor, member)(data)
                except ValueError as error:
                    assert "not valid UTF-8" in str(error)
                    continue
                if member.startswith("replace"):
                    assert isinstance(found, bytes)
                elif "with_span" in member:
                    assert all(0 <= start < end <= len(data) for _, start, end in found)
    finally:
        done.set()
        writer.join()
    clean = "In New York's café, l'Italia: U.S. 日本語 a  b.\n" * 3
    assert_all_members_agree(processor, clean)
    assert len(processor) == len(keywords)
