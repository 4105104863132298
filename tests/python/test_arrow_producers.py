"""Arrow producers that break the C Data Interface's rules or its contract:
structs built here with ctypes (whose release callbacks are Python code),
streams without callbacks or with very many chunks, a producer that writes
its buffers during a search, and one whose export lets another thread add
keywords."""
import ctypes
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

pa = pytest.importorskip("pyarrow")

from libloom import PyKeywordProcessor  # noqa: E402

c_int64, c_void_p = ctypes.c_int64, ctypes.c_void_p


class Schema(ctypes.Structure):
    pass


Schema._fields_ = [("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p),
                   ("flags", c_int64), ("n_children", c_int64), ("children", c_void_p),
                   ("dictionary", ctypes.POINTER(Schema)), ("release", c_void_p), ("private_data", c_void_p)]


class Array(ctypes.Structure):
    _fields_ = [("length", c_int64), ("null_count", c_int64), ("offset", c_int64), ("n_buffers", c_int64),
                ("n_children", c_int64), ("buffers", c_void_p), ("children", c_void_p), ("dictionary", c_void_p),
                ("release", c_void_p), ("private_data", c_void_p)]


class Stream(ctypes.Structure):
    _fields_ = [("get_schema", c_void_p), ("get_next", c_void_p), ("get_last_error", c_void_p),
                ("release", c_void_p), ("private_data", c_void_p)]


RELEASES = []  # every release callback that ran, by struct type


def python_release(struct):
    @ctypes.CFUNCTYPE(None, ctypes.POINTER(struct))
    def release(pointer):
        RELEASES.append(struct)
        pointer.contents.release = None
    return release


RELEASE = {struct: python_release(struct) for struct in (Schema, Array, Stream)}


def released(struct):
    """The struct, with its release callback (Python code) set."""
    struct.release = ctypes.cast(RELEASE[type(struct)], c_void_p)
    return struct


new_capsule = ctypes.pythonapi.PyCapsule_New
new_capsule.restype = ctypes.py_object
new_capsule.argtypes = [c_void_p, ctypes.c_char_p, c_void_p]


def capsule(struct, name):
    return new_capsule(ctypes.addressof(struct), name, None)


def utf8_array(texts, length=None):
    """An Array of utf8 strings, and what keeps its buffers alive."""
    data = ctypes.create_string_buffer("".join(texts).encode())
    ends = [0]
    for text in texts:
        ends.append(ends[-1] + len(text.encode()))
    offsets = (ctypes.c_int32 * len(ends))(*ends)
    buffers = (c_void_p * 3)(None, ctypes.addressof(offsets), ctypes.addressof(data))
    array = released(Array(length=len(texts) if length is None else length, null_count=0, n_buffers=3,
                           buffers=ctypes.addressof(buffers)))
    return array, (data, offsets, buffers)


class HandMadeArray:
    """Exports a schema and an array of ctypes structs."""

    def __init__(self, schema, array=None, keep=()):
        self.schema = schema
        self.array, self.keep = (array, keep) if array is not None else utf8_array(["new york"])

    def __arrow_c_array__(self, requested_schema=None):
        return capsule(self.schema, b"arrow_schema"), capsule(self.array, b"arrow_array")


class HandMadeStream:
    """Exports a stream whose callbacks are Python code: a utf8 schema, then
    `chunks` copies of `array` (one row each unless it says otherwise)."""

    def __init__(self, chunks, array=None, callbacks=("get_schema", "get_next")):
        self.array, self.keep = (array, ()) if array is not None else utf8_array(["new york"])
        self.chunks, self.given = chunks, 0
        self.callbacks = {
            "get_schema": ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(Stream), ctypes.POINTER(Schema))(
                self.get_schema),
            "get_next": ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(Stream), ctypes.POINTER(Array))(
                self.get_next),
        }
        self.stream = released(Stream(**{name: ctypes.cast(self.callbacks[name], c_void_p) for name in callbacks}))

    def get_schema(self, stream, out):
        schema = released(Schema(format=b"u"))
        ctypes.memmove(out, ctypes.addressof(schema), ctypes.sizeof(Schema))
        return 0

    def get_next(self, stream, out):
        if self.given < self.chunks:
            self.given += 1
            ctypes.memmove(out, ctypes.addressof(self.array), ctypes.sizeof(Array))
            out.contents.release = ctypes.cast(RELEASE[Array], c_void_p)
        else:
            out.contents.release = None
        return 0

    def __arrow_c_stream__(self, requested_schema=None):
        return capsule(self.stream, b"arrow_array_stream")


def processor():
    p = PyKeywordProcessor()
    p.add_keyword("new york", "NY")
    return p


def dictionary_chain(depth):
    """A dictionary-encoded schema whose values are encoded again, `depth`
    times, the last with utf8 values; and what keeps it alive."""
    schemas = [Schema(format=b"i") for _ in range(depth)] + [Schema(format=b"u")]
    for schema, values in zip(schemas, schemas[1:]):
        schema.dictionary = ctypes.pointer(values)
    released(schemas[0])
    return schemas


def cyclic_dictionary():
    schema = released(Schema(format=b"i"))
    schema.dictionary = ctypes.pointer(schema)
    return [schema]


@pytest.mark.parametrize("make_schemas, message", [
    (lambda: [released(Schema(format=b"\xff\xfeu"))], "got the Arrow format '\\xff\\xfeu'"),
    (lambda: [released(Schema(format=b"w:\xe9"))], "got fixed_size_binary(\\xe9)"),
    (cyclic_dictionary, "got a dictionary whose values are dictionary-encoded too"),
    (lambda: dictionary_chain(30_000), "got a dictionary whose values are dictionary-encoded too"),
    (lambda: dictionary_chain(2), "got a dictionary whose values are dictionary-encoded too"),
])
def test_a_schema_of_another_type_is_named_whatever_its_bytes(make_schemas, message):
    schemas = make_schemas()
    producer = HandMadeArray(schemas[0])
    with pytest.raises(TypeError) as raised:
        processor().extract_keywords_from_arrow(producer)
    assert message in str(raised.value)
    assert producer.schema.release is None and producer.array.release is None


@pytest.mark.parametrize("callbacks", [("get_next",), ("get_schema",), ()])
def test_a_stream_without_its_callbacks_is_refused(callbacks):
    producer = HandMadeStream(1, callbacks=callbacks)
    with pytest.raises(ValueError, match="returned has no get_schema or get_next callback"):
        processor().extract_keywords_from_arrow(producer)
    assert producer.stream.release is None


def test_release_callbacks_in_python_run_before_the_error_is_raised():
    # A malformed array (a negative length) fails the import, which then
    # releases the structs: Python code, which runs with no exception set.
    RELEASES.clear()
    array, keep = utf8_array(["new york"], length=-1)
    with pytest.raises(ValueError, match="negative length"):
        processor().extract_keywords_from_arrow(HandMadeArray(released(Schema(format=b"u")), array, keep))
    assert sorted(struct.__name__ for struct in RELEASES) == ["Array", "Schema"]
    RELEASES.clear()
    with pytest.raises(ValueError, match="negative length"):
        processor().extract_keywords_from_arrow(HandMadeStream(3, array=array))
    assert sorted(struct.__name__ for struct in RELEASES) == ["Array", "Schema", "Stream"]
    RELEASES.clear()
    producer = HandMadeStream(3)
    assert pa.chunked_array(processor().extract_keywords_from_arrow(producer)).to_pylist() == [["NY"]] * 3
    assert sorted(struct.__name__ for struct in RELEASES) == ["Array"] * 3 + ["Schema", "Stream"]


class Interrupted(Exception):
    pass


def test_a_long_stream_runs_signal_handlers_while_it_is_read():
    # A signal that comes while a callback runs is handled in the callback;
    # one that comes between callbacks waits for the call's own checkpoint,
    # whose handler runs in this function's frame.
    producer = HandMadeStream(200_000)
    this = sys._getframe().f_code

    def handler(signum, frame):
        if frame.f_code is this and producer.given < producer.chunks:
            signal.setitimer(signal.ITIMER_REAL, 0)
            raise Interrupted

    old = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        with pytest.raises(Interrupted):
            processor().extract_keywords_from_arrow(producer)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert producer.given < producer.chunks
    assert producer.stream.release is None


def test_a_stream_of_too_many_chunks_is_refused():
    chunk = pa.array(["new york"])
    accepted = processor().extract_keywords_from_arrow(pa.chunked_array([chunk] * 2**16))
    assert len(accepted) == 2**16
    with pytest.raises(ValueError, match="the Arrow stream has more than 65536 chunks"):
        processor().extract_keywords_from_arrow(pa.chunked_array([chunk] * (2**16 + 1)))


def test_an_addition_in_another_thread_waits_for_nothing_while_the_producer_runs():
    p = processor()
    exporting, added = threading.Event(), threading.Event()
    outcome = []

    class Slow:
        def __arrow_c_stream__(self, requested_schema=None):
            exporting.set()
            assert added.wait(30)  # gives up the interpreter lock meanwhile
            return pa.chunked_array([["new york city"]]).__arrow_c_stream__()

    def adding():
        exporting.wait(30)
        try:
            p.add_keyword("city", "C")
            outcome.append("added")
        except RuntimeError as error:
            outcome.append(str(error))
        added.set()

    thread = threading.Thread(target=adding)
    thread.start()
    result = p.extract_keywords_from_arrow(Slow())
    thread.join(30)
    assert outcome == ["added"]
    assert pa.chunked_array(result).to_pylist() == [["NY", "C"]]


# Another thread rewrites some rows' end offsets while four threads search
# the column (the search gives up the interpreter lock as it starts, which
# is when the writer gets it): those rows now end some 2 GiB past the data.
# In a child, so that a read outside the buffers fails the test rather than
# end the suite.
REWRITTEN_WHILE_SEARCHED = textwrap.dedent("""
    import array, threading
    import pyarrow as pa
    from libloom import PyKeywordProcessor

    p = PyKeywordProcessor()
    p.add_keywords_from_iter(f"word{i} x" for i in range(20_000))
    text = " ".join(f"word{i} y" for i in range(2000)).encode()
    rows = 400
    data = bytearray(text * rows)
    offsets = bytearray(array.array("i", [i * len(text) for i in range(rows + 1)]).tobytes())
    column = pa.Array.from_buffers(pa.string(), rows, [None, pa.py_buffer(offsets), pa.py_buffer(data)])
    exported = threading.Event()

    class Producer:
        def __arrow_c_stream__(self, requested_schema=None):
            stream = pa.chunked_array([column]).__arrow_c_stream__()
            exported.set()  # the last Python code before the search
            return stream

    def rewrite():
        exported.wait(30)
        ends = memoryview(offsets).cast("i")
        for row in (rows // 4 - 1, rows // 2 - 1, 3 * rows // 4 - 1, rows - 1):
            ends[row + 1] = 2**31 - 1

    writer = threading.Thread(target=rewrite)
    writer.start()
    try:
        p.extract_keywords_from_arrow(Producer(), threads=4)
        print("searched")
    except ValueError as error:
        print(error)
    writer.join()
""")


def test_offsets_rewritten_during_a_search_are_never_read_past_the_buffers():
    child = subprocess.run([sys.executable, "-c", REWRITTEN_WHILE_SEARCHED], capture_output=True, text=True,
                           timeout=600)
    assert child.returncode == 0, child.stderr[-3000:]
    assert "the Arrow array changed while it was searched" in child.stdout, child.stdout
