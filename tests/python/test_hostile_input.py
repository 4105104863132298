"""Hostile callers: an interrupt in the middle of a call, threads sharing one
processor, a processor still alive when the interpreter exits. (Iterables
that raise or hand out wrong types, and calls that re-enter the processor,
are in test_adding.py and test_searching.py.)"""
import _thread
import subprocess
import sys
import textwrap
import threading

import pytest

from libloom import PyKeywordProcessor

BORROW_ERRORS = {"Already borrowed", "Already mutably borrowed"}


def dawdling(items):
    """Yields the items slowly, so that threads switch inside the call."""
    for item in items:
        for _ in range(200):
            pass
        yield item


def interrupted_after(items):
    """Yields the items, then takes a real interrupt (SIGINT's path: the
    signal is flagged and raised at the interpreter's next check)."""
    yield from items
    _thread.interrupt_main()
    for _ in range(10_000_000):  # the interrupt lands in here
        pass
    raise AssertionError("no KeyboardInterrupt")


@pytest.mark.parametrize("method, items", [
    ("add_keywords_from_iter", ["alpha", "beta gamma"]),
    ("add_keywords_with_clean_name_from_iter", [("alpha", "A"), ("beta gamma", "BG")]),
])
def test_an_interrupted_bulk_addition_keeps_what_it_read(method, items):
    processor = PyKeywordProcessor()
    with pytest.raises(KeyboardInterrupt):
        getattr(processor, method)(interrupted_after(items))
    assert len(processor) == 2
    assert len(processor.extract_keywords("alpha beta gamma")) == 2
    processor.add_keyword("delta")  # the borrow was released
    assert len(processor.extract_keywords("alpha beta gamma delta")) == 3


@pytest.mark.parametrize("method", ["extract_keywords_from_list",
                                    "extract_keywords_with_span_from_list"])
def test_an_interrupted_list_call_leaves_the_processor_working(method):
    processor = PyKeywordProcessor()
    processor.add_keyword("alpha")
    with pytest.raises(KeyboardInterrupt):
        getattr(processor, method)(interrupted_after(["alpha", "beta"]))
    processor.add_keyword("beta")
    assert processor.extract_keywords("alpha beta") == ["alpha", "beta"]


def test_threads_sharing_one_processor_get_results_or_the_borrow_error():
    """Writers add through generators and readers search through generators:
    Python code runs inside each call, so threads switch in the middle of
    calls and meet each other's borrows. Every call must either work or be
    refused whole with the documented RuntimeError; the processor must hold
    exactly the additions that worked."""
    processor = PyKeywordProcessor()
    processor.add_keyword("seed")
    offered, accepted, refused, errors = [], [], [], []

    def writer(number):
        for round_ in range(150):
            words = [f"w{number}x{round_}x{i}" for i in range(3)]
            offered.extend(words)
            try:
                if round_ % 2:
                    assert processor.add_keywords_from_iter(dawdling(words)) == 3
                else:
                    processor.add_keyword(words[0])
                    words = words[:1]
            except RuntimeError as error:
                refused.append(str(error))
                continue
            accepted.extend(words)

    def reader():
        for _ in range(150):
            try:
                found = processor.extract_keywords_from_list(dawdling(["seed", "x seed"]))
                assert found == [["seed"], ["seed"]]
                assert processor.extract_keywords_with_span("a seed") == [("seed", 2, 6)]
                assert processor.replace_keywords("seed!") == "seed!"
                assert len(processor) >= 1
            except RuntimeError as error:
                refused.append(str(error))

    start = threading.Barrier(6)

    def guarded(target, *args):
        try:
            start.wait()
            target(*args)
        except BaseException as error:  # reported below, in the test's thread
            errors.append(error)

    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=guarded, args=(writer, n)) for n in range(3)]
        threads += [threading.Thread(target=guarded, args=(reader,)) for _ in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(old_interval)
    assert errors == []
    assert set(refused) <= BORROW_ERRORS
    assert len(processor) == 1 + len(accepted)
    assert sorted(processor.extract_keywords(" ".join(offered))) == sorted(accepted)


def test_a_processor_alive_at_interpreter_exit():
    """Processors held by a module global, by an exit handler that still uses
    one, and by a daemon thread busy with one while the interpreter shuts
    down: the process ends normally."""
    script = textwrap.dedent("""
        import atexit, threading
        from libloom import PyKeywordProcessor
        kept = PyKeywordProcessor()
        kept.add_keywords_from_iter(f"word{i}" for i in range(1000))
        late = PyKeywordProcessor(True)
        late.add_keyword("bye", "BYE")
        atexit.register(lambda: print(late.replace_keywords("bye now")))
        busy = PyKeywordProcessor()
        busy.add_keyword("spin")
        started = threading.Event()
        def spin():
            started.set()
            while True:
                busy.extract_keywords_with_span("spin " * 100)
                busy.add_keyword("spin")
        threading.Thread(target=spin, daemon=True).start()
        started.wait()
        print(len(kept))
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["1000", "BYE", "now"]


def test_daemon_threads_ended_at_exit_inside_a_call():
    """At exit CPython ends each daemon thread that waits for the interpreter
    lock by unwinding its stack; a thread inside a member, running the
    caller's generator, must let that pass rather than abort the process."""
    script = textwrap.dedent("""
        import threading
        from libloom import PyKeywordProcessor
        started = threading.Barrier(5)
        def busy(k):
            processor = PyKeywordProcessor()
            started.wait()
            while True:
                if k % 2:
                    processor.add_keywords_from_iter(f"x{i}" for i in range(1000))
                else:
                    processor.extract_keywords_with_span_from_list(
                        f"x{i} y" for i in range(1000))
        for k in range(4):
            threading.Thread(target=busy, args=(k,), daemon=True).start()
        started.wait()
        print("bye")
    """)
    # Where each thread is when the interpreter ends it is luck: try often.
    for _ in range(10):
        result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                timeout=120)
        assert (result.returncode, result.stdout, result.stderr) == (0, "bye\n", "")
