"""libloom against the alternatives a user would pick, side by side, in one process.

    python benchmarks/run.py                 # full run (~15 minutes on 2 cores)
    python benchmarks/run.py --quick         # small data, 1k and 10k keywords
    python benchmarks/run.py --sizes 10k,1M  # pick keyword counts
    python benchmarks/run.py --skip-libloom  # peers only
    python benchmarks/run.py --only-threads  # libloom from a pool of 1 and of 2 threads

Prints tables of throughput and of libloom/peer ratios and the goal checks
(printed, never asserted), and writes benchmarks/results/latest.json and
benchmarks/results/throughput.png. See benchmarks/README.md.

Every figure is a median over repeated runs. Slow systems run on a prefix of
the text (the log says how much) chosen so one run takes about half a
second; throughput is bytes of UTF-8 input per second (1 MB = 10^6 bytes).
The thread rows time one batch of work on a pool of one thread and on a pool
of two by wall time (CPU time cannot show work done side by side).
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import importlib.metadata
import json
import os
import platform
import re
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import corpus  # noqa: E402
import measure  # noqa: E402
import peers  # noqa: E402

RESULTS_DIR = Path(__file__).resolve().parent / "results"
MODES = ("exact", "folded")
LIBLOOM = "libloom"
# Column order of the tables and the chart.
SYSTEMS = (LIBLOOM, "pyahocorasick", "ahocorasick-rs", "re", "regex", "token trie")
# The regex alternation is hopeless past this many keywords (compile alone
# takes seconds to minutes and matching runs at a few KB/s).
REGEX_MAX_KEYWORDS = 10_000
SENTENCE_CALL_SAMPLE = 100_000  # single-sentence calls timed per keyword set
PADDED_SENTENCE_OP = "one sentence per call, 100 found + the rest absent (with_span)"
# The English text searched with other keyword sets: gazetteer-like terms
# (phrases start on rare words) and n-grams cut from the text itself.
KEYWORD_SETS = {"terms": corpus.terms, "ngrams": corpus.ngrams}
TEXT_CORPORA = ("english", "terms", "ngrams", "mixed")
REPEATED_OP = "one keyword of n repeated words in the same text (with_span)"
LONGEST_OP = "extract_longest_keywords_with_span"
# The two searches timed in alternation on one prefix: run one after the other,
# minutes apart, their figures differ by more than the methods do.
LONGEST_RATIO_OP = "longest / with_span, timed in alternation"
LONGEST_RATIO_CHARS = 4_000_000
LONGEST_RATIO_PAIRS = 7
LINK_OP = "first search (links the automaton)"
TURNS_OPS = ("add one + search one sentence, in turns", "add one, alone", "search one sentence, alone")
# The thread rows: pools of these sizes, the keyword set they use, and the work.
THREAD_COUNTS = (1, 2)
THREAD_KEYWORDS = 10_000
THREAD_TEXT_CHARS = 4_000_000  # one large text per task
THREAD_SENTENCE_CHUNK = 5_000  # sentences per task
THREADS_OP = "threads: "


# ----------------------------------------------------------------------------
# Measuring


try:
    _malloc_trim = ctypes.CDLL("libc.so.6").malloc_trim
except (OSError, AttributeError):
    _malloc_trim = None


def settle_memory() -> None:
    """Frees what can be freed so an RSS delta counts only what is built next."""
    gc.collect()
    if _malloc_trim is not None:
        _malloc_trim(0)


# The clock every figure is read from. CPU time of this process (user + system,
# all threads) by default: on a shared machine other processes stretch wall
# time by whatever share of the cores they take, but hardly this process's
# CPU time. --clock wall switches to wall time (perf_counter).
CLOCKS = ("cpu", "wall")
clock = "cpu"


def timed(fn, *args):
    """(seconds by the clock, result) of one call (measure.timed)."""
    timing = measure.timed(fn, *args)
    return timing.cpu if clock == "cpu" else timing.wall, timing.result


def utf8_len(text: str) -> int:
    return len(text.encode("utf-8"))


def text_slice(text: str, chars: int) -> str:
    """A prefix of about chars characters that does not cut a word."""
    if chars >= len(text):
        return text
    cut = text.rfind(" ", 0, chars)
    return text[: cut if cut > 0 else chars]


class Timer:
    """Runs a workload on growing prefixes until one run takes about run_target
    seconds (or the whole input is used), then times repeats on that prefix."""

    def __init__(self, run_target: float, repeat_budget: float, min_repeats: int,
                 max_repeats: int):
        self.run_target = run_target
        self.repeat_budget = repeat_budget
        self.min_repeats = min_repeats
        self.max_repeats = max_repeats

    def measure(self, fn, full, ladder, cut, amount):
        """fn(cut(full, n)) for the largest n on ladder that fits the target.

        Returns dict(median_s, runs, amount (of the input used, by amount()),
        whole (True if all of full was used), result).
        """
        steps = [n for n in ladder if n < amount(full, raw=True)] + [None]
        result = None
        for i, n in enumerate(steps):
            part = full if n is None else cut(full, n)
            result = None  # freed before the next call: a live one slows it by 10% or more
            seconds, result = timed(fn, part)
            nxt = steps[i + 1] if i + 1 < len(steps) else None
            if nxt is None:
                grow = amount(full, raw=True) / max(1, amount(part, raw=True))
            else:
                grow = nxt / n
            if n is None or seconds * grow > self.run_target:
                break
        if seconds > 2 * self.run_target:
            # Even the smallest prefix is slow: a warm-up matters little next to
            # seconds of work, so the probe run counts and one more is enough.
            samples, repeats = [seconds], 1
        else:
            samples = []
            repeats = max(self.min_repeats,
                          min(self.max_repeats, int(self.repeat_budget / max(seconds, 1e-9))))
        for _ in range(repeats):
            result = None
            seconds, result = timed(fn, part)
            samples.append(seconds)
        return {
            "median_s": statistics.median(samples),
            "runs": len(samples),
            "amount": amount(part),
            "whole": part is full,
            "result": result,
        }

    def text(self, fn, text):
        r = self.measure(fn, text, [4_000, 16_000, 64_000, 256_000, 1_000_000, 4_000_000],
                         text_slice, lambda t, raw=False: len(t) if raw else utf8_len(t))
        r["bytes"] = r.pop("amount")
        r["mb_per_s"] = r["bytes"] / r["median_s"] / 1e6
        return r

    def texts(self, fn, texts):
        r = self.measure(fn, texts, [1_000, 4_000, 16_000, 64_000, 256_000],
                         lambda t, n: t[:n], lambda t, raw=False: len(t))
        r["texts"] = r.pop("amount")
        r["texts_per_s"] = r["texts"] / r["median_s"]
        return r


def count_matches(result) -> int:
    if isinstance(result, list):
        return sum(len(x) for x in result) if result and isinstance(result[0], list) else len(result)
    return -1


# ----------------------------------------------------------------------------
# The run


class Bench:
    def __init__(self, args):
        self.args = args
        self.records: list[dict] = []
        self.notes: list[str] = []
        if args.quick:
            self.timer = Timer(run_target=0.2, repeat_budget=0.8, min_repeats=3, max_repeats=5)
        else:
            self.timer = Timer(run_target=0.6, repeat_budget=2.0, min_repeats=3, max_repeats=7)
        self.build_repeats = 1 if args.quick else 3
        self.missing = peers.available()
        for name, why in self.missing.items():
            self.note(f"{name}: not installed ({why}); skipped")
        self.libloom = None
        if not args.skip_libloom:
            try:
                import libloom

                libloom.PyKeywordProcessor  # noqa: B018 - fails until the class exists
                self.libloom = libloom
            except (ImportError, AttributeError) as exc:
                sys.exit(f"libloom is not importable here ({exc}).\n"
                         "Install it (pip install '.[bench]') or pass --skip-libloom.")

    def note(self, line: str) -> None:
        print(f"  note: {line}", flush=True)
        self.notes.append(line)

    def record(self, **fields) -> dict:
        self.records.append(fields)
        return fields

    def log(self, rec: dict) -> None:
        where = ""
        if "bytes" in rec and not rec.get("whole", True):
            where = f" on {rec['bytes'] / 1e6:.3g} MB"
        if "texts" in rec and not rec.get("whole", True):
            where = f" on {rec['texts']:,} texts"
        value = rec["value"]
        shown = f"{value:,.3g}" if value < 1000 else f"{value:,.0f}"
        matches = rec.get("matches", -1)
        found = f"  ({matches:,} matches)" if matches >= 0 else ""
        if "longest_mb_per_s" in rec:
            found = (f"  (with_span {rec['with_span_mb_per_s']:.3g}, longest "
                     f"{rec['longest_mb_per_s']:.3g} MB/s on {rec['bytes'] / 1e6:.3g} MB)")
        if "wall_s" in rec:
            found = "  (wall " + ", ".join(f"{w} thread{'s' * (w != '1')} {t:.3f} s"
                                           for w, t in rec["wall_s"].items()) + ")"
        print(f"  {rec['corpus']:<9} {measure.label(rec['keywords']):>5} {rec['mode']:<6} "
              f"{rec['system']:<15} {rec['op']:<38} {shown:>10} {rec['unit']}{where}{found}",
              flush=True)

    # --- libloom -------------------------------------------------------------

    def libloom_build(self, keywords, mode, corpus_name):
        """Times add_keywords_from_iter and measures memory per keyword."""
        exact = mode == "exact"
        text_bytes = sum(map(utf8_len, keywords))
        samples = []
        for i in range(self.build_repeats):
            settle_memory()
            before = measure.rss()
            kp = self.libloom.PyKeywordProcessor(case_sensitive=exact)
            seconds, added = timed(kp.add_keywords_from_iter, keywords)
            samples.append(seconds)
            if i == 0:
                grown = measure.rss() - before
                stored = len(kp)
            del kp
        n = len(keywords)
        base = dict(corpus=corpus_name, keywords=n, mode=mode, system=LIBLOOM)
        for rec in (
            self.record(**base, op="add_keywords_from_iter", value=statistics.median(samples),
                        unit="s", runs=len(samples), added=added, stored=stored),
            self.record(**base, op="memory", value=grown / n, unit="bytes/keyword",
                        rss_delta=grown),
            self.record(**base, op="memory beyond keyword text",
                        value=(grown - text_bytes) / n, unit="bytes/keyword",
                        keyword_text_bytes=text_bytes),
        ):
            self.log(rec)

    def libloom_processor(self, keywords, mode, corpus_name):
        exact = mode == "exact"
        pairs = [(k, corpus.clean_name(k)) for k in keywords]
        kp = self.libloom.PyKeywordProcessor(case_sensitive=exact)
        seconds, _ = timed(kp.add_keywords_with_clean_name_from_iter, pairs)
        self.log(self.record(corpus=corpus_name, keywords=len(keywords), mode=mode,
                             system=LIBLOOM, op="add_keywords_with_clean_name_from_iter",
                             value=seconds, unit="s", runs=1))
        # The automaton links at the first search after additions. Done here,
        # the link stays out of the first method's probe runs (which would
        # otherwise size its prefix as if every search paid for a link).
        seconds, _ = timed(kp.extract_keywords, "warm up")
        self.log(self.record(corpus=corpus_name, keywords=len(keywords), mode=mode,
                             system=LIBLOOM, op=LINK_OP, value=seconds, unit="s", runs=1))
        return kp

    def longest_ratio(self, kp, text, n, mode, corpus_name):
        """extract_longest_keywords_with_span against extract_keywords_with_span,
        timed in alternation on one prefix; the median of the per-pair ratios."""
        part = text_slice(text, LONGEST_RATIO_CHARS)
        ratios, everys, longests = [], [], []
        for i in range(LONGEST_RATIO_PAIRS + 1):
            # [0]: each result is freed before the next call starts.
            every = timed(kp.extract_keywords_with_span, part)[0]
            longest = timed(kp.extract_longest_keywords_with_span, part)[0]
            if i:  # the first pair warms caches and the allocator
                ratios.append(every / longest)
                everys.append(every)
                longests.append(longest)
        mb = utf8_len(part) / 1e6
        self.log(self.record(corpus=corpus_name, keywords=n, mode=mode, system=LIBLOOM,
                             op=LONGEST_RATIO_OP, value=statistics.median(ratios), unit="x",
                             bytes=utf8_len(part), runs=len(ratios),
                             with_span_mb_per_s=mb / statistics.median(everys),
                             longest_mb_per_s=mb / statistics.median(longests)))

    def libloom_text(self, kp, text, n, mode, corpus_name):
        for op in ("extract_keywords", "extract_keywords_with_span", "replace_keywords",
                   LONGEST_OP):
            r = self.timer.text(getattr(kp, op), text)
            self.text_record(r, corpus_name, n, mode, LIBLOOM, op)
        self.longest_ratio(kp, text, n, mode, corpus_name)

    def libloom_lists(self, kp, sentences, n, mode):
        for op in ("extract_keywords_from_list", "extract_keywords_with_span_from_list"):
            r = self.timer.texts(getattr(kp, op), sentences)
            self.texts_record(r, "sentences", n, mode, LIBLOOM, op)

    def sentence_calls(self, kp, sentences, n, mode, op="one sentence per call (with_span)"):
        """Cost of one extract_keywords_with_span call on a ~60-char sentence."""
        sample = sentences[:SENTENCE_CALL_SAMPLE]
        f = kp.extract_keywords_with_span
        r = self.timer.texts(lambda texts: [f(s) for s in texts], sample)
        rec = self.record(corpus="sentences", keywords=n, mode=mode, system=LIBLOOM, op=op,
                          value=r["median_s"] / r["texts"] * 1e6, unit="us/call",
                          texts=r["texts"], whole=r["whole"], runs=r["runs"],
                          matches=sum(len(f(s)) for s in sample))
        self.log(rec)

    def padded_sentence_calls(self, small, padding, sentences, mode):
        """The short-sentence cost with the 100 keywords plus many that never occur.

        With the plain 1M set a sentence holds about four matches where the
        100 set gives none, so the two calls do different work. Here the
        results are those of the 100 set, and only the stored count differs.
        """
        kp = self.libloom.PyKeywordProcessor(case_sensitive=mode == "exact")
        kp.add_keywords_with_clean_name_from_iter((k, corpus.clean_name(k)) for k in small)
        kp.add_keywords_from_iter(padding)
        self.sentence_calls(kp, sentences, len(small) + len(padding), mode,
                            op=PADDED_SENTENCE_OP)
        del kp

    def libloom_threads(self, keywords, english, sentences):
        """One batch of work from a ThreadPoolExecutor of one thread and of two:
        large texts (a search gives the interpreter lock up while the engine
        runs) and ~60-char sentences, as lists and one per call (too short a
        call to give the lock up)."""
        quick = self.args.quick
        chars = min(THREAD_TEXT_CHARS, len(english) // 4)
        pieces = [text_slice(english[i:], chars) for i in range(0, len(english) - chars + 1, chars)]
        texts = [pieces[i % len(pieces)] for i in range(8 if quick else 12)]
        chunk = THREAD_SENTENCE_CHUNK
        chunks = [sentences[i:i + chunk] for i in range(0, min(len(sentences), 40 * chunk), chunk)]
        repeats = 2 if quick else 3
        for mode in MODES:
            kp = self.libloom.PyKeywordProcessor(case_sensitive=mode == "exact")
            kp.add_keywords_with_clean_name_from_iter((k, corpus.clean_name(k)) for k in keywords)
            one_by_one = kp.extract_keywords_with_span
            for corpus_name, op, fn, work in (
                ("english", "extract_keywords_with_span", kp.extract_keywords_with_span, texts),
                ("english", "extract_keywords", kp.extract_keywords, texts),
                ("english", "replace_keywords", kp.replace_keywords, texts),
                ("sentences", "extract_keywords_with_span_from_list",
                 kp.extract_keywords_with_span_from_list, chunks),
                ("sentences", "one sentence per call (with_span)",
                 lambda texts: [one_by_one(t) for t in texts], chunks),
            ):
                self.thread_scaling(fn, work, corpus_name, len(keywords), mode, op, repeats)
            del kp

    def thread_scaling(self, fn, work, corpus_name, n, mode, op, repeats):
        """Wall and CPU time of list(pool.map(fn, work)) for each pool size,
        the sizes taking turns, and the speedup of the largest pool."""
        samples = {workers: [] for workers in THREAD_COUNTS}
        outcome = {}
        for _ in range(repeats):
            for workers in THREAD_COUNTS:
                with ThreadPoolExecutor(workers) as pool:
                    list(pool.map(fn, work[:workers]))  # threads started and warm
                    gc.disable()
                    try:
                        wall, cpu = time.perf_counter(), time.process_time()
                        results = list(pool.map(fn, work))
                        samples[workers].append((time.perf_counter() - wall,
                                                 time.process_time() - cpu))
                    finally:
                        gc.enable()
                outcome.setdefault(workers, results)
                del results
        if any(outcome[w] != outcome[THREAD_COUNTS[0]] for w in THREAD_COUNTS):
            sys.exit(f"threads: {op} gave different results on pools of different sizes")
        wall = {w: statistics.median(x[0] for x in samples[w]) for w in THREAD_COUNTS}
        cpu = {w: statistics.median(x[1] for x in samples[w]) for w in THREAD_COUNTS}
        size = sum(map(utf8_len, work)) if isinstance(work[0], str) else sum(map(len, work))
        self.log(self.record(corpus=corpus_name, keywords=n, mode=mode, system=LIBLOOM,
                             op=THREADS_OP + op, value=wall[1] / wall[THREAD_COUNTS[-1]],
                             unit="x speedup", runs=repeats, tasks=len(work),
                             **({"bytes": size} if isinstance(work[0], str) else {"texts": size}),
                             wall_s={str(w): wall[w] for w in THREAD_COUNTS},
                             cpu_s={str(w): cpu[w] for w in THREAD_COUNTS}))

    # --- peers ---------------------------------------------------------------

    def peer_list(self, n):
        names = ["pyahocorasick", "ahocorasick-rs", "re", "regex", "token trie"]
        out = []
        for name in names:
            if name in self.missing:
                continue
            if name in ("re", "regex") and n > REGEX_MAX_KEYWORDS:
                continue
            if name in self.args.skip_peer:
                continue
            out.append(name)
        return out

    def build_peer(self, name, pairs, mode, corpus_name):
        folded = mode == "folded"
        makers = {
            "pyahocorasick": lambda: peers.PyAhoCorasick(pairs, folded),
            "ahocorasick-rs": lambda: peers.AhoCorasickRs(pairs, folded),
            "re": lambda: peers.RegexAlternation(pairs, folded, "re"),
            "regex": lambda: peers.RegexAlternation(pairs, folded, "regex"),
            "token trie": lambda: peers.TokenTrie(pairs, folded),
        }
        settle_memory()
        before = measure.rss()
        seconds, peer = timed(makers[name])
        grown = measure.rss() - before
        n = len(pairs)
        base = dict(corpus=corpus_name, keywords=n, mode=mode, system=name)
        self.log(self.record(**base, op="build", value=seconds, unit="s", runs=1))
        self.log(self.record(**base, op="memory", value=grown / n, unit="bytes/keyword",
                             rss_delta=grown))
        return peer

    def peer_text(self, peer, name, text, n, mode, corpus_name, with_replace=True):
        r = self.timer.text(peer.spans, text)
        self.text_record(r, corpus_name, n, mode, name, "extract_keywords_with_span")
        if with_replace:
            r = self.timer.text(peer.replace, text)
            self.text_record(r, corpus_name, n, mode, name, "replace_keywords")

    # --- other keyword sets, worst cases, additions between searches -------

    def keyword_set_rows(self, english, sizes):
        """The English text with the gazetteer-like terms and the n-grams."""
        for set_name, make in KEYWORD_SETS.items():
            for n in [n for n in sizes if n >= 10_000]:
                keywords = make(n)
                pairs = [(k, corpus.clean_name(k)) for k in keywords]
                print(f"\n== {set_name}, {measure.label(n)} keywords ==", flush=True)
                for mode in MODES:
                    if self.libloom is not None:
                        kp = self.libloom_processor(keywords, mode, set_name)
                        for op in ("extract_keywords_with_span", "replace_keywords", LONGEST_OP):
                            r = self.timer.text(getattr(kp, op), english)
                            self.text_record(r, set_name, n, mode, LIBLOOM, op)
                        self.longest_ratio(kp, english, n, mode, set_name)
                        del kp
                    for name in self.peer_list(n):
                        if name in ("re", "regex", "token trie"):
                            continue
                        peer = self.build_peer(name, pairs, mode, set_name)
                        self.peer_text(peer, name, english, n, mode, set_name)
                        del peer
                    settle_memory()

    def repeated_keyword(self):
        """One keyword of n repeated words, searched in a text of the same n
        words: a walk from every start would take time n squared."""
        for n in (250_000, 1_000_000):
            text = " ".join(["word"] * n)
            for mode in MODES:
                kp = self.libloom.PyKeywordProcessor(case_sensitive=mode == "exact")
                kp.add_keyword(text, "repeated")
                kp.extract_keywords("word")  # the first search links the automaton
                seconds, result = timed(kp.extract_keywords_with_span, text)
                self.log(self.record(corpus="repeated", keywords=n, mode=mode, system=LIBLOOM,
                                     op=REPEATED_OP, value=seconds, unit="s", matches=len(result)))
                del kp

    def turns(self, keywords, sentences, newcomers):
        """On a processor of `keywords`: adding one keyword and searching one
        sentence in turns, against the same additions and searches timed
        apart, per pair. The additions go to the recent keywords' trie until
        it reaches a quarter of the automaton; then it is folded in and the
        next search relinks (which the figures include)."""
        n = len(keywords)
        for mode in MODES:
            def fresh():
                kp = self.libloom.PyKeywordProcessor(case_sensitive=mode == "exact")
                kp.add_keywords_from_iter(keywords)
                kp.extract_keywords("warm up")  # links
                return kp

            def in_turns(kp):
                add, search = kp.add_keyword, kp.extract_keywords_with_span
                for word, sentence in zip(newcomers, sentences):
                    add(word)
                    search(sentence)

            def adds(kp):
                add = kp.add_keyword
                for word in newcomers:
                    add(word)

            def searches(kp):
                search = kp.extract_keywords_with_span
                for sentence in sentences[:len(newcomers)]:
                    search(sentence)

            k = len(newcomers)
            kp = fresh()
            both, _ = timed(in_turns, kp)
            del kp
            kp = fresh()
            alone_add, _ = timed(adds, kp)
            alone_search, _ = timed(searches, kp)
            del kp
            for op, seconds in zip(TURNS_OPS, (both, alone_add, alone_search)):
                self.log(self.record(corpus="turns", keywords=n, mode=mode, system=LIBLOOM, op=op,
                                     value=seconds / k * 1e6, unit="us/pair", pairs=k))
            settle_memory()

    def peer_lists(self, peer, name, sentences, n, mode):
        r = self.timer.texts(peer.spans_list, sentences)
        self.texts_record(r, "sentences", n, mode, name, "extract_keywords_with_span_from_list")

    # --- records -------------------------------------------------------------

    def text_record(self, r, corpus_name, n, mode, system, op):
        self.log(self.record(corpus=corpus_name, keywords=n, mode=mode, system=system, op=op,
                             value=r["mb_per_s"], unit="MB/s", bytes=r["bytes"],
                             whole=r["whole"], runs=r["runs"], median_s=r["median_s"],
                             matches=count_matches(r["result"])))

    def texts_record(self, r, corpus_name, n, mode, system, op):
        self.log(self.record(corpus=corpus_name, keywords=n, mode=mode, system=system, op=op,
                             value=r["texts_per_s"], unit="texts/s", texts=r["texts"],
                             whole=r["whole"], runs=r["runs"], median_s=r["median_s"],
                             matches=count_matches(r["result"])))

    # --- driver --------------------------------------------------------------

    def run(self):
        args = self.args
        quick = args.quick
        started = time.perf_counter()
        print("preparing data (cached under benchmarks/data/) ...", flush=True)
        english = corpus.english_text(2 if quick else 20)
        mixed = corpus.mixed_text(0.5 if quick else 5)
        sentences = corpus.sentences(50_000 if quick else 1_000_000)
        all_keywords = corpus.keywords(max(args.sizes + [THREAD_KEYWORDS]))
        mixed_keywords = corpus.mixed_keywords(10_000)
        self.data = {
            "english_bytes": utf8_len(english), "mixed_bytes": utf8_len(mixed),
            "sentences": len(sentences),
            "sentence_mean_chars": sum(map(len, sentences)) / len(sentences),
        }
        print(f"data: English {self.data['english_bytes'] / 1e6:.1f} MB, mixed "
              f"{self.data['mixed_bytes'] / 1e6:.1f} MB, {len(sentences):,} sentences "
              f"of {self.data['sentence_mean_chars']:.0f} chars; ready after "
              f"{time.perf_counter() - started:.0f} s", flush=True)
        if any(n > REGEX_MAX_KEYWORDS for n in args.sizes):
            self.note(f"re and regex alternations are skipped above {REGEX_MAX_KEYWORDS:,} "
                      "keywords: compiling one takes from seconds to minutes and it matches "
                      "at a few KB/s")
        self.note("slow systems run on a prefix of the text or of the sentence list, sized so "
                  "that one run takes about half a second; the 'on N MB' / 'on N texts' suffix says so")

        if self.libloom is not None and (args.only_threads or not args.skip_threads):
            n = THREAD_KEYWORDS if THREAD_KEYWORDS in args.sizes or args.only_threads \
                else args.sizes[0]
            print(f"\n== threads, {measure.label(n)} keywords: wall time on a pool of "
                  f"{' and of '.join(map(str, THREAD_COUNTS))} ==", flush=True)
            self.libloom_threads(all_keywords[:n], english, sentences)
        if args.only_threads:
            self.elapsed = time.perf_counter() - started
            self.peak_rss = measure.peak_rss()
            return

        if self.libloom is not None and 100 not in args.sizes:
            # The short-sentence cost with 100 keywords stored, the baseline of a goal.
            small = all_keywords[:100]
            for mode in MODES:
                kp = self.libloom.PyKeywordProcessor(case_sensitive=mode == "exact")
                kp.add_keywords_with_clean_name_from_iter((k, corpus.clean_name(k)) for k in small)
                self.sentence_calls(kp, sentences, 100, mode)
                del kp
            # The same 100, and the rest of the largest set made absent from
            # every text: each of their words gets the suffix "zq".
            padding = [re.sub(r"(\w+)", r"\1zq", k) for k in all_keywords[100:]]
            for mode in MODES:
                self.padded_sentence_calls(small, padding, sentences, mode)
            del padding

        for n in args.sizes:
            keywords = all_keywords[:n]
            pairs = [(k, corpus.clean_name(k)) for k in keywords]
            print(f"\n== {measure.label(n)} keywords == ({time.perf_counter() - started:.0f} s into the run)",
                  flush=True)
            for mode in MODES:
                if self.libloom is not None:
                    self.libloom_build(keywords, mode, "english")
                    kp = self.libloom_processor(keywords, mode, "english")
                    self.libloom_text(kp, english, n, mode, "english")
                    self.libloom_lists(kp, sentences, n, mode)
                    self.sentence_calls(kp, sentences, n, mode)
                    del kp
                for name in self.peer_list(n):
                    peer = self.build_peer(name, pairs, mode, "english")
                    self.peer_text(peer, name, english, n, mode, "english",
                                   with_replace=name != "regex")
                    if name not in ("re", "regex"):
                        self.peer_lists(peer, name, sentences, n, mode)
                    del peer
                settle_memory()

        self.keyword_set_rows(english, args.sizes)
        if self.libloom is not None:
            print("\n== worst case, and additions between searches ==", flush=True)
            self.repeated_keyword()
            n = max(args.sizes)
            k = min(300_000, n * 3 // 10)
            newcomers = corpus.terms(n + k)[n:] if n >= 1_000_000 else corpus.terms(2 * n)[n:n + k]
            self.turns(all_keywords[:n], sentences[:k], newcomers)

        if not args.skip_mixed:
            n = len(mixed_keywords)
            pairs = [(k, corpus.clean_name(k)) for k in mixed_keywords]
            print(f"\n== mixed-script text, {measure.label(n)} keywords == "
                  f"({time.perf_counter() - started:.0f} s into the run)", flush=True)
            for mode in MODES:
                if self.libloom is not None:
                    kp = self.libloom_processor(mixed_keywords, mode, "mixed")
                    self.libloom_text(kp, mixed, n, mode, "mixed")
                    del kp
                for name in self.peer_list(n):
                    if name == "regex":
                        continue  # re stands for both alternations here
                    peer = self.build_peer(name, pairs, mode, "mixed")
                    self.peer_text(peer, name, mixed, n, mode, "mixed", with_replace=False)
                    del peer
                settle_memory()

        self.elapsed = time.perf_counter() - started
        self.peak_rss = measure.peak_rss()


# ----------------------------------------------------------------------------
# Reporting


def find(records, **where):
    for r in records:
        if all(r.get(k) == v for k, v in where.items()):
            return r
    return None


def fmt(value, unit=""):
    if value is None:
        return "-"
    if value >= 100:
        return f"{value:,.0f}{unit}"
    if value >= 1:
        return f"{value:.1f}{unit}"
    return f"{value:.2g}{unit}"


def print_table(title, header, rows):
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    print(f"\n{title}")
    line = "  ".join(str(h).rjust(w) if i else str(h).ljust(w) for i, (h, w) in enumerate(zip(header, widths)))
    print(line)
    print("-" * len(line))
    for row in rows:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(row, widths))))


def systems_in(records):
    present = {r["system"] for r in records}
    return [s for s in SYSTEMS if s in present]


def row_keys(records, corpora=TEXT_CORPORA):
    keys = []
    for r in records:
        key = (r["corpus"], r["keywords"], r["mode"])
        if r["corpus"] in corpora and key not in keys and not r["op"].startswith(THREADS_OP):
            keys.append(key)
    # By corpus, then keyword count, then mode, whatever order they ran in.
    return sorted(keys, key=lambda k: (corpora.index(k[0]), k[1], MODES.index(k[2])))


def throughput_tables(records):
    systems = systems_in(records)
    for op, unit, corpora, title in (
        ("extract_keywords_with_span", "MB/s", TEXT_CORPORA,
         "extract_keywords_with_span: MB/s (* = measured on a prefix of the text)"),
        ("replace_keywords", "MB/s", TEXT_CORPORA, "replace_keywords: MB/s"),
        ("extract_keywords_with_span_from_list", "texts/s", ("sentences",),
         "extract_keywords_with_span_from_list over ~60-char sentences: sentences/s"),
    ):
        rows = []
        for c, n, mode in row_keys(records, corpora):
            row = [f"{c} {measure.label(n)} {mode}"]
            for s in systems:
                r = find(records, corpus=c, keywords=n, mode=mode, system=s, op=op)
                row.append("-" if r is None else fmt(r["value"]) + ("" if r.get("whole", True) else "*"))
            if any(x != "-" for x in row[1:]):
                rows.append(row)
        if rows:
            print_table(title, ["workload"] + systems, rows)


def ratio_table(records):
    if not find(records, system=LIBLOOM):
        return
    others = [s for s in systems_in(records) if s != LIBLOOM]
    rows = []
    for op, corpora in (("extract_keywords_with_span", TEXT_CORPORA),
                        ("replace_keywords", TEXT_CORPORA),
                        ("extract_keywords_with_span_from_list", ("sentences",))):
        for c, n, mode in row_keys(records, corpora):
            mine = find(records, corpus=c, keywords=n, mode=mode, system=LIBLOOM, op=op)
            if mine is None:
                continue
            row = [f"{op.replace('extract_keywords', 'extract')} {c} {measure.label(n)} {mode}"]
            for s in others:
                r = find(records, corpus=c, keywords=n, mode=mode, system=s, op=op)
                row.append("-" if r is None else fmt(mine["value"] / r["value"], "x"))
            if any(x != "-" for x in row[1:]):
                rows.append(row)
    if rows:
        print_table("libloom / peer (higher is better for libloom)", ["workload"] + others, rows)


def libloom_table(records):
    """Every libloom method side by side, one row per keyword set and mode."""
    columns = (
        ("english", "extract_keywords", "extract MB/s"),
        ("english", "extract_keywords_with_span", "with_span MB/s"),
        ("english", "replace_keywords", "replace MB/s"),
        ("english", LONGEST_OP, "longest MB/s"),
        ("sentences", "extract_keywords_from_list", "from_list sent/s"),
        ("sentences", "extract_keywords_with_span_from_list", "with_span_from_list sent/s"),
        ("sentences", "one sentence per call (with_span)", "us per sentence call"),
        ("english", "add_keywords_from_iter", "add s"),
        ("english", "memory", "bytes/kw"),
        ("english", "memory beyond keyword text", "beyond text bytes/kw"),
    )
    keys = []
    for r in records:
        key = (r["keywords"], r["mode"])
        if (r["system"] == LIBLOOM and r["corpus"] in ("english", "sentences") and key not in keys
                and not r["op"].startswith(THREADS_OP)):
            keys.append(key)
    rows = []
    for n, mode in sorted(keys, key=lambda k: (k[0], MODES.index(k[1]))):
        row = [f"{measure.label(n)} {mode}"]
        for c, op, _ in columns:
            r = find(records, corpus=c, keywords=n, mode=mode, system=LIBLOOM, op=op)
            row.append("-" if r is None else fmt(r["value"]) + ("" if r.get("whole", True) else "*"))
        rows.append(row)
    for c, n, mode in row_keys(records, ("mixed",)):
        row = [f"mixed {measure.label(n)} {mode}"]
        for col_corpus, op, _ in columns:
            r = find(records, corpus="mixed", keywords=n, mode=mode, system=LIBLOOM, op=op)
            row.append("-" if r is None or col_corpus != "english" else fmt(r["value"]))
        rows.append(row)
    if rows:
        print_table("libloom, every method (English text and ~60-char sentences)",
                    ["keywords"] + [c[2] for c in columns], rows)


def thread_rows(records):
    """(workload, wall time per pool size, speedup, CPU time per pool size)
    of the thread records, in the order they ran."""
    rows = []
    for r in records:
        if r["op"].startswith(THREADS_OP):
            name = f"{r['op'][len(THREADS_OP):]}, {r['corpus']} {measure.label(r['keywords'])} {r['mode']}"
            rows.append((name, r["wall_s"], r["value"], r["cpu_s"]))
    return rows


def thread_table(records):
    rows = thread_rows(records)
    if not rows:
        return
    counts = list(rows[0][1])
    header = (["workload"] + [f"{w} thread{'s' * (w != '1')} s" for w in counts] + ["speedup"]
              + [f"CPU s ({w})" for w in counts])
    print_table("threads: the same work on a pool of each size, wall time (median)", header,
                [[name] + [f"{wall[w]:.3f}" for w in counts] + [f"{speedup:.2f}x"]
                 + [f"{cpu[w]:.3f}" for w in counts] for name, wall, speedup, cpu in rows])


def build_tables(records):
    systems = systems_in(records)
    rows_t, rows_m = [], []
    for c, n, mode in row_keys(records, ("english",)):
        row_t = [f"{measure.label(n)} {mode}"]
        row_m = [f"{measure.label(n)} {mode}"]
        for s in systems:
            op = "add_keywords_from_iter" if s == LIBLOOM else "build"
            r = find(records, corpus=c, keywords=n, mode=mode, system=s, op=op)
            row_t.append("-" if r is None else fmt(r["value"], " s"))
            r = find(records, corpus=c, keywords=n, mode=mode, system=s, op="memory")
            row_m.append("-" if r is None else fmt(r["value"]))
        rows_t.append(row_t)
        rows_m.append(row_m)
    if rows_t:
        print_table("build time (libloom: add_keywords_from_iter over a list)", ["keywords"] + systems, rows_t)
        print_table("memory: RSS growth while building / keyword count (bytes per keyword)",
                    ["keywords"] + systems, rows_m)


def goals(records, sizes):
    """(text, value text, met or None when not measured) for each goal."""
    out = []

    def get(op, n, mode, system=LIBLOOM, corpus_name="english"):
        r = find(records, corpus=corpus_name, keywords=n, mode=mode, system=system, op=op)
        return None if r is None else r["value"]

    def add(text, value, target, better="higher", shown=None):
        if value is None:
            out.append((text, "not measured", None))
            return
        met = value >= target if better == "higher" else value <= target
        out.append((text, shown or fmt(value), met))

    span = "extract_keywords_with_span"
    add("10k exact extract_keywords_with_span >= 150 MB/s", get(span, 10_000, "exact"), 150,
        shown=f"{fmt(get(span, 10_000, 'exact'))} MB/s")
    for peer_name, target in (("pyahocorasick", 10), ("re", 1000)):
        mine, theirs = get(span, 10_000, "exact"), get(span, 10_000, "exact", peer_name)
        ratio = None if mine is None or theirs is None else mine / theirs
        add(f"10k exact with_span >= {target}x {peer_name}", ratio, target,
            shown=None if ratio is None else f"{fmt(ratio)}x ({fmt(mine)} vs {fmt(theirs)} MB/s)")
    v = get(span, 10_000, "folded")
    add("10k folded extract_keywords_with_span >= 100 MB/s", v, 100, shown=v and f"{fmt(v)} MB/s")
    for mode in MODES:
        v = get(span, 100_000, mode)
        add(f"100k {mode} extract_keywords_with_span >= 60 MB/s", v, 60, shown=v and f"{fmt(v)} MB/s")
        theirs = get(span, 100_000, mode, "pyahocorasick")
        ratio = None if v is None or theirs is None else v / theirs
        add(f"100k {mode} with_span >= 25x pyahocorasick", ratio, 25,
            shown=None if ratio is None else f"{fmt(ratio)}x ({fmt(v)} vs {fmt(theirs)} MB/s)")
    for mode in MODES:
        a, b = get(span, 10_000, mode), get(span, 1_000_000, mode)
        slowdown = None if a is None or b is None else a / b
        add(f"1M {mode} with_span within 3x of 10k", slowdown, 3, better="lower",
            shown=None if slowdown is None else f"{fmt(slowdown)}x slower ({fmt(b)} vs {fmt(a)} MB/s)")
    for mode in MODES:
        op = "one sentence per call (with_span)"
        a, b = get(op, 100, mode, corpus_name="sentences"), get(op, 1_000_000, mode, corpus_name="sentences")
        ratio = None if a is None or b is None else b / a
        add(f"~60-char sentence, {mode}: 1M keywords stored costs <= 1.5x of 100", ratio, 1.5,
            better="lower",
            shown=None if ratio is None else f"{fmt(ratio)}x ({fmt(b)} vs {fmt(a)} us/call)")
    for mode in MODES:
        a = get("one sentence per call (with_span)", 100, mode, corpus_name="sentences")
        b = get(PADDED_SENTENCE_OP, 1_000_000, mode, corpus_name="sentences")
        ratio = None if a is None or b is None else b / a
        add(f"~60-char sentence, {mode}, same matches: 100 found + 999,900 absent <= 1.5x of 100",
            ratio, 1.5, better="lower",
            shown=None if ratio is None else f"{fmt(ratio)}x ({fmt(b)} vs {fmt(a)} us/call)")
    for mode in MODES:
        v = get("extract_keywords_from_list", 10_000, mode, corpus_name="sentences")
        add(f"10k {mode} extract_keywords_from_list >= 1M sentences/s", v, 1_000_000,
            shown=v and f"{fmt(v)} sentences/s")
    v = get(THREADS_OP + "extract_keywords_with_span", THREAD_KEYWORDS, "exact")
    add(f"{THREAD_COUNTS[-1]} threads over large texts (10k exact, with_span) >= 1.7x one thread",
        v, 1.7, shown=v and f"{v:.2f}x")
    for mode in MODES:
        v = get("add_keywords_from_iter", 1_000_000, mode)
        add(f"add_keywords_from_iter, 1M keywords, {mode} < 1 s", v, 1.0, better="lower",
            shown=v and f"{fmt(v)} s")
    for mode in MODES:
        v = get("memory beyond keyword text", 1_000_000, mode)
        add(f"memory beyond keyword text, 1M keywords, {mode} < 100 bytes/keyword", v, 100,
            better="lower", shown=v is not None and f"{fmt(v)} bytes/keyword" or None)

    # Linear time, whatever the keywords; other keyword sets; additions
    # between searches.
    for mode in MODES:
        v = get(REPEATED_OP, 1_000_000, mode, corpus_name="repeated")
        add(f"one keyword of 1M repeated words, {mode}, in the same text < 1 s", v, 1.0, better="lower",
            shown=v and f"{fmt(v)} s")
    for set_name, n, mode, target in (("terms", 10_000, "exact", 250), ("terms", 10_000, "folded", 200),
                                      ("terms", 100_000, "exact", 100), ("ngrams", 10_000, "exact", 100),
                                      ("ngrams", 100_000, "exact", 60)):
        v = get(span, n, mode, corpus_name=set_name)
        add(f"{set_name} {measure.label(n)} {mode} extract_keywords_with_span >= {target} MB/s", v, target,
            shown=v and f"{fmt(v)} MB/s")
    for c, n, mode in row_keys(records, ("english", "terms", "ngrams")):
        if n < 10_000:
            continue
        mine = get(span, n, mode, corpus_name=c)
        theirs = [get(span, n, mode, p, corpus_name=c) for p in ("pyahocorasick", "ahocorasick-rs")]
        theirs = [t for t in theirs if t is not None]
        ratio = None if mine is None or not theirs else mine / max(theirs)
        add(f"{c} {measure.label(n)} {mode} with_span >= 10x the best automaton peer", ratio, 10,
            shown=None if ratio is None else f"{fmt(ratio)}x ({fmt(mine)} vs {fmt(max(theirs))} MB/s)")
    for mode in MODES:
        n = max((r["keywords"] for r in records if r["corpus"] == "turns"), default=None)
        if n is None:
            continue
        both, alone_add, alone_search = (get(op, n, mode, corpus_name="turns") for op in TURNS_OPS)
        ratio = None if None in (both, alone_add, alone_search) else both / (alone_add + alone_search)
        add(f"{measure.label(n)} keywords, {mode}: add one + search one sentence in turns <= 2x apart", ratio, 2,
            better="lower", shown=None if ratio is None else
            f"{fmt(ratio)}x ({fmt(both)} vs {fmt(alone_add)} + {fmt(alone_search)} us)")
    for c, n, mode in row_keys(records, TEXT_CORPORA):
        longest, every = get(LONGEST_OP, n, mode, corpus_name=c), get(span, n, mode, corpus_name=c)
        if longest is None or every is None:
            continue
        ratio = get(LONGEST_RATIO_OP, n, mode, corpus_name=c)
        if ratio is None:  # a run saved before the alternating timing
            ratio, how = longest / every, ""
        else:
            r = find(records, corpus=c, keywords=n, mode=mode, system=LIBLOOM, op=LONGEST_RATIO_OP)
            longest, every = r.get("longest_mb_per_s", longest), r.get("with_span_mb_per_s", every)
            how = "in alternation, "
        add(f"{c} {measure.label(n)} {mode}: extract_longest_keywords_with_span at least as fast as with_span",
            ratio, 1.0, shown=f"{ratio:.2f}x ({how}{fmt(longest)} vs {fmt(every)} MB/s)")
    for mode in MODES:
        v = get("add_keywords_from_iter", 1_000_000, mode)
        add(f"adding, 1M keywords, {mode} >= 1M keywords/s", None if v is None else 1_000_000 / v, 1_000_000,
            shown=v and f"{fmt(1_000_000 / v)} keywords/s")
    return out


def print_goals(goal_rows):
    print("\ngoals (printed, not asserted)")
    for text, shown, met in goal_rows:
        state = "not measured" if met is None else ("met" if met else "NOT MET")
        print(f"  [{state:^12}] {text}: {shown}")


def chart(records, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(12, 5), sharey=True)
    for ax, mode in zip(axes, MODES):
        for s in systems_in(records):
            points = sorted((r["keywords"], r["value"]) for r in records
                            if r["corpus"] == "english" and r["mode"] == mode and r["system"] == s
                            and r["op"] == "extract_keywords_with_span")
            if points:
                ax.plot([p[0] for p in points], [p[1] for p in points], marker="o", label=s)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(f"English text, {mode} ({'case-sensitive' if mode == 'exact' else 'case folding'})")
        ax.set_xlabel("keywords stored")
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("extract_keywords_with_span throughput (MB/s)")
    axes[1].legend(loc="best", fontsize=9)
    fig.suptitle("Keyword extraction with whole-word spans: throughput vs keyword count")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def versions():
    out = {"python": platform.python_version()}
    for dist in ("libloom", "pyahocorasick", "ahocorasick-rs", "regex", "matplotlib"):
        try:
            out[dist] = importlib.metadata.version(dist)
        except importlib.metadata.PackageNotFoundError:
            pass
    return out


def repo_commit():
    """The commit of the checkout this script runs from (the module may differ)."""
    import subprocess

    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=Path(__file__).parent,
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor()


def markdown_tables(records):
    """The README's result tables, in Markdown."""
    systems = systems_in(records)
    lines = []

    def table(title, header, rows):
        lines.extend(["", f"**{title}**", "", "| " + " | ".join(header) + " |",
                      "|" + " --- |" * len(header)])
        lines.extend("| " + " | ".join(row) + " |" for row in rows)

    for op, corpora, unit in (("extract_keywords_with_span", TEXT_CORPORA, "MB/s"),
                              ("replace_keywords", TEXT_CORPORA[:-1], "MB/s"),
                              ("extract_keywords_with_span_from_list", ("sentences",), "sentences/s")):
        rows = []
        for c, n, mode in row_keys(records, corpora):
            row = [f"{c} {measure.label(n)} {mode}"]
            for s in systems:
                r = find(records, corpus=c, keywords=n, mode=mode, system=s, op=op)
                row.append("-" if r is None else fmt(r["value"]) + ("" if r.get("whole", True) else "*"))
            if any(x != "-" for x in row[1:]):
                rows.append(row)
        if rows:
            table(f"{op}, {unit}", ["workload"] + systems, rows)
    rows = []
    for n, mode in sorted({(r["keywords"], r["mode"]) for r in records
                           if r["system"] == LIBLOOM and r["corpus"] == "english"
                           and not r["op"].startswith(THREADS_OP)},
                          key=lambda k: (k[0], MODES.index(k[1]))):
        def v(op, c="english"):
            r = find(records, corpus=c, keywords=n, mode=mode, system=LIBLOOM, op=op)
            return "-" if r is None else fmt(r["value"])
        rows.append([f"{measure.label(n)} {mode}", v("extract_keywords"), v("extract_keywords_with_span"),
                     v("replace_keywords"), v(LONGEST_OP), v("extract_keywords_from_list", "sentences"),
                     v("one sentence per call (with_span)", "sentences"),
                     v("add_keywords_from_iter"), v("memory"), v("memory beyond keyword text")])
    if rows:
        table("libloom, every method",
              ["keywords", "extract MB/s", "with_span MB/s", "replace MB/s", "longest MB/s",
               "from_list sentences/s",
               "us per sentence call", "add_keywords_from_iter s", "bytes/keyword",
               "beyond text bytes/keyword"], rows)
    rows = thread_rows(records)
    if rows:
        counts = list(rows[0][1])
        table("threads: the same work on a pool of each size, wall time",
              ["workload"] + [f"{w} thread{'s' * (w != '1')}" for w in counts] + ["speedup"],
              [[name] + [f"{wall[w]:.3f} s" for w in counts] + [f"{speedup:.2f}x"]
               for name, wall, speedup, _ in rows])
    rows = []
    for c, n, mode in row_keys(records, ("english",)):
        row = [f"{measure.label(n)} {mode}"]
        for s in systems:
            r = find(records, corpus=c, keywords=n, mode=mode, system=s,
                     op="add_keywords_from_iter" if s == LIBLOOM else "build")
            m = find(records, corpus=c, keywords=n, mode=mode, system=s, op="memory")
            row.append("-" if r is None else f"{fmt(r['value'])} s / {fmt(m['value']) if m else '-'} B")
        rows.append(row)
    if rows:
        table("build time / memory per keyword", ["keywords"] + systems, rows)
    return "\n".join(lines)


def report_from_json(path: Path) -> None:
    saved = json.loads(path.read_text(encoding="utf-8"))
    records = saved["records"]
    print(f"{saved['command']} at {saved['when']} on {saved['machine']['cpu']} "
          f"({saved['machine']['cores']} cores); took {saved['elapsed_s']} s, peak RSS "
          f"{saved['peak_rss_bytes'] / 1e6:,.0f} MB; load average {saved.get('load_average')}")
    throughput_tables(records)
    ratio_table(records)
    libloom_table(records)
    build_tables(records)
    thread_table(records)
    if saved["goals"]:
        print_goals([(g["goal"], g["measured"], g["met"]) for g in saved["goals"]])
    print("\nMarkdown:")
    print(markdown_tables(records))


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Benchmark libloom against pyahocorasick, ahocorasick-rs, re, regex "
                    "and a plain Python token trie, in one process.")
    parser.add_argument("--quick", action="store_true",
                        help="small data (2 MB text, 50k sentences), 1k and 10k keywords, fewer repeats")
    parser.add_argument("--sizes", help="keyword counts, e.g. 1k,10k,100k,1M "
                        "(default: all four; --quick: 1k,10k)")
    parser.add_argument("--skip-libloom", action="store_true", help="measure the peers only")
    parser.add_argument("--skip-peer", action="append", default=[], metavar="NAME",
                        help="leave out a peer (repeatable): pyahocorasick, ahocorasick-rs, re, regex, "
                             "'token trie'")
    parser.add_argument("--skip-mixed", action="store_true", help="leave out the mixed-script text")
    parser.add_argument("--skip-threads", action="store_true",
                        help="leave out the thread rows (a pool of 1 and of 2 threads)")
    parser.add_argument("--only-threads", action="store_true",
                        help="measure the thread rows alone")
    parser.add_argument("--out", type=Path, default=RESULTS_DIR,
                        help="folder for latest.json and throughput.png (default: benchmarks/results)")
    parser.add_argument("--from-json", type=Path, metavar="PATH",
                        help="measure nothing: print the tables (and Markdown) of a saved run")
    parser.add_argument("--note", help="free text kept in latest.json (e.g. which build of "
                        "libloom was measured)")
    parser.add_argument("--clock", choices=CLOCKS, default="cpu",
                        help="time by this process's CPU time (default; robust on a shared "
                             "machine) or by wall time")
    args = parser.parse_args(argv)
    global clock
    clock = args.clock
    if args.from_json:
        report_from_json(args.from_json)
        return
    if args.sizes:
        args.sizes = sorted({measure.parse_size(s) for s in args.sizes.split(",") if s.strip()})
    else:
        args.sizes = [1_000, 10_000] if args.quick else [1_000, 10_000, 100_000, 1_000_000]
    if max(args.sizes) > 1_000_000:
        parser.error("keyword sets go up to 1M")

    commit = repo_commit()
    load_before = os.getloadavg()
    if load_before[0] > 1.5:
        print(f"warning: load average {load_before[0]:.1f} on {os.cpu_count()} cores: "
              f"other work will move the figures{' (less so with CPU time)' if args.clock == 'cpu' else ''}",
              flush=True)
    bench = Bench(args)
    bench.run()
    load_after = os.getloadavg()
    records = bench.records
    throughput_tables(records)
    ratio_table(records)
    libloom_table(records)
    build_tables(records)
    thread_table(records)
    goal_rows = goals(records, args.sizes)
    if bench.libloom is not None:
        print_goals(goal_rows)
    print(f"\ntimes are {args.clock} time; peak RSS {bench.peak_rss / 1e6:,.0f} MB; "
          f"run took {bench.elapsed:.0f} s (wall); "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after")

    args.out.mkdir(parents=True, exist_ok=True)
    result = {
        "command": " ".join(["python", "benchmarks/run.py"] + (argv if argv is not None else sys.argv[1:])),
        "when": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
        "machine": {"cpu": cpu_model(), "cores": os.cpu_count(),
                    "platform": platform.platform()},
        "versions": versions(),
        "repo_commit": commit,
        "note": args.note,
        "data": bench.data,
        "sizes": args.sizes,
        "clock": args.clock,
        "elapsed_s": round(bench.elapsed, 1),
        "peak_rss_bytes": bench.peak_rss,
        "load_average": {"before": load_before[0], "after": load_after[0]},
        "notes": bench.notes,
        "goals": [{"goal": t, "measured": v, "met": m} for t, v, m in goal_rows]
                 if bench.libloom is not None else [],
        "records": records,
    }
    json_path = args.out / "latest.json"
    json_path.write_text(json.dumps(result, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    png_path = args.out / "throughput.png"
    chart(records, png_path)
    print(f"wrote {json_path} and {png_path}")


if __name__ == "__main__":
    main()
