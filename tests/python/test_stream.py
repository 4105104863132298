"""Streams: processor.stream() fed a text in chunks gives, wherever the chunks
are cut, what extract_keywords_with_span gives for the whole text, holding
back only what a later chunk could still change; its errors, threads and
keywords added between feeds."""
import gc
import signal
import sys
import threading

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import libloom
from libloom import PyKeywordProcessor

# Pieces that meet the rules with look-ahead and look-back, and the
# characters of several bytes: combining marks, ZWJ emoji sequences,
# regional indicators, apostrophes and MidLetter, digits with ',' and '.',
# CR LF, white-space runs, a space before a combining mark.
PIECES = ["new", "York", "york", "NEW", "a", "7", "3.14", "1,000", "can't", "l'amour", "’",
          "'", ".", ",", ":", " ", "  ", "\t", "\r\n", "\n", "\u00a0", "\u3000", " \u0301",
          "e\u0301", "\u00e9", "Stra\u00dfe", "STRASSE", "\u05d0\"\u05d1", "\u30ab\u30ab",
          "\u4e2d", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F600\U0001F3FB",
          "\U0001F1E9\U0001F1EA", "\U0001F1EB", "\u200D", "\u00ad", "x\u0308\u0308"]

OPTIONS = [{}, {"case_sensitive": True}, {"break_at": libloom.APOSTROPHES},
           {"normalize": "NFC"}, {"white_space": "any"},
           {"case_sensitive": True, "normalize": "NFKC", "white_space": "any"}]


def byte_spans(text, spans):
    """Character spans of text as spans in bytes of its UTF-8."""
    offsets = [0]
    for character in text:
        offsets.append(offsets[-1] + len(character.encode()))
    return [(name, offsets[start], offsets[end]) for name, start, end in spans]


def streamed(processor, chunks, spans="chars"):
    stream = processor.stream(spans=spans)
    found = []
    for chunk in chunks:
        found += stream.feed(chunk)
    return found + stream.close()


def cut(sequence, cuts):
    cuts = sorted(set(cuts))
    return [sequence[a:b] for a, b in zip([0, *cuts], [*cuts, len(sequence)])]


@st.composite
def cases(draw):
    text = "".join(draw(st.lists(st.sampled_from(PIECES), min_size=1, max_size=24)))
    keywords = set()
    for _ in range(draw(st.integers(1, 6))):
        a, b = sorted(draw(st.tuples(st.integers(0, len(text)), st.integers(0, len(text)))))
        keywords.add(text[a:b])
    options = draw(st.sampled_from(OPTIONS))
    as_bytes = draw(st.booleans())
    sequence = text.encode() if as_bytes else text
    cuts = draw(st.lists(st.integers(0, len(sequence)), max_size=len(sequence) + 1))
    return text, sorted(keywords), options, as_bytes, cut(sequence, cuts)


@settings(max_examples=400, deadline=None)
@given(cases(), st.sampled_from(["chars", "bytes"]))
def test_any_cutting_gives_what_the_whole_text_gives(case, spans):
    text, keywords, options, _, chunks = case
    processor = PyKeywordProcessor(**options)
    for keyword in keywords:
        if keyword.strip(" .\t\r\n\u00a0\u3000"):
            processor.add_keyword(keyword, keyword.upper())
    expected = processor.extract_keywords_with_span(text)
    if spans == "bytes":
        expected = byte_spans(text, expected)
    assert streamed(processor, chunks, spans) == expected


# Cuttings of one text that each fall somewhere a boundary or an occurrence
# depends on what follows, in bytes of its UTF-8.
NASTY_TEXT = "new york’s \U0001F468\u200D\U0001F469 \U0001F1E9\U0001F1EA\U0001F1EB 3.14 can't e\u0301 \r\n  new\u00a0\u3000york"
NASTY_KEYWORDS = ["new york", "york’s", "\U0001F468\u200D\U0001F469", "\U0001F1E9\U0001F1EA",
                  "3.14", "can't", "e\u0301", "new york", "york"]
NASTY = NASTY_TEXT.encode()


def at_byte(needle, extra=0):
    return NASTY.index(needle.encode()) + extra


NASTY_CUTTINGS = {
    "every byte": list(range(len(NASTY) + 1)),
    "inside a keyword": [at_byte("new york", 5)],
    "between ZWJ and emoji": [at_byte("\u200D\U0001F469")],
    "inside the ZWJ's bytes": [at_byte("\u200D", 1)],
    "between regional indicators": [at_byte("\U0001F1EA")],
    "inside a regional indicator": [at_byte("\U0001F1EA", 2)],
    "before the apostrophe and after": [at_byte("’s"), at_byte("’s", 3)],
    "around the decimal point": [at_byte(".14"), at_byte("14")],
    "before a combining mark": [at_byte("\u0301")],
    "between CR and LF": [at_byte("\n")],
    "inside a white-space run": [at_byte("\u00a0"), at_byte("\u3000", 1)],
    "empty chunks": [0, 0, 5, 5, len(NASTY), len(NASTY)],
    "none": [],
}


@pytest.mark.parametrize("options", OPTIONS, ids=str)
@pytest.mark.parametrize("cuts", NASTY_CUTTINGS.values(), ids=NASTY_CUTTINGS.keys())
def test_nasty_cuttings(cuts, options):
    processor = PyKeywordProcessor(**options)
    processor.add_keywords_from_iter(NASTY_KEYWORDS)
    expected = processor.extract_keywords_with_span(NASTY_TEXT)
    # As bytes, and as strs cut at the character boundaries next to the cuts.
    chunks = cut(NASTY, cuts)
    assert streamed(processor, chunks) == expected
    assert streamed(processor, chunks, "bytes") == byte_spans(NASTY_TEXT, expected)
    characters = [len(NASTY[:c].decode(errors="ignore")) for c in cuts]
    assert streamed(processor, cut(NASTY_TEXT, characters)) == expected


def ordinary_text(words):
    vocabulary = ["the", "New", "York", "times", "reported", "that", "a", "new", "bridge", "in",
                  "York", "was", "opened", "today", "and", "cars", "crossed", "it."]
    return " ".join(vocabulary[i * 7 % len(vocabulary)] for i in range(words))


def test_holds_back_little_and_returns_as_it_goes():
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(["new york", "york", "bridge"])
    text = ordinary_text(20000)
    stream = processor.stream()
    chunks = cut(text, range(0, len(text), len(text) // 10000))
    found, largest_held, before_close = [], 0, 0
    for chunk in chunks:
        found += stream.feed(chunk)
        largest_held = max(largest_held, stream.held)
    before_close = len(found)
    found += stream.close()
    assert found == processor.extract_keywords_with_span(text)
    assert len(chunks) >= 10000
    assert largest_held < 64  # a word or two, whatever the chunks
    assert before_close >= len(found) - 3
    assert stream.held == 0


def test_held_text_without_a_settled_boundary_is_held_whole():
    processor = PyKeywordProcessor()
    processor.add_keyword("x")
    stream = processor.stream(spans="bytes")
    assert stream.feed("x") == [] and stream.held == 1
    # WB4 keeps the marks in x's segment, one character that counts: none
    # of it settles.
    assert stream.feed("\u0301" * 100) == [] and stream.held == 201
    assert stream.feed(" x") == [] and stream.held < 201
    assert stream.close() == [("x", 202, 203)]


def test_bytes_chunks_may_cut_characters():
    processor = PyKeywordProcessor()
    processor.add_keyword("café crème", "CC")
    text = "un café crème ".encode()
    for at in range(len(text) + 1):
        stream = processor.stream()
        found = stream.feed(text[:at])
        assert stream.held <= at
        assert found + stream.feed(bytearray(text[at:])) + stream.close() == [("CC", 3, 13)]


@pytest.mark.parametrize("chunks, offset", [
    ([b"ab\xff"], 2),
    ([b"abc", b"\x80"], 3),
    ([b"ab\xc3", b"x"], 2),               # a character cut, then not finished
    ([b"\xe2\x82", b"\xac\xe2", b"("], 3),
    ([b"\xed\xa0\x80"], 0),               # a surrogate
    ([b"\xc0\xaf"], 0),                   # overlong
    ([b"\xf4\x90\x80\x80"], 0),           # above U+10FFFF
])
def test_bytes_that_are_not_utf8_name_their_offset_in_the_stream(chunks, offset):
    stream = PyKeywordProcessor().stream()
    for chunk in chunks[:-1]:
        stream.feed(chunk)
    with pytest.raises(ValueError, match=f"the stream is not valid UTF-8: a malformed sequence at byte offset {offset}$"):
        stream.feed(chunks[-1])
    # The refused chunk left the stream as it was: it goes on.
    stream.feed(b"")


def test_a_stream_that_ends_inside_a_character():
    processor = PyKeywordProcessor()
    processor.add_keyword("é")
    stream = processor.stream()
    stream.feed(b"ab \xc3")
    with pytest.raises(ValueError, match=r"ends inside a UTF-8 sequence at byte offset 3$"):
        stream.close()
    assert stream.feed(b"\xa9") == [] and stream.close() == [("é", 3, 4)]


def test_errors():
    processor = PyKeywordProcessor()
    with pytest.raises(ValueError, match=r'^PyKeywordProcessor.stream\(\): spans must be "chars" '
                                         r'or "bytes", not "words"$'):
        processor.stream(spans="words")
    with pytest.raises(TypeError):
        processor.stream("chars")  # keyword-only
    with pytest.raises(TypeError, match="cannot create 'libloom.KeywordStream' instances"):
        libloom.KeywordStream()
    stream = processor.stream()
    with pytest.raises(TypeError, match="cannot pickle"):
        import pickle
        pickle.dumps(stream)
    assert repr(stream) == "<KeywordStream()>"
    with pytest.raises(TypeError, match=r"chunk must be a str or a bytes-like object, not 'int'"):
        stream.feed(1)
    stream.feed("text")
    with pytest.raises(TypeError, match=r"this stream takes str chunks \(as its first chunk "
                                        r"was\), not 'bytes'$"):
        stream.feed(b"bytes")
    byte_stream = processor.stream()
    byte_stream.feed(memoryview(b"bytes"))
    with pytest.raises(TypeError, match=r"this stream takes bytes-like chunks .*, not 'str'$"):
        byte_stream.feed("text")
    with pytest.raises(UnicodeEncodeError):
        stream.feed("\ud800")
    assert stream.close() == []
    for call in (lambda: stream.feed("more"), stream.close):
        with pytest.raises(ValueError, match=r"^KeywordStream\.\w+\(\): the stream is closed$"):
            call()


def test_keeps_no_view_of_a_chunk():
    processor = PyKeywordProcessor()
    processor.add_keyword("new york", "NY")
    stream = processor.stream()
    chunk = bytearray(b"new yo")
    view = memoryview(chunk)
    assert stream.feed(view) == []
    view.release()
    chunk[:] = b"XXXXXX"  # resizable again: nothing holds its buffer
    chunk.extend(b"more")
    assert stream.feed(b"rk") + stream.close() == [("NY", 0, 8)]


def test_keywords_added_and_removed_between_feeds():
    processor = PyKeywordProcessor()
    processor.add_keyword("york")
    stream = processor.stream()
    assert stream.feed("I love new yo") == [] and stream.held == 2  # "new " let go
    # Additions apply from the next feed on, to the text still held too, and
    # not to what was let go.
    processor.add_keyword("york city", "YC")
    processor.add_keyword("new york", "NY")
    found = stream.feed("rk ci") + stream.feed("ty and new york")
    assert found == [("york", 11, 15), ("YC", 11, 20)]
    processor.remove_keyword("york")
    assert stream.feed(" and york") + stream.close() == [("NY", 25, 33)]


def test_the_stream_keeps_its_processor_alive():
    processor = PyKeywordProcessor()
    processor.add_keyword("kept")
    stream = processor.stream()
    del processor
    gc.collect()
    assert stream.feed("kept ") + stream.close() == [("kept", 0, 4)]


def test_a_second_call_while_one_runs_raises_runtime_error():
    # Python code runs inside feed: from 3.12 on, the chunk's own __buffer__;
    # on 3.11, which has no Python-level buffers, a collection as feed makes
    # its result list (the gc callback; from 3.12 collections wait for the
    # interpreter's next check, outside the call). The hook knows it is
    # inside by the stream's borrow; the other thread then calls while this
    # one waits in the hook. Events order it all.
    processor = PyKeywordProcessor()
    processor.add_keyword("new york")
    stream = processor.stream()
    inside, tried = threading.Event(), threading.Event()
    outcomes = []

    def other_thread():
        inside.wait()
        for call in (lambda: stream.feed(b"x"), stream.close):
            try:
                call()
            except RuntimeError as error:
                outcomes.append(str(error))
        tried.set()

    def hook():
        if inside.is_set():
            return
        try:
            stream.held
        except RuntimeError:
            try:
                stream.feed(b"again")  # re-entry from the same thread
            except RuntimeError as error:
                outcomes.append(str(error))
            inside.set()
            tried.wait()

    class Chunk:
        def __buffer__(self, flags):
            hook()
            return memoryview(b"new york ")

    def callback(phase, info):
        if phase == "start":
            hook()

    thread = threading.Thread(target=other_thread)
    thread.start()
    threshold = gc.get_threshold()
    python_buffers = sys.version_info >= (3, 12)
    if not python_buffers:
        gc.callbacks.append(callback)
        gc.set_threshold(1)
    kept = []  # alive, so that the collector's count of new objects grows
    try:
        for _ in range(1000):
            kept.append(stream.feed(Chunk() if python_buffers else b"new york "))
            if inside.is_set():
                break
    finally:
        if not python_buffers:
            gc.set_threshold(*threshold)
            gc.callbacks.remove(callback)
        inside.set()
        thread.join()
    assert outcomes == ["Already borrowed"] * 3
    found = stream.close()  # the stream is whole
    assert found == [] or found[-1][0] == "new york"


def test_feeds_of_long_chunks_on_many_threads():
    # Long chunks are searched without the interpreter lock: streams of one
    # processor on several threads at once each give their own text's.
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(["new york", "bridge", "times"])
    text = ordinary_text(6000)
    expected = processor.extract_keywords_with_span(text)
    results = [None] * 4
    barrier = threading.Barrier(len(results))

    def run(index):
        barrier.wait()
        results[index] = streamed(processor, cut(text, range(0, len(text), 10000 + index)))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(results))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * len(results)


class Alarm(Exception):
    pass


def test_a_signal_handler_s_exception_ends_a_long_feed_which_changes_nothing():
    # A long chunk is searched as a long text is, its checkpoints running the
    # handlers (Ctrl-C's path); the feed that raises leaves the stream as it
    # was. The chunk takes far longer than the timer.
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(f"word{i} x" for i in range(2000))
    text = (" ".join(f"word{i} y" for i in range(100)) + " word7 x\n") * 5000
    stream = processor.stream()
    assert stream.feed("word7") == [] and stream.held == 5

    def raise_alarm(signum, frame):
        raise Alarm

    old = signal.signal(signal.SIGALRM, raise_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.01)
        with pytest.raises(Alarm):
            stream.feed(text)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert stream.held == 5
    assert stream.feed(" x") + stream.close() == [("word7 x", 0, 7)]
