"""Stress runs of the Python module, on demand (not part of CI): leaks,
limits and hostile callers at sizes that tests cannot afford.

    python tests/stress/stress.py                 # every section
    python tests/stress/stress.py leaks threads   # some sections
    python tests/stress/stress.py --quick         # every size / 100, a smoke run

Sections:
  leaks          every member and every error path, 100,000 calls each: growth
                 of RSS, of gc-tracked objects and of allocated blocks per call
  big-text       a 200 MB text with over a million matches, ASCII and not:
                 results checked, peak RSS of each member against text + result
  long-keyword   a keyword of 100,000 segments
  many-keywords  1,000,000 distinct keywords
  one-keyword    1,000,000 additions of one keyword
  many-texts     1,000,000 texts through the list members
  hostile        iterables that raise midway, yield wrong types, re-enter the
                 processor or are interrupted, at scale and repeated
  threads        many threads sharing one processor, readers and writers, in
                 the caller's iterators and searching without the lock
  interrupt      Ctrl-C from another process into long calls with a million
                 keywords (the benchmarks' data): how soon each call raises
  exit           processors alive (and busy) at interpreter exit
  deleted        processors dropped while their results, or a call, are alive

Each measured section runs in a child process of its own, so that its peak
RSS (ru_maxrss) is its own. Figures go to stdout; any failed check raises.
"""
import _thread
import argparse
import gc
import json
import os
import pickle
import resource
import signal
import subprocess
import sys
import textwrap
import threading
import time

from libloom import PyKeywordProcessor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from members import members, of_kind  # noqa: E402  (the list of members the tests share)

SCALE = 1  # divided by 100 under --quick


def n(count):
    return max(1, count // SCALE)


def rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_rss():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def mb(size):
    return f"{size / 2**20:,.1f} MB"


def report(name, **figures):
    print(json.dumps({"section": name, **figures}, ensure_ascii=False), flush=True)


def check(condition, *what):
    if not condition:
        raise AssertionError(" | ".join(repr(w)[:300] for w in what))


class Boom(Exception):
    pass


def raising_after(items, error=Boom):
    yield from items
    raise error()


# -- leaks -------------------------------------------------------------------

def swallow(call, *errors):
    def run():
        try:
            call()
        except errors:
            pass
        else:
            raise AssertionError("no error")
    return run


def leak_calls():
    p = PyKeywordProcessor()
    p.add_keywords_with_clean_name_from_iter(
        [("New York", "NYC"), ("new", "NEW"), ("Köln", "CGN"), ("😀", "smile"), ("ß", "ss")])
    text = "I love New York, café in Köln 😀 and new york again, STRASSE and Straße. " * 3
    state = p.__reduce__()
    pickled = pickle.dumps(p)

    def fresh():
        return PyKeywordProcessor()

    def success(member):  # a member on its success path, called by its kind
        def run():
            if member.kind.adds:
                member.call(fresh(), "New York", "NYC")
            else:
                member.call(p, text, "new")
        return run

    return {member.name: success(member) for member in members()} | {
        "construct": lambda: PyKeywordProcessor(),
        "construct case_sensitive=True": lambda: PyKeywordProcessor(case_sensitive=True),
        "construct: wrong type": swallow(lambda: PyKeywordProcessor(1), TypeError),
        "construct: too many arguments": swallow(lambda: PyKeywordProcessor(True, 1), TypeError),
        "construct: unknown keyword": swallow(lambda: PyKeywordProcessor(x=1), TypeError),
        "case_sensitive, len, repr": lambda: (p.case_sensitive, len(p), repr(p)),
        "add_keyword: clean name None": lambda: fresh().add_keyword("ü", None),
        "add_keyword: invalid": swallow(lambda: p.add_keyword(" . "), ValueError),
        "add_keyword: word not str": swallow(lambda: p.add_keyword(1), TypeError),
        "add_keyword: clean name not str": swallow(lambda: p.add_keyword("a", 1), TypeError),
        "add_keyword: surrogate word": swallow(lambda: p.add_keyword("\ud800"), UnicodeEncodeError),
        "add_keyword: surrogate clean name": swallow(
            lambda: p.add_keyword("a", "\udc00"), UnicodeEncodeError),
        "add_keyword: missing argument": swallow(lambda: p.add_keyword(), TypeError),
        "add_keyword: argument twice": swallow(
            lambda: p.add_keyword("a", word="b"), TypeError),
        "add_keywords_from_iter: refused": swallow(
            lambda: fresh().add_keywords_from_iter(["a", " ", ""]), ValueError),
        "add_keywords_from_iter: bad item": swallow(
            lambda: fresh().add_keywords_from_iter(["a", 1]), TypeError),
        "add_keywords_from_iter: surrogate item": swallow(
            lambda: fresh().add_keywords_from_iter(["a", "\ud800"]), UnicodeEncodeError),
        "add_keywords_from_iter: iterator raises": swallow(
            lambda: fresh().add_keywords_from_iter(raising_after(["a"])), Boom),
        "add_keywords_from_iter: not iterable": swallow(
            lambda: p.add_keywords_from_iter(None), TypeError),
        "add_keywords_from_iter: re-entered": swallow(
            lambda: p.add_keywords_from_iter(len(p) for _ in range(1)), RuntimeError),
        "add_keywords_with_clean_name_from_iter: refused": swallow(
            lambda: fresh().add_keywords_with_clean_name_from_iter([("a", "A"), (".", "")]),
            ValueError),
        "add_keywords_with_clean_name_from_iter: not a tuple": swallow(
            lambda: fresh().add_keywords_with_clean_name_from_iter([["a", "A"]]), TypeError),
        "add_keywords_with_clean_name_from_iter: wrong length": swallow(
            lambda: fresh().add_keywords_with_clean_name_from_iter([("a", "A", "x")]),
            ValueError),
        "add_keywords_with_clean_name_from_iter: bad member": swallow(
            lambda: fresh().add_keywords_with_clean_name_from_iter([("a", None)]), TypeError),
        "add_keywords_with_clean_name_from_iter: iterator raises": swallow(
            lambda: fresh().add_keywords_with_clean_name_from_iter(raising_after([("a", "A")])),
            Boom),
        "extract_keywords: not str": swallow(lambda: p.extract_keywords(b"a"), TypeError),
        "extract_keywords: surrogate": swallow(
            lambda: p.extract_keywords("a\ud800"), UnicodeEncodeError),
        "extract_keywords_with_span ascii": lambda: p.extract_keywords_with_span("new york new"),
        "extract_keywords_with_span: surrogate": swallow(
            lambda: p.extract_keywords_with_span("\udfff"), UnicodeEncodeError),
        "extract_keywords_from_list": lambda: p.extract_keywords_from_list([text, "new", ""]),
        "extract_keywords_from_list: bad item": swallow(
            lambda: p.extract_keywords_from_list([text, None]), TypeError),
        "extract_keywords_from_list: iterator raises": swallow(
            lambda: p.extract_keywords_from_list(raising_after([text])), Boom),
        "extract_keywords_from_list: writer re-enters": swallow(
            lambda: p.extract_keywords_from_list(p.add_keyword("x") for _ in range(1)),
            RuntimeError),
        "extract_keywords_with_span_from_list": lambda: p.extract_keywords_with_span_from_list(
            iter([text, "new"])),
        "extract_keywords_with_span_from_list: surrogate item": swallow(
            lambda: p.extract_keywords_with_span_from_list(["a", "\ud800"]), UnicodeEncodeError),
        "replace_keywords: not str": swallow(lambda: p.replace_keywords(None), TypeError),
        "replace_keywords: surrogate": swallow(
            lambda: p.replace_keywords("\ud800"), UnicodeEncodeError),
        "pickle round trip": lambda: pickle.loads(pickled),
        "__reduce__": lambda: p.__reduce__(),
        "__setstate__": lambda: fresh().__setstate__(state[2]),
        "__setstate__: hostile": swallow(
            lambda: fresh().__setstate__((["a", "\ud800"], [None, None])), UnicodeEncodeError),
        "__setstate__: refused by a full processor": swallow(
            lambda: p.__setstate__(state[2]), RuntimeError),
    }


def section_leaks():
    calls_per_member = n(100_000)
    worst = 0.0
    for name, call in leak_calls().items():
        for _ in range(min(2000, calls_per_member)):  # warm caches and allocator pools
            call()
        gc.collect()
        objects, blocks, before = len(gc.get_objects()), sys.getallocatedblocks(), rss()
        started = time.perf_counter()
        for _ in range(calls_per_member):
            call()
        elapsed = time.perf_counter() - started
        gc.collect()
        growth = {
            "rss_bytes_per_call": (rss() - before) / calls_per_member,
            "gc_objects": len(gc.get_objects()) - objects,
            "blocks_per_call": (sys.getallocatedblocks() - blocks) / calls_per_member,
            "us_per_call": elapsed / calls_per_member * 1e6,
        }
        report("leaks", member=name, calls=calls_per_member, **growth)
        # A leak of one object per call would show as a block per call, and
        # as tens of bytes of RSS per call.
        check(growth["blocks_per_call"] < 0.1 and growth["gc_objects"] < 100
              and growth["rss_bytes_per_call"] * calls_per_member < 2**20, name, growth)
        worst = max(worst, growth["rss_bytes_per_call"])
    report("leaks", worst_rss_bytes_per_call=worst)


# -- big text ------------------------------------------------------------------

BIG_KEYWORDS = [("New York", "NYC"), ("new", "N"), ("York City", "YC"), ("Köln", "CGN"),
                ("straße", "street"), ("Σίσυφος", "Sisyphus")]


def big_text(kind, size):
    """(text, the chunk it repeats, repeats): kind "ascii" or "bmp"."""
    if kind == "ascii":
        chunk = "I love New York City, said the new man from york. " \
                "Nothing to see here at all, really.\n"
    else:
        chunk = "Die STRASSE in KÖLN und Σίσυφος, new york: ΣΊΣΥΦΟΣ liebt Köln. Ende.\n"
    repeats = size // len(chunk.encode())
    return chunk * repeats, chunk, repeats


def section_big_text_child(kind, member):
    size = 200 * 2**20 // SCALE
    text, chunk, repeats = big_text(kind, size)
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter(BIG_KEYWORDS)
    chunk_spans = processor.extract_keywords_with_span(chunk)
    gc.collect()
    before, peak_before = rss(), peak_rss()
    started = time.perf_counter()
    result = getattr(processor, member)(text)
    elapsed = time.perf_counter() - started
    peak = peak_rss()
    utf8_bytes = len(text.encode())
    # The chunk ends a line, so no match crosses two chunks: the text's
    # result is the chunk's, repeated.
    of_chunk = getattr(processor, member)(chunk)
    if member == "replace_keywords":
        result_bytes = sys.getsizeof(result)
        check(result == of_chunk * repeats, "replacement")
        matches = len(chunk_spans) * repeats
    else:
        matches = len(result)
        check(matches == len(of_chunk) * repeats, matches, len(of_chunk), repeats)
        result_bytes = sys.getsizeof(result)
        if "with_span" in member:
            result_bytes += sum(sys.getsizeof(t) + sys.getsizeof(t[1]) + sys.getsizeof(t[2])
                                for t in result)
            width = len(chunk)
            for i, (name, start, end) in enumerate(result):
                j, k = divmod(i, len(of_chunk))
                want = of_chunk[k]
                if (name, start, end) != (want[0], want[1] + j * width, want[2] + j * width):
                    raise AssertionError(("span", i, (name, start, end)))
        else:
            check(result == of_chunk * repeats, "names")
    text_bytes = sys.getsizeof(text)
    report("big-text", kind=kind, member=member, text_utf8=mb(utf8_bytes),
           text_object=mb(text_bytes), matches=matches, seconds=round(elapsed, 2),
           rss_before=mb(before), peak_during_call=mb(max(peak, peak_before) - before),
           result=mb(result_bytes),
           peak_over_text_plus_result=round((peak - before) / (text_bytes + result_bytes), 2))
    check(matches > 1_000_000 // SCALE, matches)


def section_big_text():
    for kind in ("ascii", "bmp"):
        for member in of_kind("searches one text"):
            child("big-text-child", kind, member.name)


# -- sizes -----------------------------------------------------------------------

def section_long_keyword():
    segments = n(100_000)
    words = [f"w{i % 97}" for i in range(segments // 2)]
    keyword = " ".join(words) + " end"  # words and spaces: about `segments` segments
    for case_sensitive in (False, True):
        processor = PyKeywordProcessor(case_sensitive)
        started = time.perf_counter()
        processor.add_keyword(keyword, "LONG")
        added = time.perf_counter() - started
        text = f"x {keyword} y {keyword.upper() if not case_sensitive else keyword} z"
        started = time.perf_counter()
        spans = processor.extract_keywords_with_span(text)
        searched = time.perf_counter() - started
        check(spans == [("LONG", 2, 2 + len(keyword)),
                        ("LONG", 5 + len(keyword), 5 + 2 * len(keyword))], spans[:3])
        check(processor.replace_keywords(text) == "x LONG y LONG z")
        # A text that follows the keyword almost to its end, many times.
        near = " ".join(words) + " "
        started = time.perf_counter()
        check(processor.extract_keywords(near * 3) == [])
        near_miss = time.perf_counter() - started
        started = time.perf_counter()
        del processor
        freed = time.perf_counter() - started
        report("long-keyword", case_sensitive=case_sensitive, segments=2 * len(words) + 1,
               keyword_bytes=len(keyword), add_s=round(added, 3), search_s=round(searched, 3),
               near_miss_search_s=round(near_miss, 3), free_s=round(freed, 3))


def section_many_keywords():
    count = n(1_000_000)
    before = rss()
    processor = PyKeywordProcessor()
    started = time.perf_counter()
    added = processor.add_keywords_from_iter(f"keyword{i} x{i % 1000}" for i in range(count))
    elapsed = time.perf_counter() - started
    check(added == count == len(processor))
    held = rss() - before
    sample = [i * 7919 % count for i in range(1000)]
    text = " ".join(f"KEYWORD{i} X{i % 1000}" for i in sample)
    started = time.perf_counter()
    found = processor.extract_keywords(text)
    searched = time.perf_counter() - started
    check(found == [f"keyword{i} x{i % 1000}" for i in sample], found[:3])
    started = time.perf_counter()
    del processor
    freed = time.perf_counter() - started
    report("many-keywords", keywords=count, add_s=round(elapsed, 2),
           rss_held=mb(held), bytes_per_keyword=round(held / count, 1),
           search_1000_s=round(searched, 4), free_s=round(freed, 2))


def section_one_keyword():
    count = n(1_000_000)
    before = rss()
    processor = PyKeywordProcessor()
    started = time.perf_counter()
    for i in range(count):
        processor.add_keyword("New York", "NYC" if i % 2 else "NY")
    elapsed = time.perf_counter() - started
    check(len(processor) == count)
    check(processor.extract_keywords("new york") == ["NY" if count % 2 else "NYC"])
    held = rss() - before
    report("one-keyword", additions=count, add_s=round(elapsed, 2), rss_held=mb(held),
           bytes_per_addition=round(held / count, 1))


def section_many_texts():
    count = n(1_000_000)
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter(BIG_KEYWORDS)
    texts = [f"text {i}: new york {'Köln' if i % 3 == 0 else ''}" for i in range(count)]
    for member in (member.name for member in of_kind("searches a list of texts")):
        gc.collect()
        before, started = rss(), time.perf_counter()
        result = getattr(processor, member)(texts)
        elapsed = time.perf_counter() - started
        held = rss() - before
        check(len(result) == count)
        single = getattr(processor, member.removesuffix("_from_list"))
        for i in range(0, count, max(1, count // 1000)):
            check(result[i] == single(texts[i]), i)
        del result
        # The same through a generator: one text at a time.
        started = time.perf_counter()
        total = sum(map(len, getattr(processor, member)(t for t in texts)))
        from_generator = time.perf_counter() - started
        # Each result as long as the single call's (a replaced text's length
        # follows its number, so every text is asked).
        check(total == sum(len(single(text)) for text in texts), total)
        report("many-texts", member=member, texts=count, seconds=round(elapsed, 2),
               generator_seconds=round(from_generator, 2), rss_for_result=mb(held))


# -- hostile callers -------------------------------------------------------------

def interrupted_after(items):
    yield from items
    _thread.interrupt_main()
    for _ in range(10_000_000):
        pass
    raise AssertionError("no KeyboardInterrupt")


def section_hostile():
    # A shell starts background jobs (nohup ... &) with SIGINT ignored, and
    # then Python installs no handler, so interrupt_main would do nothing.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    items = n(100_000)
    rounds = n(1000)
    words = [f"word{i}" for i in range(items)]
    text = " ".join(words[::max(1, items // 100)])
    cases = {
        "raises midway": (lambda: raising_after(words), Boom),
        "wrong type midway": (lambda: iter(words + [None]), TypeError),
        "surrogate midway": (lambda: iter(words + ["\ud800"]), UnicodeEncodeError),
        "KeyboardInterrupt midway": (lambda: interrupted_after(words), KeyboardInterrupt),
    }
    for name, (make, error) in cases.items():
        for method in ("add_keywords_from_iter", "add_keywords_with_clean_name_from_iter"):
            processor = PyKeywordProcessor()
            started = time.perf_counter()
            for _ in range(3):
                source = make()
                if method == "add_keywords_with_clean_name_from_iter":
                    source = ((w, w.upper()) if isinstance(w, str) else w for w in source)
                    if error is TypeError:
                        error_here = TypeError  # None is not a tuple either
                    else:
                        error_here = error
                else:
                    error_here = error
                try:
                    getattr(processor, method)(source)
                except error_here:
                    pass
                else:
                    raise AssertionError(name)
            elapsed = time.perf_counter() - started
            check(len(processor) == 3 * items, name, len(processor))
            found = processor.extract_keywords(text)
            check(len(found) == len(text.split()), name)
            processor.add_keyword("after")  # still working
            check(processor.extract_keywords("after") == ["after"])
            report("hostile", case=name, method=method, items_before_failure=items,
                   seconds_for_3=round(elapsed, 2))
    # Re-entry, many times over: every inner call refused, the outer one intact.
    processor = PyKeywordProcessor()
    inner_refused = 0

    def reentering(count):
        nonlocal inner_refused
        for i in range(count):
            try:
                processor.extract_keywords("x") if i % 2 else processor.add_keyword("x")
            except RuntimeError:
                inner_refused += 1
            yield f"r{i}"

    for _ in range(rounds):
        processor.add_keywords_from_iter(reentering(10))
    check(inner_refused == 10 * rounds and len(processor) == 10 * rounds)
    found = []
    for _ in range(rounds):
        found = processor.extract_keywords_from_list(
            processor.extract_keywords("r1") and "r1 r2" for _ in range(10))
    check(found == [["r1", "r2"]] * 10)
    report("hostile", case="re-entry", rounds=rounds, inner_calls_refused=inner_refused)


def run_threads(seconds, stop, targets):
    """Runs each (function, *args) of targets in a thread for `seconds`, then
    sets `stop` and joins them; the first error of any ends them all early.
    Returns the errors raised."""
    errors = []

    def guarded(target, *args):
        try:
            target(*args)
        except BaseException as error:
            errors.append(error)
            stop.set()

    threads = [threading.Thread(target=guarded, args=target) for target in targets]
    for thread in threads:
        thread.start()
    stop.wait(seconds)
    stop.set()
    for thread in threads:
        thread.join()
    return errors


def section_threads():
    seconds = max(2, 60 // SCALE)
    threads_each = 8
    processor = PyKeywordProcessor()
    processor.add_keyword("seed")
    accepted, refused, calls = [], [], [0]
    stop = threading.Event()

    def dawdling(items):
        for item in items:
            for _ in range(100):
                pass
            yield item

    def writer(number):
        i = 0
        while not stop.is_set():
            words = [f"w{number}x{i}x{k}" for k in range(3)]
            try:
                if i % 3 == 0:
                    processor.add_keyword(words[0])
                    words = words[:1]
                elif i % 3 == 1:
                    check(processor.add_keywords_from_iter(dawdling(words)) == 3)
                else:
                    processor.add_keywords_with_clean_name_from_iter(
                        dawdling([(w, w) for w in words]))
                accepted.extend(words)
            except RuntimeError as error:
                refused.append(str(error))
            calls[0] += 1
            i += 1

    def reader():
        while not stop.is_set():
            try:
                size = len(processor)
                check(processor.extract_keywords_from_list(dawdling(["seed", "a seed"]))
                      == [["seed"], ["seed"]])
                check(processor.extract_keywords_with_span("a seed") == [("seed", 2, 6)])
                check(processor.replace_keywords("seed") == "seed")
                check(len(processor) >= size)
            except RuntimeError as error:
                refused.append(str(error))
            calls[0] += 1

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    errors = run_threads(seconds, stop, [(writer, k) for k in range(threads_each)]
                         + [(reader,)] * threads_each)
    sys.setswitchinterval(old)
    check(not errors, errors[:3])
    check(set(refused) <= {"Already borrowed", "Already mutably borrowed"}, set(refused))
    check(len(processor) == 1 + len(accepted), len(processor), len(accepted))
    check(sorted(processor.extract_keywords(" ".join(accepted))) == sorted(accepted))
    report("threads", threads=2 * threads_each, seconds=seconds, calls=calls[0],
           refused=len(refused), keywords_accepted=len(accepted))


def section_unlocked_threads():
    """Readers searching long texts (without the interpreter lock) and short
    ones while writers add one keyword per call: no call may fail, and every
    search finds what it found alone."""
    seconds = max(2, 30 // SCALE)
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter([("alpha", "A"), ("beta gamma", "BG"),
                                                     ("Köln", "K")])
    texts = ["alpha beta gamma köln word " * 20_000, "beta gamma", "Köln " * 10_000 + "é"]
    expected = [(processor.extract_keywords_with_span(t), processor.replace_keywords(t))
                for t in texts]
    expected_list = processor.extract_keywords_from_list(texts * 10)
    added, calls = [], [0]
    stop = threading.Event()

    def reader():
        while not stop.is_set():
            for text, (spans, replaced) in zip(texts, expected):
                check(processor.extract_keywords_with_span(text) == spans)
                check(processor.replace_keywords(text) == replaced)
            check(processor.extract_keywords_from_list(texts * 10) == expected_list)
            # Look-ups meet the relinks that the writers' deep keywords force.
            check(processor.get("KÖLN") == "K" and "beta gammas" not in processor)
            check("alpha" in processor and len(processor) >= 3)
            calls[0] += 1

    def writer(number):
        i = 0
        while not stop.is_set():
            # Every 50th keyword is over 64 segments deep: the next search
            # relinks everything, while the readers look up.
            word = f"absent{number}x{i}" + (" deep" * 40 if i % 50 == 0 else "")
            processor.add_keyword(word)
            added.append(word)
            i += 1

    errors = run_threads(seconds, stop, [(reader,)] * 4 + [(writer, k) for k in range(2)])
    check(not errors, errors[:3])
    check(len(processor) == 3 + len(added))
    check(len(processor.extract_keywords(" , ".join(added))) == len(added))
    report("threads", case="searching without the lock", seconds=seconds,
           search_rounds=calls[0], keywords_added=len(added))


INTERRUPT_CHILD = textwrap.dedent("""
    import signal, sys, time
    sys.path.insert(0, sys.argv[1])
    import corpus
    from libloom import PyKeywordProcessor
    signal.signal(signal.SIGINT, signal.default_int_handler)
    handled = []
    def handler(signum, frame):
        handled.append(time.monotonic())
        raise KeyboardInterrupt
    processor = PyKeywordProcessor(True)
    processor.add_keywords_from_iter(corpus.keywords(int(sys.argv[2])))
    text = corpus.english_text(20)
    sentences = corpus.sentences(1_000_000)
    signal.signal(signal.SIGINT, handler)
    for line in sys.stdin:
        member = getattr(processor, line.strip())
        argument = sentences if line.strip().endswith("_list") else text
        print("ready", flush=True)
        started = time.monotonic()
        try:
            member(argument)
            print("finished", time.monotonic() - started, flush=True)
        except KeyboardInterrupt:
            print("interrupted", handled[-1], time.monotonic(), flush=True)
""")


def section_interrupt():
    """How soon after a real SIGINT a long call raises: the handler's start
    (the signal seen at a checkpoint) and the raise (after the partial
    results are dropped), with a million keywords stored, the slowest case."""
    benchmarks = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "benchmarks")
    keywords = 1_000_000  # the slowest searches, under --quick too
    child = subprocess.Popen([sys.executable, "-c", INTERRUPT_CHILD, benchmarks, str(keywords)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    searching = [member.name for member in of_kind("searches one text") + of_kind("searches a list of texts")]
    trials = max(2, 10 // SCALE)
    try:
        for member in searching:
            seen, raised = [], []
            for trial in range(trials):
                child.stdin.write(member + "\n")
                child.stdin.flush()
                check(child.stdout.readline() == "ready\n")
                time.sleep(0.1 + 0.7 * trial / trials)
                sent = time.monotonic()
                os.kill(child.pid, signal.SIGINT)
                outcome = child.stdout.readline().split()
                check(outcome[0] == "interrupted", member, outcome)
                seen.append(float(outcome[1]) - sent)
                raised.append(float(outcome[2]) - sent)
            report("interrupt", member=member, keywords=keywords, trials=trials,
                   handler_ms_median=round(1000 * sorted(seen)[trials // 2], 1),
                   handler_ms_max=round(1000 * max(seen), 1),
                   raised_ms_median=round(1000 * sorted(raised)[trials // 2], 1),
                   raised_ms_max=round(1000 * max(raised), 1))
    finally:
        child.kill()
        child.wait()


def section_exit():
    script = textwrap.dedent(f"""
        import atexit, threading
        from libloom import PyKeywordProcessor
        big = PyKeywordProcessor()
        big.add_keywords_from_iter(f"keyword{{i}}" for i in range({n(1_000_000)}))
        late = PyKeywordProcessor(True)
        late.add_keyword("bye", "BYE")
        atexit.register(lambda: print(late.replace_keywords("bye now")))
        started = threading.Barrier(5)
        def busy(k):
            p = big if k % 2 else PyKeywordProcessor()
            started.wait()
            while True:
                p.extract_keywords_with_span("keyword1 keyword2 " * 100)
                if k % 2 == 0:
                    p.add_keywords_from_iter(f"x{{i}}" for i in range(10))
        for k in range(4):
            threading.Thread(target=busy, args=(k,), daemon=True).start()
        started.wait()
        print(len(big))
    """)
    started = time.perf_counter()
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=600)
    elapsed = time.perf_counter() - started
    check(result.returncode == 0, result.stderr)
    check(result.stdout.split() == [str(n(1_000_000)), "BYE", "now"], result.stdout)
    report("exit", keywords_alive=n(1_000_000), busy_daemon_threads=4,
           process_seconds=round(elapsed, 2))


def section_deleted():
    rounds = n(10_000)
    kept = []
    for i in range(rounds):
        processor = PyKeywordProcessor(bool(i % 2))
        processor.add_keyword("alpha", f"A{i}")
        kept.append((processor.extract_keywords("alpha alpha"),
                     processor.extract_keywords_with_span("x alpha"),
                     processor.extract_keywords_from_list(["alpha"]),
                     processor.replace_keywords("alpha!")))
        del processor
    gc.collect()
    for i, (names, spans, lists, replaced) in enumerate(kept):
        check(names == [f"A{i}"] * 2 and spans == [(f"A{i}", 2, 7)]
              and lists == [[f"A{i}"]] and replaced == f"A{i}!", i)

    # The last outside reference dropped while a call on the processor runs:
    # the call holds its own reference, so it finishes on a live processor.
    holder = [PyKeywordProcessor()]

    def dropping():
        yield "one"
        holder.clear()
        gc.collect()
        yield "two"

    check(holder[0].add_keywords_from_iter(dropping()) == 2)
    processor = PyKeywordProcessor()
    processor.add_keyword("one")
    holder = [processor]
    del processor

    def dropping_texts():
        yield "one"
        holder.clear()
        gc.collect()
        yield "one two"

    holder_call = holder[0].extract_keywords_from_list
    check(holder_call(dropping_texts()) == [["one"], ["one"]])
    report("deleted", processors=rounds, results_checked=4 * rounds)


SECTIONS = {
    "leaks": section_leaks,
    "big-text": section_big_text,
    "long-keyword": section_long_keyword,
    "many-keywords": section_many_keywords,
    "one-keyword": section_one_keyword,
    "many-texts": section_many_texts,
    "hostile": section_hostile,
    "threads": lambda: (section_threads(), section_unlocked_threads()),
    "interrupt": section_interrupt,
    "exit": section_exit,
    "deleted": section_deleted,
}
CHILD_SECTIONS = {"big-text-child": section_big_text_child}
IN_PROCESS = {"big-text"}  # sections that start their own children


def child(name, *args):
    command = [sys.executable, __file__, "--child", name, *args]
    if SCALE != 1:
        command.append("--quick")
    subprocess.run(command, check=True)


def main():
    global SCALE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sections", nargs="*", metavar="SECTION", help=", ".join(SECTIONS))
    parser.add_argument("--quick", action="store_true", help="every size / 100")
    parser.add_argument("--child", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.quick:
        SCALE = 100
    unknown = set(args.sections) - set(SECTIONS)
    if unknown:
        parser.error(f"unknown sections: {sorted(unknown)}")
    if args.child:
        name, *rest = args.child
        (CHILD_SECTIONS.get(name) or SECTIONS[name])(*rest)
        return
    for name in args.sections or SECTIONS:
        started = time.perf_counter()
        if name in IN_PROCESS:
            SECTIONS[name]()
        else:
            child(name)
        print(f"# {name}: done in {time.perf_counter() - started:.1f} s", flush=True)


if __name__ == "__main__":
    main()
