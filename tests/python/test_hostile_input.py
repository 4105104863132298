"""Hostile callers: an interrupt in the middle of a call, a signal handler
that raises, threads that meet inside the caller's Python code, a processor
still alive (and busy) when the interpreter exits. (Iterables that raise or
hand out wrong types, and calls that re-enter the processor, are in
test_adding.py and test_searching.py; threads that search at once in
test_threads.py.)"""
import _thread
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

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


@pytest.mark.usefixtures("sigint_raises")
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


@pytest.mark.usefixtures("sigint_raises")
@pytest.mark.parametrize("method", ["extract_keywords_from_list",
                                    "extract_keywords_with_span_from_list",
                                    "replace_keywords_from_list"])
def test_an_interrupted_list_call_leaves_the_processor_working(method):
    processor = PyKeywordProcessor()
    processor.add_keyword("alpha")
    with pytest.raises(KeyboardInterrupt):
        getattr(processor, method)(interrupted_after(["alpha", "beta"]))
    processor.add_keyword("beta")
    assert processor.extract_keywords("alpha beta") == ["alpha", "beta"]


# A child process that grows one call until it takes a second or more, says
# "ready", makes the call again and reports how it ended; the test sends it
# SIGINT meanwhile, a real signal from another process.
INTERRUPTED_CHILD = textwrap.dedent("""
    import signal, sys, time
    from libloom import PyKeywordProcessor
    signal.signal(signal.SIGINT, signal.default_int_handler)  # even if started ignored
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(f"word{i} x" for i in range(20000))
    processor.add_keyword("alpha")
    # Every word starts a walk that fails a segment later: a slow text.
    piece = " ".join(f"word{i} y" for i in range(200)) + " alpha\\n"
    method = getattr(processor, sys.argv[1])
    size, whole = 64, 0
    while whole < 1:
        size = int(size * min(64, 1.2 / max(whole, 1e-3)))
        text = piece * size
        argument = ([text[:2000]] * (len(text) // 2000) if sys.argv[1].endswith("_list")
                    else text.encode() if sys.argv[1].endswith("_from_bytes") else text)
        started = time.perf_counter()
        method(argument)
        whole = time.perf_counter() - started
    print("ready", flush=True)
    started = time.perf_counter()
    try:
        method(argument)
        print("finished", whole, time.perf_counter() - started)
    except KeyboardInterrupt:
        print("interrupted", whole, time.perf_counter() - started)
    processor.add_keyword("beta")
    print(len(processor), processor.extract_keywords("alpha word3 x beta"), flush=True)
""")


@pytest.mark.parametrize("method", ["extract_keywords_with_span", "replace_keywords",
                                    "extract_keywords_with_span_from_list",
                                    "replace_keywords_from_list",
                                    "extract_keywords_with_span_from_bytes"])
def test_ctrl_c_from_another_process_stops_a_long_call(method):
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CHILD, method],
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(0.2)
        os.kill(child.pid, signal.SIGINT)
        ended, whole, took = child.stdout.readline().split()
        after = child.stdout.readline()
    finally:
        child.kill()
        child.wait()
    # Not run to its end and interrupted then: cut short.
    assert ended == "interrupted"
    assert float(took) < float(whole) / 2, (took, whole)
    assert after == "20002 ['alpha', 'word3 x', 'beta']\n"


class Alarm(Exception):
    pass


@pytest.fixture
def alarm_raises():
    def raise_alarm(signum, frame):
        raise Alarm
    old = signal.signal(signal.SIGALRM, raise_alarm)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, old)


@pytest.mark.usefixtures("alarm_raises")
@pytest.mark.parametrize("method", ["extract_keywords", "extract_keywords_with_span",
                                    "replace_keywords", "extract_keywords_from_list",
                                    "extract_keywords_with_span_from_list",
                                    "replace_keywords_from_list",
                                    "replace_keywords_from_bytes"])
def test_an_exception_of_a_signal_handler_ends_a_long_call(method):
    """The handler's exception is the call's, and the processor is as it was."""
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(f"word{i} x" for i in range(2000))
    text = (" ".join(f"word{i} y" for i in range(100)) + " word7 x\n") * 20000
    argument = ([text[:2000]] * (len(text) // 2000) if method.endswith("_list")
                else text.encode() if method.endswith("_from_bytes") else text)
    signal.setitimer(signal.ITIMER_REAL, 0.01)
    with pytest.raises(Alarm):
        getattr(processor, method)(argument)
    assert len(processor) == 2000
    assert processor.extract_keywords_with_span(text[-20:]) == [("word7 x", 12, 19)]
    processor.add_keyword("word7 y", "Y")
    assert processor.extract_keywords("word7 y") == ["Y"]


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
    one, and by daemon threads busy with them while the interpreter shuts
    down, one of them searching without the interpreter lock while an exit
    handler adds to its processor: the process ends normally."""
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
        big = PyKeywordProcessor()
        big.add_keyword("spin")
        text = "spin word " * 100_000
        searching = threading.Event()
        def search():
            while True:
                searching.set()
                big.extract_keywords(text)
        threading.Thread(target=search, daemon=True).start()
        searching.wait()
        atexit.register(lambda: print(big.add_keyword("late"), len(big)))
        import mmap
        pages = mmap.mmap(-1, len(kept.dumps()))
        pages[:] = kept.dumps()
        held = PyKeywordProcessor.loads(memoryview(pages).toreadonly())  # holds the view
        print(len(kept))
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["1000", "None", "2", "BYE", "now"]


def test_daemon_threads_ended_at_exit_inside_a_call():
    """At exit CPython ends each daemon thread that waits for the interpreter
    lock by unwinding its stack; a thread inside a member, running the
    caller's generator or searching without the lock (it is ended when it
    takes the lock back), or checking a buffer that loads() holds (released
    by no thread then), must let that pass rather than abort the process."""
    script = textwrap.dedent("""
        import mmap, threading
        from libloom import PyKeywordProcessor
        started = threading.Barrier(9)
        saved = PyKeywordProcessor()
        saved.add_keywords_from_iter(f"x{i} y" for i in range(50_000))
        pages = mmap.mmap(-1, len(saved.dumps()))
        pages[:] = saved.dumps()
        def busy(k):
            processor = PyKeywordProcessor()
            processor.add_keyword("x1")
            started.wait()
            while True:
                if k >= 6:
                    PyKeywordProcessor.loads(memoryview(pages).toreadonly())
                elif k % 3 == 0:
                    processor.add_keywords_from_iter(f"x{i}" for i in range(1000))
                elif k % 3 == 1:
                    processor.extract_keywords_with_span_from_list(
                        f"x{i} y" for i in range(1000))
                else:
                    processor.extract_keywords_with_span("x1 y " * 100_000)
        for k in range(8):
            threading.Thread(target=busy, args=(k,), daemon=True).start()
        started.wait()
        print("bye")
    """)
    # Where each thread is when the interpreter ends it is luck: try often.
    for _ in range(10):
        result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                timeout=120)
        assert (result.returncode, result.stdout, result.stderr) == (0, "bye\n", "")
