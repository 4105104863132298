"""A relink (the first search after additions links the automaton anew,
without the interpreter lock) meets the other calls: look-ups and searches
of other threads wait for it and never see half of it, a fork in any state
leaves the child a working processor, and Ctrl-C stops a relink, a wait for
another thread's relink, and the building of a large result at once."""
import _thread
import os
import pickle
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

from libloom import PyKeywordProcessor

BASE = 100_000
DEEP = "q " * 40  # over 64 segments: added after a link, it makes the next search relink


def base_processor():
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter((f"w{i}", f"C{i}") for i in range(BASE))
    processor.extract_keywords("w1")  # linked
    return processor


def test_look_ups_during_another_threads_relink_see_every_keyword():
    processor = base_processor()
    for round_ in range(10):
        processor.add_keyword(f"{DEEP}{round_}")
        thread = threading.Thread(target=processor.extract_keywords, args=("w5",))
        thread.start()
        while thread.is_alive():
            for i in range(0, BASE, 97):
                assert processor.get(f"w{i}") == f"C{i}"
                assert f"W{i}" in processor
        thread.join()
        assert processor.get(f"{DEEP}{round_}") == f"{DEEP}{round_}"


def test_readers_of_every_kind_against_a_writer_that_forces_relinks():
    """Searches, look-ups, `in` and len() in three threads while a fourth
    adds keywords that force relinks: every result is one that some state
    of the processor gives (the base keywords never change, and each added
    one is either absent or found with its own clean name)."""
    processor = base_processor()
    stop = threading.Event()
    added = []
    errors = []

    def writer():
        for round_ in range(40):
            processor.add_keyword(f"{DEEP}{round_}", f"D{round_}")
            added.append(round_)
            processor.add_keyword(f"x{round_}", f"X{round_}")  # waits in the recent trie
            time.sleep(0.002)
        stop.set()

    def reader(seed):
        count = 0
        while not stop.is_set():
            i = (seed * 7919 + count * 104729) % BASE
            count += 1
            round_ = count % 40
            assert processor.extract_keywords(f"w{i} and x{round_}") in (
                [f"C{i}"], [f"C{i}", f"X{round_}"])
            assert processor.get(f"w{i}") == f"C{i}"
            assert processor.get(f"{DEEP}{round_}") in (None, f"D{round_}")
            assert (f"w{i}" in processor) and (f"w{BASE + i}" not in processor)
            assert BASE <= len(processor) <= BASE + 80
            spans = processor.extract_keywords_with_span(f"{DEEP}{round_} w{i}")
            assert spans[-1] == (f"C{i}", len(DEEP) + len(str(round_)) + 1,
                                 len(DEEP) + len(str(round_)) + 2 + len(str(i)))

    def guarded(target, *args):
        try:
            target(*args)
        except BaseException as error:
            errors.append(error)
            stop.set()

    threads = [threading.Thread(target=guarded, args=(writer,))]
    threads += [threading.Thread(target=guarded, args=(reader, seed)) for seed in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    assert len(processor) == BASE + 80
    assert processor.extract_keywords(f"{DEEP}39 x39") == ["D39", "X39"]


# --- forks -----------------------------------------------------------------

# A child script: builds a processor, brings it into one state (a relink
# under way in another thread, a writer waiting, ...), forks, and has the
# child of the fork add and search. Prints what the child printed and how it
# ended.
FORK_SCRIPT = textwrap.dedent("""
    import os, signal, sys, threading, time, warnings
    from libloom import PyKeywordProcessor
    warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads
    state = sys.argv[1]
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter((f"k{i} x{i % 7}", f"K{i}") for i in range(300_000))
    processor.extract_keywords("k1 x1")

    def in_child():
        signal.alarm(60)
        processor.add_keyword("k1 y", "Y")
        print(processor.extract_keywords("k1 y k7 x0 n150000"), processor.get("K8 X1"), len(processor),
              flush=True)
        os._exit(0)

    def fork_now():
        child = os.fork()
        if child == 0:
            in_child()
        return os.waitpid(child, 0)[1]

    if state == "relink":
        processor.add_keyword("q " * 40)
        started = threading.Event()
        def relink():
            started.set()
            processor.extract_keywords("k5 x5")
        thread = threading.Thread(target=relink)
        thread.start()
        started.wait()
        time.sleep(0.01)  # a relink of 300k keywords takes a good part of a second
        print(fork_now())
        thread.join()
    elif state == "writer waits":
        text = " ".join(f"k{i} y" for i in range(2000))
        searching = threading.Event()
        def search():
            searching.set()
            processor.extract_keywords_from_list([text] * 3000)
        threading.Thread(target=search, daemon=True).start()
        searching.wait()
        def write():
            processor.add_keyword("never", "NEVER")
        threading.Thread(target=write, daemon=True).start()
        time.sleep(0.05)
        print(fork_now())
    elif state == "fold":
        # The generator forks inside the adding call, about where the
        # recent trie is folded into the main one; parent and child both
        # finish the call.
        child = None
        def words():
            global child
            for i in range(200_000):
                yield f"n{i}"
                if i == 100_000:
                    child = os.fork()
        processor.add_keywords_from_iter(words())
        if child == 0:
            in_child()
        print(os.waitpid(child, 0)[1])
""")


@pytest.mark.parametrize("state, child_saw", [
    ("relink", "['Y', 'K7'] K8 300002"),
    ("writer waits", "['Y', 'K7'] K8 300001"),
    ("fold", "['Y', 'K7', 'n150000'] K8 500001"),
])
def test_a_fork_in_any_state_leaves_the_child_a_working_processor(state, child_saw):
    result = subprocess.run([sys.executable, "-c", FORK_SCRIPT, state], capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [child_saw, "0"], result.stderr


# A child script: a signal handler forks while the main thread searches a
# column on four threads, at a checkpoint of its own range. The child of the
# fork has the main thread alone: its search must end, with the result the
# parent gets (or an exception), never wait for the workers it lacks. Long
# rows with one match each keep every range's results in malloc's blocks,
# which ThreadSanitizer follows (it misreads memory that mremap moved).
FORK_IN_HANDLER_SCRIPT = textwrap.dedent("""
    import os, signal, time, warnings
    import pyarrow as pa
    from libloom import PyKeywordProcessor
    warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter((f"k{i}", f"K{i}") for i in range(1000))
    column = pa.array(["z " * 8000 + f"k{row % 1000}" for row in range(12_000)])
    expected = pa.chunked_array(processor.extract_keywords_from_arrow(column, threads=1))
    started = time.perf_counter()
    processor.extract_keywords_from_arrow(column, threads=4)
    whole = time.perf_counter() - started
    child = None
    def fork(signum, frame):
        global child
        child = os.fork()
    signal.signal(signal.SIGALRM, fork)
    signal.setitimer(signal.ITIMER_REAL, whole / 4)
    try:
        found = pa.chunked_array(processor.extract_keywords_from_arrow(column, threads=4))
        outcome = "same" if found.equals(expected) else "different"
    except Exception as error:
        outcome = type(error).__name__
    if child == 0:
        print("child", outcome, flush=True)
        os._exit(0)
    deadline = time.monotonic() + 60
    while child is not None and os.waitpid(child, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(child, signal.SIGKILL)
            print("child hung", flush=True)
            break
        time.sleep(0.01)
    print("parent", outcome, child is not None, flush=True)
""")


def test_a_child_forked_by_a_signal_handler_ends_its_column_search():
    pytest.importorskip("pyarrow")
    result = subprocess.run([sys.executable, "-c", FORK_IN_HANDLER_SCRIPT], capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["child same", "parent same True"], result.stderr


def test_every_lock_the_module_owns_is_renewed_in_a_fork_child():
    """A lock that the fork handlers do not know of would hang the child of
    a fork made while another thread holds it. Every lock object declared
    in the sources must be one the handlers take care of, or belong to one
    call's own stack (a column search's workers), which a child of a fork
    never takes (made by another thread, it never resumes the call; made by
    a signal handler of the calling thread, it leaves the workers alone)."""
    root = Path(__file__).resolve().parents[2]
    declared = re.compile(r"\bstd::(mutex|timed_mutex|recursive_mutex|shared_mutex|condition_variable"
                          r"(?:_any)?)\s+(\w+)\s*[;{]|\bpthread_(mutex|cond|rwlock)_t\s+(\w+)")
    renewed = {("src/lib/binding/borrow.cc", "all_states_mutex"), ("src/lib/binding/borrow.h", "mutex_"),
               ("src/lib/binding/borrow.h", "changed_"), ("src/engine/link_lock.cc", "publish_mutex")}
    one_call = {("src/lib/column_search.cc", "mutex_"), ("src/lib/column_search.cc", "done_")}
    found = set()
    for path in (root / "src").rglob("*"):
        if path.suffix in (".h", ".cc"):
            for match in declared.finditer(path.read_text()):
                found.add((path.relative_to(root).as_posix(), match.group(2) or match.group(4)))
    assert found == renewed | one_call, "a lock the fork handlers (src/lib/fork_handlers.h) do not renew"


# --- Ctrl-C ----------------------------------------------------------------

# A child script: sets up one situation, says "ready" and how long to wait
# before the signal, and makes the call; the test sends SIGINT from this
# process. The child reports when KeyboardInterrupt reached it (the same
# clock across processes) and the processor's state after.
INTERRUPT_SCRIPT = textwrap.dedent("""
    import signal, sys, threading, time
    from libloom import PyKeywordProcessor
    signal.signal(signal.SIGINT, signal.default_int_handler)  # even if started ignored
    situation = sys.argv[1]
    processor = PyKeywordProcessor()
    if situation.endswith("result building"):
        processor.add_keyword("a", "A")
        size, whole, least = 100_000, 0, 2 if situation == "late in result building" else 1
        while whole < least:
            size = int(size * min(16, 1.3 * least / max(whole, 1e-3)))
            text = "a " * size
            started = time.perf_counter()
            processor.extract_keywords_with_span(text)
            whole = time.perf_counter() - started
        call = lambda: processor.extract_keywords_with_span(text)
        if situation == "late in result building":
            # Timed again: a call over memory already used once may be faster,
            # and a signal late in the first would come after the end of it.
            started = time.perf_counter()
            call()
            whole = min(whole, time.perf_counter() - started)
        # The tuples take most of the call; late, millions are made. Not so
        # late that a busy machine's slower call would end before the signal.
        delay = whole * (3 / 5 if situation == "late in result building" else 1 / 4)
    else:
        processor.add_keywords_from_iter(f"k{i} x{i % 7}" for i in range(1_000_000))
        call = lambda: processor.extract_keywords("k7 x0")
        delay, whole = 0.05, 1
        if situation != "relink":
            thread = threading.Thread(target=processor.extract_keywords, args=("k5 x5",))
            thread.start()
            time.sleep(0.02)
            if situation == "get waits for a relink":
                call = lambda: processor.get("k7 x0")
    print("ready", delay, whole, flush=True)
    try:
        # Kept: a signal that comes just after the call returns must not
        # wait for the whole result to be freed, which is no fault of the call.
        result = call()
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.perf_counter(), flush=True)
    if situation != "relink" and not situation.endswith("result building"):
        thread.join()
    print(len(processor), processor.extract_keywords("k7 x0 a"), processor.get("k3 x3"), flush=True)
""")


@pytest.mark.parametrize("situation, after", [
    ("relink", "1000000 ['k7 x0'] k3 x3"),
    ("search waits for a relink", "1000000 ['k7 x0'] k3 x3"),
    ("get waits for a relink", "1000000 ['k7 x0'] k3 x3"),
    ("result building", "1 ['A'] None"),
    ("late in result building", "1 ['A'] None"),
])
def test_ctrl_c_from_another_process_acts_at_once(situation, after):
    # A busy machine may let the call end before the signal is sent, or keep
    # the child off the CPU for a while: the best of three tries counts. A
    # call that frees its result before it lets the interrupt through fails
    # every try.
    tries = []
    for _ in range(3):
        ended, latency, whole, state = interrupt_a_call(situation)
        tries.append((ended, latency))
        # The goal is 0.1 s; the bound leaves room for a loaded machine and
        # the sanitizers, and is still far below the seconds a call took to
        # stop. An interrupted result is freed after the call returns, on a
        # thread of its own: late in the making of one, millions of tuples
        # take about a sixth of the call to free, over a quarter of a second
        # if the call waited for it.
        bound = 0.25 if situation == "late in result building" else 0.4 * whole
        if ended == "interrupted" and latency < bound:
            break
    else:
        pytest.fail(f"no try interrupted in time (bound {bound:.3f} s): {tries}")
    assert state == after + "\n"


def interrupt_a_call(situation):
    """Sends SIGINT into the child's call; gives how it ended, the latency, the
    call's length alone and the processor's state after."""
    child = subprocess.Popen([sys.executable, "-c", INTERRUPT_SCRIPT, situation],
                             stdout=subprocess.PIPE, text=True)
    try:
        ready, delay, whole = child.stdout.readline().split()
        assert ready == "ready"
        time.sleep(float(delay))
        sent = time.perf_counter()
        os.kill(child.pid, signal.SIGINT)
        ended = child.stdout.readline().split()
        state = child.stdout.readline()
    finally:
        child.kill()
        child.wait()
    latency = float(ended[1]) - sent if ended[0] == "interrupted" else None
    return ended[0], latency, float(whole), state


def test_a_signal_handler_that_looks_up_during_the_relink_it_interrupts():
    """The main thread's relink runs signal handlers; one that uses the same
    processor meets an automaton half linked: a RuntimeError, as any other
    borrow conflict, never a wait for itself. The relink then carries on."""
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(f"k{i} x{i % 7}" for i in range(1_000_000))
    seen = []

    def look_up(signum, frame):
        for call in (lambda: processor.get("k1 x1"), lambda: processor.extract_keywords("k1 x1")):
            try:
                call()
            except RuntimeError as error:
                seen.append(str(error))
        signal.setitimer(signal.ITIMER_REAL, 0)

    old = signal.signal(signal.SIGALRM, look_up)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
        assert processor.extract_keywords("k3 x3 k4 x4") == ["k3 x3", "k4 x4"]
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert seen[:2] == ["Already mutably borrowed"] * 2
    assert processor.get("k1 x1") == "k1 x1"


PICKLE_DURING_LINK_SCRIPT = textwrap.dedent("""
    import pickle, threading, time
    from libloom import PyKeywordProcessor
    p = PyKeywordProcessor()
    p.add_keywords_from_iter(f"word{i} term{i % 977} x{i}" for i in range(200_000))
    go = threading.Event()
    def pickler():
        go.wait(); time.sleep(0.005); pickle.dumps(p)
    t = threading.Thread(target=pickler, daemon=True); t.start(); go.set()
    p.extract_keywords("word1 term1 x1"); t.join(30)
    print("hung" if t.is_alive() else "done", flush=True)
""")


def test_pickling_while_the_first_search_links_waits_without_the_lock():
    """Another thread pickles while the main thread's first search links (a
    processor pickled in its saved form, which needs the automaton linked):
    the pickling thread waits for that link without the interpreter lock,
    which the linking thread takes back now and then for signal handlers."""
    result = subprocess.run([sys.executable, "-c", PICKLE_DURING_LINK_SCRIPT],
                            capture_output=True, text=True, timeout=120)
    assert result.stdout == "done\n", result.stderr


def unlinked_processor(keywords=400_000):
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(f"word{i} term{i % 977} x{i}" for i in range(keywords))
    return processor


@pytest.mark.parametrize("call", ["save", "pickle"])
def test_save_and_pickling_link_without_the_lock(call, tmp_path):
    """While save or pickling links a large unlinked processor, a thread
    that only runs Python code ticks along (the link is most of the call)."""
    processor = unlinked_processor()
    run = {"save": lambda: processor.save(tmp_path / "saved"),
           "pickle": lambda: pickle.dumps(processor)}[call]
    done = threading.Event()
    ticks = []

    def ticking():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(1e-4)

    ticker = threading.Thread(target=ticking)
    ticker.start()
    try:
        while not ticks:
            time.sleep(0.001)
        started = time.perf_counter()
        run()
        ended = time.perf_counter()
    finally:
        done.set()
        ticker.join()
    margin = max(0.02, 2 * sys.getswitchinterval())
    assert sum(started + margin < tick < ended - margin for tick in ticks) > 10
    if call == "save":
        copy = PyKeywordProcessor.load(tmp_path / "saved")
    else:
        copy = pickle.loads(pickle.dumps(processor))
    assert len(copy) == len(processor)
    assert copy.get("word7 term7 x7") == "word7 term7 x7"


@pytest.mark.usefixtures("sigint_raises")
def test_ctrl_c_stops_save_while_it_links(tmp_path):
    """Ctrl-C during the link of save ends the call before it writes; the
    processor saves whole afterwards."""
    processor = unlinked_processor()
    timer = threading.Timer(0.02, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            processor.save(tmp_path / "saved")
            time.sleep(5)  # had the call ignored the signal, it would end here
        written = (tmp_path / "saved").exists()
    finally:
        timer.join()
    assert not written
    processor.save(tmp_path / "saved")
    loaded = PyKeywordProcessor.load(tmp_path / "saved")
    assert len(loaded) == len(processor)
    assert loaded.extract_keywords("a word9 term9 x9") == ["word9 term9 x9"]


def test_calls_that_meet_save_while_it_links_wait_for_it(tmp_path):
    """A search, a look-up and an addition from another thread while save
    links without the interpreter lock wait for it, as they wait for any
    adding call, rather than fail as if they had met Python code."""
    processor = unlinked_processor()
    seen = []

    def meet_save():
        time.sleep(0.05)  # the link of 400k keywords takes most of a second
        try:
            seen.append(processor.extract_keywords("a word5 term5 x5"))
            seen.append(processor.get("word6 term6 x6"))
            processor.add_keyword("late")
            seen.append(len(processor))
        except RuntimeError as error:
            seen.append(error)

    thread = threading.Thread(target=meet_save)
    thread.start()
    processor.save(tmp_path / "saved")
    thread.join(30)
    assert not thread.is_alive()
    assert seen == [["word5 term5 x5"], "word6 term6 x6", 400_001]
    assert len(PyKeywordProcessor.load(tmp_path / "saved")) in (400_000, 400_001)


def test_a_result_that_a_signal_stopped_is_freed_after_the_call():
    """The results made before a signal handler's exception stopped the
    call are freed on a thread of their own once the call has raised: all
    of them, soon after."""
    processor = PyKeywordProcessor()
    processor.add_keyword("a", "A")
    text = "a " * 2_000_000

    class Stop(Exception):
        pass

    def stop(signum, frame):
        raise Stop

    baseline, threads = sys.getallocatedblocks(), _thread._count()
    old = signal.signal(signal.SIGALRM, stop)
    try:
        started = time.perf_counter()
        processor.extract_keywords_with_span(text)
        whole = time.perf_counter() - started
        signal.setitimer(signal.ITIMER_REAL, whole * 3 / 4)
        with pytest.raises(Stop):
            processor.extract_keywords_with_span(text)
            time.sleep(30)  # had the call ignored the signal, it would end here
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    # Python's blocks (none are counted where Python allocates with plain
    # malloc, as under the sanitizers) and the releasing thread, which ends
    # once it has freed them.
    def releasing():
        return sys.getallocatedblocks() > baseline + 100_000 or _thread._count() > threads

    deadline = time.monotonic() + 30
    while releasing() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert sys.getallocatedblocks() <= baseline + 100_000
