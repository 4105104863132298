"""Threads sharing one processor: searches run without the interpreter lock
and at once, an adding call waits for the searches under way instead of
failing, and every result is the one a single thread would get. (Threads
that meet each other's borrows inside the caller's Python code, and exit
with threads inside a call, are in test_hostile_input.py.)"""
import _thread
import pickle
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from libloom import PyKeywordProcessor
from saved_files import aligned_read_only

WORDS = ["alpha", "beta gamma", "Köln", "straße", "😀", "new york", "delta"]


def processor_with_words(**options):
    processor = PyKeywordProcessor(**options)
    processor.add_keywords_with_clean_name_from_iter((word, word.upper()) for word in WORDS)
    return processor


def text_of(size, salt=""):
    """About `size` characters of words, every keyword among them."""
    piece = f"alpha {salt} beta gamma, KÖLN Strasse 😀 new  york New York delta word "
    return piece * (size // len(piece) + 1)


def run_threads(*targets):
    """Runs each target in a thread of its own, started together; re-raises
    the first exception of any."""
    errors = []
    start = threading.Barrier(len(targets))

    def guarded(target):
        try:
            start.wait()
            target()
        except BaseException as error:  # reported in the test's thread
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(target,)) for target in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


def test_a_long_search_lets_other_threads_run():
    """While a search runs, a thread that only runs Python code ticks along.
    Had the call kept the interpreter lock, that thread could run at its
    start and its end only (whichever holds the lock is asked to give it up
    after the switch interval), so ticks in the middle show it given up."""
    processor = processor_with_words()
    text = ("word " * 999 + "alpha ") * 6000  # 30 MB, few matches
    done = threading.Event()
    ticks = []

    def ticking():
        last = 0.0
        while not done.is_set():
            now = time.perf_counter()
            if now - last > 1e-4:
                ticks.append(now)
                last = now

    ticker = threading.Thread(target=ticking)
    ticker.start()
    try:
        while not ticks:  # the ticker is running
            time.sleep(0.001)
        middles = []
        for search in (processor.extract_keywords, processor.extract_keywords_with_span,
                       processor.replace_keywords,
                       lambda text: processor.extract_keywords_from_list([text[:6000]] * 5000)):
            started = time.perf_counter()
            search(text)
            ended = time.perf_counter()
            margin = max(0.02, 2 * sys.getswitchinterval())
            middles.append(sum(started + margin < tick < ended - margin for tick in ticks))
    finally:
        done.set()
        ticker.join()
    assert all(count > 10 for count in middles), middles


# The matching options too: the normalized key kinds keep per-thread
# scratch space and caches of recent hashes.
@pytest.mark.parametrize("options", [
    {}, {"break_at": "'\u2019", "normalize": "NFKC", "white_space": "any"}, {"normalize": "NFC"},
], ids=["default", "all options", "NFC"])
@pytest.mark.parametrize("made", ["built", "loads in place"])
def test_readers_and_a_writer_get_what_one_thread_would(options, made):
    """Readers search through every method, long texts and short, while a
    writer adds keywords that no text holds one call at a time: no call
    fails, and every result is the single-threaded one. A processor that
    loads() searches in a buffer it holds is searched alike."""
    processor = processor_with_words(**options)
    if made == "loads in place":
        processor = PyKeywordProcessor.loads(aligned_read_only(processor.dumps()))
    texts = [text_of(60_000, "x"), text_of(50, "y"), "nothing here", text_of(40_000, "é")]
    expected = {
        "extract_keywords": [processor.extract_keywords(t) for t in texts],
        "extract_keywords_with_span": [processor.extract_keywords_with_span(t) for t in texts],
        "replace_keywords": [processor.replace_keywords(t) for t in texts],
    }
    expected_lists = {
        "extract_keywords_from_list": processor.extract_keywords_from_list(texts * 5),
        "extract_keywords_with_span_from_list":
            processor.extract_keywords_with_span_from_list(texts * 5),
    }
    added = [f"absent{i}" for i in range(100)]
    stop = threading.Event()
    rounds = []

    def reader():
        count = 0
        while not stop.is_set() or count < 3:
            for method, results in expected.items():
                for text, result in zip(texts, results):
                    assert getattr(processor, method)(text) == result, method
            for method, result in expected_lists.items():
                assert getattr(processor, method)(texts * 5) == result, method
            assert len(processor) >= len(WORDS)
            count += 1
        rounds.append(count)

    def writer():
        try:
            for word in added:
                processor.add_keyword(word, "ABSENT")
            processor.add_keywords_from_iter(added[:10])
            processor.add_keywords_with_clean_name_from_iter([(w, "A") for w in added[10:20]])
        finally:
            stop.set()

    run_threads(reader, reader, reader, writer)
    assert len(rounds) == 3
    assert len(processor) == len(WORDS) + len(added) + 20
    assert processor.extract_keywords(" ".join(added)) == added[:10] + ["A"] * 10 + \
        ["ABSENT"] * (len(added) - 20)


def test_an_adding_call_waits_for_the_search_under_way():
    processor = processor_with_words()
    text = text_of(6_000_000)
    before = processor.extract_keywords_with_span(text)
    started = threading.Event()
    search = {}

    def searching():
        started.set()
        search["result"] = processor.extract_keywords_with_span(text)

    thread = threading.Thread(target=searching)
    thread.start()
    started.wait()
    time.sleep(0.05)  # well inside the search
    processor.add_keyword("word", "WORD")  # no RuntimeError: it waits
    thread.join()
    assert search["result"] == before  # the search saw the keywords it started with
    assert "WORD" in processor.extract_keywords(text[:80])


def test_a_stream_of_searches_does_not_starve_a_writer():
    """Two threads search back to back, their searches overlapping all the
    time; adding calls from a third get in between all the same."""
    processor = processor_with_words()
    text = text_of(1_000_000)
    written = threading.Event()
    starved = []

    def searcher():
        deadline = time.monotonic() + 30
        while not written.is_set():
            processor.extract_keywords(text)
            if time.monotonic() > deadline:
                starved.append(True)
                break

    def writer():
        time.sleep(0.05)
        for i in range(5):
            processor.add_keyword(f"absent{i}")
        written.set()

    run_threads(searcher, searcher, writer)
    assert not starved
    assert len(processor) == len(WORDS) + 5


@pytest.mark.usefixtures("sigint_raises")
def test_ctrl_c_ends_a_wait_for_the_searches_of_other_threads():
    """The main thread's adding call waits for another thread's long list
    call, which holds the processor throughout; Ctrl-C ends the wait with
    KeyboardInterrupt, adding nothing, while the list call carries on."""
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(f"word{i} x" for i in range(20_000))
    # Every word starts a walk that fails a segment later: a slow text.
    text = " ".join(f"word{i} y" for i in range(2000))
    texts = [text] * 5000  # 100 MB, a batch at a time
    started = threading.Event()
    results = []

    def searching():
        started.set()
        results.append(processor.extract_keywords_from_list(texts))

    thread = threading.Thread(target=searching)
    thread.start()
    started.wait()
    time.sleep(0.05)
    timer = threading.Timer(0.1, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            processor.add_keyword("never", "NEVER")
        waited_until_interrupted = not results
    finally:
        timer.join()
        thread.join()
    assert waited_until_interrupted  # the list call was still running
    assert len(processor) == 20_000
    assert results[0] == [[]] * len(texts)


def test_a_fork_amid_searches_leaves_the_child_a_working_processor():
    """A thread searches (without the lock) when another forks: the child has
    the processor but not the searching thread, and adds and searches all
    the same (it would wait for that search for ever)."""
    script = textwrap.dedent("""
        import os, signal, threading, time, warnings
        from libloom import PyKeywordProcessor
        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads
        processor = PyKeywordProcessor()
        processor.add_keywords_from_iter(f"word{i} x" for i in range(20000))
        text = " ".join(f"word{i} y" for i in range(2000))
        searching = threading.Event()
        def search():
            while True:
                searching.set()
                processor.extract_keywords_from_list([text] * 5000)
        threading.Thread(target=search, daemon=True).start()
        searching.wait()
        time.sleep(0.1)
        child = os.fork()
        if child == 0:
            signal.alarm(20)
            processor.add_keyword("word1 y", "Y")
            print(processor.extract_keywords("word1 y word2 x"), len(processor), flush=True)
            os._exit(0)
        print(os.waitpid(child, 0)[1])
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=120)
    assert result.stdout.split("\n")[:2] == ["['Y', 'word2 x'] 20001", "0"], result.stderr


def test_removals_while_other_threads_read_what_some_state_gives():
    """One thread removes keywords one call at a time (and the last ones in
    bulk) while others search a str, a list and an Arrow column, look up,
    ask `in`, len() and keywords(), and pickle: every answer is one that
    some state of the processor gives (base keywords stay, each removable
    one is there or not), and a keyword once seen gone never comes back.
    The writer runs its calls whatever the readers do, and the readers stop
    once it is done, each after a few rounds at least."""
    pyarrow = pytest.importorskip("pyarrow")
    base = [(f"w{i}", f"C{i}") for i in range(300)]
    removable = [(f"r{i}", f"R{i}") for i in range(120)]
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter(base + removable + [("R5", "again")])
    long_text = text_of(20_000) + " ".join(f"w{i} r{i}" for i in range(120))  # unlocked searches
    column = pyarrow.array([f"w{i} r{i}" for i in range(120)] * 20)
    every_name = {name for _, name in base + removable} | {"again"}
    stop = threading.Event()
    round_done = threading.Semaphore(0)
    rounds = []

    def check_names(names, i, gone):
        """The names of the text f"w{i} r{i}": R{i} there, or gone for good."""
        assert names[0] == f"C{i}" and len(names) <= 2, names
        present = names[1:] == ["again" if i == 5 else f"R{i}"]
        assert present or names[1:] == [], names
        if present:
            assert i not in gone, i
        else:
            gone.add(i)

    def reader(seed):
        gone = set()
        count = 0
        while not stop.is_set() or count < 3:
            i = (seed * 37 + count * 11) % 120
            check_names(processor.extract_keywords(f"w{i} r{i}"), i, gone)
            assert processor.get(f"w{i}") == f"C{i}" and f"W{i}" in processor
            assert processor.get(f"r{i}") in ((None, "again") if i == 5 else (None, f"R{i}"))
            assert 300 <= len(processor) <= 421
            held = processor.keywords()
            assert held[:300] == base and 300 <= len(held) <= 420
            copied = pickle.loads(pickle.dumps(processor))
            assert 300 <= len(copied) <= 421 and copied.keywords()[:300] == base
            spans = processor.extract_keywords_with_span(long_text)
            assert {name for name, _, _ in spans} <= every_name
            lists = processor.extract_keywords_from_list([f"w{j} r{j}" for j in range(i, 120)])
            for j, names in zip(range(i, 120), lists):
                check_names(names, j, gone)
            rows = processor.extract_keywords_from_arrow(column, threads=2)
            for j, names in enumerate(pyarrow.chunked_array(rows).to_pylist()[:120]):
                check_names(names, j, gone)
            count += 1
            round_done.release()
        rounds.append(count)

    def writer():
        try:
            for index, (word, _) in enumerate(removable[:100]):
                if index % 10 == 0:
                    round_done.acquire()  # a reader's round between, wherever it is
                assert processor.remove_keyword(word)
            # A list: an iterator's Python code under the call would meet
            # the readers' calls (RuntimeError, as for additions).
            assert processor.remove_keywords_from_iter([w for w, _ in removable[100:]]) == 20
        finally:
            stop.set()

    run_threads(*(lambda seed=seed: reader(seed) for seed in range(3)), writer)
    assert len(rounds) == 3
    assert len(processor) == 300 and processor.keywords() == base
    assert processor.extract_keywords("w1 r1 R5") == ["C1"]
