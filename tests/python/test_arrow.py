"""The *_from_arrow members: Arrow string columns in every layout that
producers export, searched in place, and their ArrowResult, against the
members that take Python strs."""
import _thread
import gc
import random
import threading
import time

import pytest

pa = pytest.importorskip("pyarrow")

import libloom  # noqa: E402
from libloom import PyKeywordProcessor  # noqa: E402

PIECES = ["new", "New", "york", "YORK", "city", "a", "A", "ß", "ss", "SS", "Σ", "σ", "ς", "\u212a", "k",
          " ", " ", "  ", ",", ".", "-", "ho", "Köln", "😀", "straße", "long words go here"]

# (Arrow member, what the str members give for one row).
MEMBERS = {
    "extract_keywords_from_arrow": lambda p, text: p.extract_keywords_from_list([text])[0],
    "extract_keywords_with_span_from_arrow": lambda p, text: [
        {"name": n, "start": s, "end": e} for n, s, e in p.extract_keywords_with_span_from_list([text])[0]],
    "extract_longest_keywords_from_arrow": lambda p, text: p.extract_longest_keywords_from_list([text])[0],
    "extract_longest_keywords_with_span_from_arrow": lambda p, text: [
        {"name": n, "start": s, "end": e} for n, s, e in p.extract_longest_keywords_with_span_from_list([text])[0]],
    "replace_keywords_from_arrow": lambda p, text: p.replace_keywords(text),
}


def random_case(seed, rows=300, null_share=0.1):
    rng = random.Random(seed)
    processor = PyKeywordProcessor(case_sensitive=bool(seed % 2))
    for _ in range(40):
        keyword = "".join(rng.choice(PIECES) for _ in range(rng.randint(1, 3)))
        if any(c not in " ." for c in keyword):
            processor.add_keyword(keyword, rng.choice([None, "", "X", keyword.upper(), "ünïcode name"]))
    texts = [None if rng.random() < null_share else "".join(rng.choice(PIECES) for _ in range(rng.randint(0, 30)))
             for _ in range(rows)]
    return processor, texts


def expected_rows(processor, member, texts):
    return [None if text is None else MEMBERS[member](processor, text) for text in texts]


def result_rows(result):
    return pa.chunked_array(result).to_pylist()


def padded_slice(texts, type_):
    return pa.array(["pad new york"] * 3 + texts + ["pad"], type_).slice(3, len(texts))


def chunked_with_empty_chunks(texts, type_):
    third = len(texts) // 3
    return pa.chunked_array([[], texts[:third], [], texts[third:], []], type_)


LAYOUTS = {
    "utf8": lambda texts: pa.array(texts, pa.string()),
    "large_utf8": lambda texts: pa.array(texts, pa.large_string()),
    "string_view": lambda texts: pa.array(texts, pa.string_view()),
    "dictionary": lambda texts: pa.array(texts, pa.string()).dictionary_encode(),
    "large dictionary, int8 indices": lambda texts: pa.array(texts, pa.large_string()).dictionary_encode().cast(
        pa.dictionary(pa.int8(), pa.large_string())),
    "sliced utf8": lambda texts: padded_slice(texts, pa.string()),
    "sliced string_view": lambda texts: padded_slice(texts, pa.string_view()),
    "sliced dictionary": lambda texts: pa.array(["pad"] + texts, pa.string()).dictionary_encode().slice(1),
    "chunked with empty chunks": lambda texts: chunked_with_empty_chunks(texts, pa.string()),
    "chunked string_view": lambda texts: chunked_with_empty_chunks(texts, pa.string_view()),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("member", MEMBERS)
def test_every_layout_gives_what_the_str_members_give(layout, member):
    for seed in range(3):
        processor, texts = random_case(seed)
        if layout.startswith("large dictionary"):
            texts = texts[:100]  # int8 indices: fewer distinct values
        result = getattr(processor, member)(LAYOUTS[layout](texts))
        assert len(result) == len(texts)
        assert result_rows(result) == expected_rows(processor, member, texts), (layout, seed)


@pytest.mark.parametrize("member, type_", [
    ("extract_keywords_from_arrow", pa.list_(pa.string())),
    ("extract_keywords_with_span_from_arrow",
     pa.list_(pa.struct([("name", pa.string()), ("start", pa.int64()), ("end", pa.int64())]))),
    ("extract_longest_keywords_from_arrow", pa.list_(pa.string())),
    ("extract_longest_keywords_with_span_from_arrow",
     pa.list_(pa.struct([("name", pa.string()), ("start", pa.int64()), ("end", pa.int64())]))),
    ("replace_keywords_from_arrow", pa.string()),
])
def test_result_types_chunks_len_and_repr(member, type_):
    processor, texts = random_case(7)
    column = chunked_with_empty_chunks(texts, pa.string())
    result = getattr(processor, member)(column)
    chunked = pa.chunked_array(result)
    assert chunked.type == type_
    assert [len(chunk) for chunk in chunked.chunks] == [len(chunk) for chunk in column.chunks]
    assert len(result) == len(texts)
    assert repr(result) == f"<libloom.ArrowResult {type_}, {len(texts)} rows, 5 chunks>"
    assert not hasattr(result, "__arrow_c_array__")  # more than one chunk: the stream only
    one = getattr(processor, member)(pa.array(texts))
    assert hasattr(one, "__arrow_c_array__")
    assert pa.array(one).type == type_
    assert pa.array(one).to_pylist() == chunked.to_pylist()
    assert repr(one).endswith(f"{len(texts)} rows, 1 chunk>")


def test_an_empty_column_and_a_column_of_nulls():
    processor = PyKeywordProcessor()
    processor.add_keyword("new york")
    empty = processor.extract_keywords_from_arrow(pa.chunked_array([], pa.string()))
    assert len(empty) == 0 and pa.chunked_array(empty).to_pylist() == []
    with pytest.raises(AttributeError, match="a result of no chunks has no '__arrow_c_array__'"):
        empty.__arrow_c_array__
    nulls = processor.extract_keywords_with_span_from_arrow(pa.array([None, None], pa.string()))
    assert pa.array(nulls).to_pylist() == [None, None]
    assert pa.array(nulls).null_count == 2


@pytest.mark.parametrize("column", [
    pa.array([None, None, None]),  # the null type, which holds nothing else
    pa.chunked_array([[None], [], [None, None]], pa.null()),
    pa.array([None, None, None]).dictionary_encode(),
])
@pytest.mark.parametrize("member", MEMBERS)
def test_a_column_of_the_null_type_gives_null_rows_of_the_result_type(member, column):
    processor = PyKeywordProcessor()
    processor.add_keyword("new york")
    result = pa.chunked_array(getattr(processor, member)(column))
    assert result.type == pa.chunked_array(getattr(processor, member)(pa.array(["new york"]))).type
    assert result.to_pylist() == [None, None, None]
    assert result.null_count == 3


def test_a_null_dictionary_value_gives_a_null_row():
    processor = PyKeywordProcessor()
    processor.add_keyword("new york", "NY")
    column = pa.DictionaryArray.from_arrays(pa.array([0, 1, None, 0], pa.int32()),
                                            pa.array(["new york", None]))
    assert pa.array(processor.extract_keywords_from_arrow(column)).to_pylist() == [["NY"], None, None, ["NY"]]


def test_polars_round_trip():
    pl = pytest.importorskip("polars")
    processor, texts = random_case(11)
    series = pl.Series("text", texts)  # exported as string_view
    names = pl.Series(processor.extract_keywords_from_arrow(series))
    assert names.dtype == pl.List(pl.String)
    assert names.to_list() == expected_rows(processor, "extract_keywords_from_arrow", texts)
    spans = pl.Series(processor.extract_keywords_with_span_from_arrow(series))
    assert spans.to_list() == expected_rows(processor, "extract_keywords_with_span_from_arrow", texts)
    frame = pl.DataFrame({"text": texts}).with_columns(
        replaced=pl.Series(processor.replace_keywords_from_arrow(series)))
    assert frame["replaced"].to_list() == expected_rows(processor, "replace_keywords_from_arrow", texts)


def test_pandas_round_trip():
    # A Series exports the Arrow PyCapsule interface from pandas 3 on.
    pd = pytest.importorskip("pandas", minversion="3")
    processor, texts = random_case(12)
    series = pd.Series(texts, dtype=pd.ArrowDtype(pa.string()))
    result = processor.extract_keywords_from_arrow(series)
    back = pa.chunked_array(result).to_pandas(types_mapper=pd.ArrowDtype)
    assert [None if row is pd.NA else list(row) for row in back.tolist()] == \
        expected_rows(processor, "extract_keywords_from_arrow", texts)
    default_strings = pd.Series([text or "" for text in texts], dtype="string[pyarrow]")
    assert result_rows(processor.replace_keywords_from_arrow(default_strings)) == \
        [processor.replace_keywords(text or "") for text in texts]


def test_a_result_outlives_its_input_and_an_export_outlives_the_result():
    processor, texts = random_case(13)
    expected = expected_rows(processor, "extract_keywords_with_span_from_arrow", texts)
    column = pa.array(texts, pa.string_view())
    result = processor.extract_keywords_with_span_from_arrow(column)
    del column
    gc.collect()
    exported = pa.chunked_array(result)
    again = pa.array(result)  # a second export of the same buffers
    del result
    gc.collect()
    assert exported.to_pylist() == expected == again.to_pylist()
    del processor
    gc.collect()
    assert exported.to_pylist() == expected


def test_a_capsule_that_nobody_takes_frees_its_column():
    processor, texts = random_case(14)
    result = processor.extract_keywords_from_arrow(pa.array(texts))
    for _ in range(3):
        result.__arrow_c_stream__()
        result.__arrow_c_array__()
    assert result_rows(result) == expected_rows(processor, "extract_keywords_from_arrow", texts)


class ExportsStream:
    """A producer whose __arrow_c_stream__ returns what it is given."""

    def __init__(self, capsule):
        self.capsule = capsule

    def __arrow_c_stream__(self, requested_schema=None):
        return self.capsule


class ExportsArray:
    def __init__(self, pair):
        self.pair = pair

    def __arrow_c_array__(self, requested_schema=None):
        return self.pair


def invalid_utf8_column(type_=None):
    data = b"new yorkok\xff\xfeabc"
    offsets = pa.array([0, 8, 10, 12, 15], pa.int32()).buffers()[1]
    return pa.Array.from_buffers(pa.string(), 4, [None, offsets, pa.py_buffer(data)])


@pytest.mark.parametrize("column, error, message", [
    (pa.array([1, 2]), TypeError, "got int64"),
    (pa.array([b"x"]), TypeError, "got binary"),
    (pa.array([["a"]]), TypeError, "got list"),
    (pa.array([1, 1]).dictionary_encode(), TypeError, "got dictionary<values=int64, indices=int32>"),
    (["new york"], TypeError, "'list' object does not export the Arrow PyCapsule interface"),
    ("new york", TypeError, "'str' object does not export"),
    (ExportsStream("not a capsule"), TypeError, "__arrow_c_stream__() returned a 'str', not an 'arrow_array_stream' capsule"),
    (ExportsArray(("a", "b")), TypeError, "returned a 'str', not an 'arrow_schema' capsule"),
    (ExportsArray(None), TypeError, "not a tuple of two capsules"),
    (invalid_utf8_column(), ValueError, "row 2 is not valid UTF-8"),
    (pa.chunked_array([["new", "york"], invalid_utf8_column()]), ValueError, "row 4 is not valid UTF-8"),
    (invalid_utf8_column().cast(pa.string_view()), ValueError, "row 2 is not valid UTF-8"),
    (pa.Array.from_buffers(pa.string(), 3, [None, pa.array([0, 4, 2, 6], pa.int32()).buffers()[1],
                                            pa.py_buffer(b"abcdef")]),
     ValueError, "row 1: the string offsets of the Arrow array decrease"),
    (pa.DictionaryArray.from_arrays(pa.array([0, 5], pa.int32()), pa.array(["a"]), safe=False),
     ValueError, "row 1: dictionary index 5 is outside the dictionary of 1 values"),
])
@pytest.mark.parametrize("member", MEMBERS)
def test_bad_columns_raise_and_name_what_is_wrong(member, column, error, message):
    processor = PyKeywordProcessor()
    processor.add_keyword("new york")
    with pytest.raises(error) as raised:
        getattr(processor, member)(column)
    assert message in str(raised.value)
    assert processor.extract_keywords("new york") == ["new york"]  # nothing changed


def test_a_capsule_used_twice_is_refused():
    processor = PyKeywordProcessor()
    processor.add_keyword("new york")
    column = ExportsStream(pa.chunked_array([["new york"]]).__arrow_c_stream__())
    assert result_rows(processor.extract_keywords_from_arrow(column)) == [["new york"]]
    with pytest.raises(ValueError, match="'arrow_array_stream' capsule that __arrow_c_stream__\\(\\) returned "
                                         "was already used"):
        processor.extract_keywords_from_arrow(column)
    pair = ExportsArray(pa.array(["new york"]).__arrow_c_array__())
    assert result_rows(processor.extract_keywords_from_arrow(pair)) == [["new york"]]
    with pytest.raises(ValueError, match="already used"):
        processor.extract_keywords_from_arrow(pair)


def test_a_failing_producer_passes_its_exception():
    class Failing:
        def __arrow_c_stream__(self, requested_schema=None):
            raise OSError("no data today")

    with pytest.raises(OSError, match="no data today"):
        PyKeywordProcessor().extract_keywords_from_arrow(Failing())


@pytest.mark.parametrize("call, error, message", [
    (lambda p, c: p.extract_keywords_from_arrow(c, 2), TypeError,
     "extract_keywords_from_arrow() takes 1 positional argument but 2 were given"),
    (lambda p, c: p.extract_keywords_from_arrow(c, threads=0), ValueError, "expected at least 1 thread"),
    (lambda p, c: p.extract_keywords_from_arrow(c, threads=-(2**80)), ValueError, "expected at least 1 thread"),
    (lambda p, c: p.extract_keywords_from_arrow(c, threads=2**63), ValueError,
     "argument 'threads': expected at most 9223372036854775807 threads"),
    (lambda p, c: p.extract_keywords_from_arrow(c, threads=2**80), ValueError, "expected at most"),
    (lambda p, c: p.extract_keywords_from_arrow(c, threads="2"), TypeError, "expected None or an int, not 'str'"),
    (lambda p, c: p.extract_keywords_from_arrow(c, threads=True), TypeError, "not 'bool'"),
    (lambda p, c: p.replace_keywords_from_arrow(column=c, thread=1), TypeError, "unexpected keyword argument 'thread'"),
    (lambda p, c: p.replace_keywords_from_arrow(), TypeError, "missing 1 required positional argument: 'column'"),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call(PyKeywordProcessor(), pa.array(["x"]))
    assert message in str(raised.value)


def big_case():
    """Enough text (about 2 MB) for four threads to get a range each."""
    processor, texts = random_case(21, rows=16_000, null_share=0.05)
    return processor, texts + ["new york " * 5000] + texts[:1000]


@pytest.mark.parametrize("member", MEMBERS)
def test_any_number_of_threads_gives_the_same_result(member):
    processor, texts = big_case()
    for column in (pa.array(texts), pa.array(texts, pa.string_view()).slice(5)):
        results = [pa.chunked_array(getattr(processor, member)(column, threads=threads))
                   for threads in (1, 2, 3, 4, None, 10**6)]
        assert all(result.equals(results[0]) for result in results[1:])
    assert results[0].to_pylist() == expected_rows(processor, member, texts[5:])


def test_the_first_bad_row_is_named_whatever_the_threads():
    processor, texts = big_case()
    column = pa.chunked_array([pa.array(texts), invalid_utf8_column(), pa.array(texts), invalid_utf8_column()])
    for threads in (1, 2, 4):
        with pytest.raises(ValueError, match=f"row {len(texts) + 2} is not valid UTF-8"):
            processor.extract_keywords_from_arrow(column, threads=threads)


def test_a_search_links_keywords_added_since_the_last_one():
    processor, texts = big_case()
    before = result_rows(processor.extract_keywords_from_arrow(pa.array(texts), threads=2))
    processor.add_keyword("york", "YORK!")
    after = result_rows(processor.extract_keywords_from_arrow(pa.array(texts), threads=2))
    assert after != before
    assert after == expected_rows(processor, "extract_keywords_from_arrow", texts)


def slow_column(rows):
    """A processor and a column that takes seconds to search."""
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(f"word{i} x" for i in range(20_000))
    text = " ".join(f"word{i} y" for i in range(2000))  # every word starts a walk that fails
    return processor, pa.array([text] * rows)


@pytest.mark.usefixtures("sigint_raises")
@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_stops_every_thread_of_a_column_search(threads):
    processor, column = slow_column(5000)  # about 100 MB
    timer = threading.Timer(0.2, _thread.interrupt_main)
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            processor.extract_keywords_from_arrow(column, threads=threads)
    finally:
        timer.join()
    assert time.monotonic() - started < 5  # generous: the whole search takes far longer
    assert result_rows(processor.extract_keywords_from_arrow(column.slice(0, 2))) == [[], []]


def test_adding_waits_for_a_column_search_in_another_thread():
    processor, column = slow_column(300)
    results = []
    started = threading.Event()

    def searching():
        started.set()
        results.append(result_rows(processor.extract_keywords_from_arrow(column, threads=2)))

    thread = threading.Thread(target=searching)
    thread.start()
    started.wait()
    time.sleep(0.05)
    processor.add_keyword("y", "Y")  # waits for the search rather than fail
    thread.join()
    assert results[0] == [[]] * len(column)
    assert result_rows(processor.extract_keywords_from_arrow(column.slice(0, 1)))[0][:2] == ["Y", "Y"]


def test_the_result_type_is_not_constructible_and_is_exported():
    assert libloom.ArrowResult.__module__ == "libloom"
    with pytest.raises(TypeError):
        libloom.ArrowResult()
