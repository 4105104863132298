"""Ctrl-C, a real SIGINT from another process, in the middle of each call that
can run long while it holds the interpreter lock: the bulk additions over
every kind of iterable (a list, tuple, set or dict is read without running
any Python code, so the call itself must look for signals) and the bulk
removal, and adding or looking up one very long keyword. Each call must end with KeyboardInterrupt
soon after the signal, and leave the processor in the state it promises: a
bulk addition keeps the keywords it read before (a bulk removal keeps them
removed), the others change nothing.
(Searches and their lists are interrupted in test_hostile_input.py.)"""
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

# A child process that grows one call until it takes about a second, says
# "ready", makes the call once more on fresh data, says how it ended, and
# then reports the state of its processor as JSON; the test sends it SIGINT
# meanwhile.
CHILD = textwrap.dedent("""
    import json, signal, sys, time
    from libloom import PyKeywordProcessor
    signal.signal(signal.SIGINT, signal.default_int_handler)  # even if started ignored
    call, wanted = sys.argv[1], float(sys.argv[2])
    bulk = call.startswith(("add_keywords", "remove_keywords"))
    removing = call.startswith("remove_keywords")

    def prepare(size, salt):
        # The processor, the call, and what it adds or looks up, in the order
        # the call reads it.
        processor = PyKeywordProcessor()
        processor.add_keyword("alpha")
        if bulk:
            kind = call.split(":")[1]
            words = [f"kw{i} {salt}" for i in range(size)]
            iterable = {"list": words, "tuple": tuple(words), "set": set(words),
                        "dict": dict.fromkeys(words), "generator": (w for w in words),
                        "pairs": [(w, "N") for w in words]}[kind]
            order = list(iterable) if kind in ("set", "dict") else words
            method = (processor.add_keywords_with_clean_name_from_iter if kind == "pairs"
                      else processor.add_keywords_from_iter)
            if removing:
                processor.add_keywords_from_iter(words)
                method = processor.remove_keywords_from_iter
            return processor, lambda: method(iterable), order
        keyword = "wörd " * (size // 6) + salt
        if call == "add_keyword":
            return processor, lambda: processor.add_keyword(keyword), keyword
        processor.add_keyword(keyword)
        if call == "get":
            return processor, lambda: processor.get(keyword), keyword
        return processor, lambda: keyword in processor, keyword

    size, whole = (100_000 if bulk else 2_000_000), 0.0
    while whole < wanted:
        size = int(size * min(8, 1.2 * wanted / max(whole, 1e-3)))
        processor, run, _ = prepare(size, f"r{size}")
        started = time.perf_counter()
        run()
        whole = time.perf_counter() - started
        del processor, run
    processor, run, items = prepare(size, "final")
    print("ready", flush=True)
    started = time.perf_counter()
    try:
        run()
        ended = "finished"
    except KeyboardInterrupt:
        ended = "interrupted"
    took = time.perf_counter() - started
    print(ended, flush=True)
    state = {"ended": ended, "whole": whole, "took": took, "size": len(processor)}
    if removing:  # "stored": how many it removed
        stored = len(items) + 1 - len(processor)
        state["stored"], state["items"] = stored, len(items)
        state["kept"] = (stored > 0 and items[0] not in processor
                         and items[stored - 1] not in processor)
        state["no more"] = stored == len(items) or items[stored] in processor
    elif bulk:
        stored = len(processor) - 1
        state["stored"], state["items"] = stored, len(items)
        state["kept"] = stored > 0 and items[0] in processor and items[stored - 1] in processor
        state["no more"] = stored == len(items) or items[stored] not in processor
    elif call == "add_keyword":
        state["no more"] = items not in processor
    # (No search: a search would link the long keyword first, for seconds.)
    processor.add_keyword("beta", "B")
    state["works"] = processor.get("alpha") == "alpha" and processor.get("beta") == "B"
    print(json.dumps(state), flush=True)
""")


def interrupted(call, wanted):
    """Runs the child for `call`, sends it SIGINT 0.2 s after it is ready,
    and returns its state and the time from the signal to the call's end."""
    child = subprocess.Popen([sys.executable, "-c", CHILD, call, str(wanted)],
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(0.2)
        os.kill(child.pid, signal.SIGINT)
        sent = time.perf_counter()
        child.stdout.readline()  # the call ended
        latency = time.perf_counter() - sent
        state = json.loads(child.stdout.readline())
        state["latency"] = latency
    finally:
        child.kill()
        child.wait()
    # Not run to its end and interrupted then: cut short.
    assert state["ended"] == "interrupted", state
    assert state["took"] < state["whole"] / 2, state
    assert state["latency"] < 2.0, state  # a tenth of a second, on a loaded machine more
    assert state["works"], state
    return state


@pytest.mark.parametrize("kind", ["list", "tuple", "set", "dict", "generator", "pairs"])
def test_ctrl_c_stops_a_bulk_addition_which_keeps_what_it_stored(kind):
    method = "add_keywords_with_clean_name_from_iter" if kind == "pairs" else "add_keywords_from_iter"
    state = interrupted(f"{method}:{kind}", 1.0)
    assert 0 < state["stored"] < state["items"], state
    assert state["kept"] and state["no more"], state
    assert state["size"] == 1 + state["stored"]


@pytest.mark.parametrize("kind", ["list", "generator"])
def test_ctrl_c_stops_a_bulk_removal_which_keeps_what_it_removed(kind):
    state = interrupted(f"remove_keywords_from_iter:{kind}", 1.0)
    assert 0 < state["stored"] < state["items"], state
    assert state["kept"] and state["no more"], state
    assert state["size"] == 1 + state["items"] - state["stored"]


@pytest.mark.parametrize("call, size", [("add_keyword", 1), ("get", 2), ("in", 2)])
def test_ctrl_c_stops_a_call_on_a_very_long_keyword_which_changes_nothing(call, size):
    # Shorter calls than above: a keyword costs some tens of bytes of memory
    # per byte, and a lookup runs at tens of MB/s.
    state = interrupted(call, 0.6)
    assert state["size"] == size, state
    assert state.get("no more", True), state
