"""dumps() and loads(): the bytes that save() writes, without a file, and a
processor read back from any bytes-like object, in place when the buffer is
read-only and aligned (the processor then holds it) and from a copy
otherwise. (Damaged and hostile bytes go through test_save_load.py's tests,
which run loads beside load; leaks through test_leaks.py.)"""
import array
import gc
import mmap
import pickle
import sys
import tempfile
import weakref
from multiprocessing import shared_memory

import numpy
import pytest
from hypothesis import given, settings, strategies as st

from libloom import PyKeywordProcessor
from saved_files import aligned_read_only

PAIRS = [
    ("new york", None),
    ("New York City", "NYC"),
    ("york city", "YC"),
    ("Straße", "street"),
    ("internationalization", "i18n"),
    ("ho ho", None),
    ("apple", "fruit"),
    ("apple", "company"),
    ("l'eau", "water"),
    ("ﬁle", "file"),
    ("😀", ""),
]
TEXTS = [
    "",
    "I love New York City and new york, Straße and STRASSE.",
    "ho ho ho: l'eau, l\u2019eau, the ﬁle and file, internationalization 😀",
    "apple  apple\tNEW YORK CITY",
]
OPTIONS = [
    {},
    {"case_sensitive": True},
    {"break_at": "'\u2019"},
    {"normalize": "NFKC"},
    {"case_sensitive": True, "normalize": "NFC", "white_space": "any"},
]


def answers(processor):
    return (
        len(processor),
        (processor.case_sensitive, processor.break_at, processor.normalize, processor.white_space),
        [processor.extract_keywords_with_span(text) for text in TEXTS],
        [processor.extract_longest_keywords(text) for text in TEXTS],
        [processor.replace_keywords(text) for text in TEXTS],
        processor.keywords(),
    )


def build(options, pairs=PAIRS):
    processor = PyKeywordProcessor(**options)
    for word, name in pairs:
        processor.add_keyword(word, name)
    return processor


def address(buffer):
    """Where a buffer's bytes start."""
    return numpy.frombuffer(buffer, numpy.uint8).ctypes.data


@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: ",".join(o) or "default")
def test_dumps_is_what_save_writes_and_loads_answers_as_the_original(tmp_path, options):
    processor = build(options)
    processor.extract_keywords("link now")
    processor.add_keyword("recent one", "R")  # waits in the recent trie, unlinked
    dumped = processor.dumps()
    processor.save(tmp_path / "p.loom")
    assert isinstance(dumped, bytes)
    assert dumped == (tmp_path / "p.loom").read_bytes()
    for data in (dumped, bytearray(dumped), aligned_read_only(dumped)):
        loaded = PyKeywordProcessor.loads(data)
        assert answers(loaded) == answers(processor)
        assert loaded.extract_keywords("a recent one") == ["R"]
    # After removals: compacted first, as save does.
    assert processor.remove_keyword("apple") and processor.remove_keyword("ho ho")
    dumped = processor.dumps()
    processor.save(tmp_path / "p.loom")
    assert dumped == (tmp_path / "p.loom").read_bytes()
    assert answers(PyKeywordProcessor.loads(dumped)) == answers(processor)


def test_a_loaded_processor_takes_additions_removals_and_dumps_again():
    source = aligned_read_only(build({}).dumps())
    loaded = PyKeywordProcessor.loads(source)
    loaded.add_keyword("Big Apple", "NYC")
    assert loaded.remove_keyword("york city")
    expected = build({}, PAIRS + [("Big Apple", "NYC")])
    expected.remove_keyword("york city")
    assert answers(loaded) == answers(expected)
    assert PyKeywordProcessor.loads(loaded.dumps()).keywords() == expected.keywords()
    assert source.tobytes() == build({}).dumps()  # never written


KEYWORDS = st.lists(
    st.tuples(st.text("abcAB ß.'😀", min_size=1, max_size=5), st.none() | st.text("xy", max_size=2)),
    max_size=10)


@settings(max_examples=60, deadline=None)
@given(KEYWORDS, st.sampled_from(OPTIONS), st.text("abcAB ß.'😀xy", max_size=30))
def test_loads_of_dumps_searches_as_the_original(pairs, options, text):
    processor = PyKeywordProcessor(**options)
    for word, name in pairs:
        try:
            processor.add_keyword(word, name)
        except ValueError:
            pass
    loaded = PyKeywordProcessor.loads(processor.dumps())
    assert len(loaded) == len(processor)
    assert loaded.extract_keywords_with_span(text) == processor.extract_keywords_with_span(text)
    assert loaded.replace_keywords(text) == processor.replace_keywords(text)


DATA = build({}).dumps()
ANSWERS = answers(build({}))


def read_only_map(data):
    """An mmap of a file holding data, opened ACCESS_READ."""
    with tempfile.TemporaryFile() as file:
        file.write(data)
        file.flush()
        return mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)


def writable_map(data):
    """An mmap opened ACCESS_WRITE (anonymous), holding data."""
    pages = mmap.mmap(-1, len(data), access=mmap.ACCESS_WRITE)
    pages[:] = data
    return pages


def unaligned(data):
    view = memoryview(b"\0" * 17 + data)[17:]
    assert address(view) % 64 != 0
    return view


def read_only_numpy(data):
    made = numpy.frombuffer(aligned_read_only(data), numpy.uint8)
    assert not made.flags.writeable
    return made


def overwrite(made):
    view = memoryview(made)
    view[:] = bytes(view.nbytes)


def let_go(made):
    """Closes or releases the exporter, where it can be: BufferError while
    its buffer is exported."""
    if isinstance(made, mmap.mmap):
        made.close()
    elif isinstance(made, memoryview):
        made.release()
    elif isinstance(made, bytearray):
        made.append(0)  # a resize


# (id, make, held, change): held is True or False, or None for "exactly when
# its bytes are 64-byte aligned"; change writes over a buffer that is copied.
BUFFER_KINDS = [
    ("bytes", lambda data: bytes(bytearray(data)), None, None),
    ("bytearray", bytearray, False, overwrite),
    ("memoryview read-only", aligned_read_only, True, None),
    ("memoryview writable", lambda data: memoryview(bytearray(data)), False, overwrite),
    ("mmap ACCESS_READ", read_only_map, True, None),
    ("mmap ACCESS_WRITE", writable_map, False, overwrite),
    ("numpy uint8", lambda data: numpy.frombuffer(bytearray(data), numpy.uint8), False, overwrite),
    ("numpy uint8 read-only", read_only_numpy, True, None),
    ("unaligned read-only slice", unaligned, False, None),
]


@pytest.mark.parametrize("make, held, change", [k[1:] for k in BUFFER_KINDS],
                         ids=[k[0] for k in BUFFER_KINDS])
def test_every_kind_of_buffer_is_held_in_place_or_copied(make, held, change):
    made = make(DATA)
    before = sys.getrefcount(made)
    processor = PyKeywordProcessor.loads(made)
    holds = sys.getrefcount(made) > before  # the held buffer's reference
    assert holds == (address(made) % 64 == 0 if held is None else held)
    if change is not None:
        change(made)
    assert answers(processor) == ANSWERS
    if holds and not isinstance(made, (bytes, numpy.ndarray)):
        with pytest.raises(BufferError):
            let_go(made)
    del processor
    gc.collect()
    assert sys.getrefcount(made) == before
    let_go(made)


def test_bytes_are_held_in_place_when_aligned_and_copied_when_not():
    # A bytes object's data follow its header: some land 64-byte aligned
    # (which, the allocator decides).
    copies = [bytes(bytearray(DATA)) for _ in range(64)]
    aligned = [b for b in copies if address(b) % 64 == 0]
    other = [b for b in copies if address(b) % 64 != 0]
    for data in aligned[:1] + other[:1]:
        before = sys.getrefcount(data)
        processor = PyKeywordProcessor.loads(data)
        assert (sys.getrefcount(data) > before) == (address(data) % 64 == 0)
        del processor
        assert sys.getrefcount(data) == before


def test_shared_memory_is_copied_and_a_read_only_view_of_it_held():
    block = shared_memory.SharedMemory(create=True, size=len(DATA))
    try:
        block.buf[:len(DATA)] = DATA
        copied = PyKeywordProcessor.loads(block.buf[:len(DATA)])
        view = block.buf[:len(DATA)].toreadonly()
        held = PyKeywordProcessor.loads(view)
        assert answers(copied) == answers(held) == ANSWERS
        with pytest.raises(BufferError):
            view.release()  # the processor holds it
        del held
        gc.collect()
        view.release()
        block.buf[:len(DATA)] = bytes(len(DATA))  # the copy stays as it was
        assert answers(copied) == ANSWERS
    finally:
        block.close()
        block.unlink()


def test_the_exporter_goes_with_the_processor_that_holds_it():
    view = aligned_read_only(DATA)
    gone = weakref.ref(view)
    processor = PyKeywordProcessor.loads(view)
    del view
    gc.collect()
    assert gone() is not None
    assert answers(processor) == ANSWERS
    del processor
    assert gone() is None


def test_a_held_mmap_cannot_close_until_the_processor_goes():
    pages = read_only_map(DATA)
    processor = PyKeywordProcessor.loads(pages)
    with pytest.raises(BufferError):
        pages.close()
    copied = pickle.loads(pickle.dumps(processor))
    del processor
    gc.collect()
    pages.close()
    assert answers(copied) == ANSWERS


@pytest.mark.parametrize("data, error, message", [
    ("text", TypeError, "argument 'data': a bytes-like object is required, not 'str'"),
    (None, TypeError, "a bytes-like object is required, not 'NoneType'"),
    (array.array("I", [1, 2]), TypeError, r"expected a buffer of bytes, not of format 'I' \(item size 4\)"),
    (memoryview(DATA + DATA)[::2], BufferError, "expected a C-contiguous buffer"),
    (b"", ValueError, "the buffer is not a valid saved PyKeywordProcessor: too short"),
    (DATA[:-1], ValueError, "the buffer is not a valid saved PyKeywordProcessor: .*truncated"),
    (b"x" * 200, ValueError, "the buffer is not a valid saved PyKeywordProcessor: .*bad magic"),
], ids=["str", "None", "array of ints", "strided", "empty", "truncated", "not saved"])
def test_what_loads_refuses(data, error, message):
    with pytest.raises(error, match=message):
        PyKeywordProcessor.loads(data)


def test_arguments():
    # The signatures are test_class_surface.py's (members.py gives the kinds).
    with pytest.raises(TypeError):
        PyKeywordProcessor.loads()
    with pytest.raises(TypeError):
        PyKeywordProcessor().dumps(1)
    assert PyKeywordProcessor.loads(data=DATA).extract_keywords("new york") == ["new york"]
    assert type(PyKeywordProcessor.loads(bytearray(DATA))) is PyKeywordProcessor


def test_big_processors_pickle_through_the_same_adoption():
    # The saved form in a pickle is bytes: read-only, held when aligned.
    processor = build({"normalize": "NFC"}, PAIRS + [(f"term{i} x", f"T{i}") for i in range(5000)])
    state = processor.__reduce__()[2]
    assert state == processor.dumps()
    for copied in (pickle.loads(pickle.dumps(processor)), PyKeywordProcessor.loads(state)):
        assert answers(copied) == answers(processor)
        assert copied.normalize == "NFC"
