"""The Arrow members on a dataframe column, against polars' own matcher and
the list path of Python strs, measured in one run.

The column: the benchmark's English text (corpus.english_text(4), 4 MB) cut
into sentences after each '.', '?' or '!' (about 51k sentences, 3.9 MB), as
a polars Series (exported as string_view). The keywords: the 10k gazetteer
terms and the 10k n-grams of benchmarks/corpus.py, with clean names, case
folded (the default mode).

Measured, each the median of --repeats runs, CPU time (all threads of the
process) and wall time:
  - extract_keywords_from_arrow and extract_keywords_with_span_from_arrow on
    one thread and on two, the result taken into a polars Series;
  - polars' str.extract_many(terms, overlapping=True, ascii_case_insensitive=True),
    which has no word boundaries and folds ASCII only;
  - today's list path: pl.Series(p.extract_keywords_from_list(s.to_list())).
Memory: each Arrow member once more in a fresh process, the peak RSS over
the RSS before the call (the column and the processor already built), next
to the size of the result's buffers.

    python benchmarks/arrow_bench.py [--repeats 5]
"""
from __future__ import annotations

import argparse
import ctypes
import gc
import json
import re
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import corpus  # noqa: E402
import measure  # noqa: E402

import libloom  # noqa: E402
import polars as pl  # noqa: E402
import pyarrow as pa  # noqa: E402


def column() -> pl.Series:
    text = corpus.english_text(4)
    sentences = [s for s in re.split(r"(?<=[.!?])\s+", text) if s]
    return pl.Series("text", sentences)


def processor(keywords: list[str]) -> libloom.PyKeywordProcessor:
    p = libloom.PyKeywordProcessor()
    p.add_keywords_with_clean_name_from_iter((k, corpus.clean_name(k)) for k in keywords)
    p.extract_keywords("link the automaton now")
    return p


def median_timed(fn, repeats: int) -> tuple[float, float]:
    """Median CPU and wall seconds of fn() (measure.timed), each result freed
    before the next call."""
    cpu, wall = [], []
    for _ in range(repeats):
        gc.collect()
        timing = measure.timed(fn)
        cpu.append(timing.cpu)
        wall.append(timing.wall)
        del timing
    return statistics.median(cpu), statistics.median(wall)


def memory_of(member: str, keyword_set: str, threads: int) -> dict:
    """In this (fresh) process: the peak RSS that one call adds, and its
    result's buffers."""
    s = column()
    p = processor(corpus.terms(10_000) if keyword_set == "terms" else corpus.ngrams(10_000))
    # One call first: the automaton's tables are mapped pages that a search
    # touches for the first time; they are the processor's, not the call's.
    warm = getattr(p, member)(s, threads=threads)
    del warm
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)  # what is free goes back, so that RSS counts what is used
    measure.reset_peak_rss()
    before = measure.rss()
    result = getattr(p, member)(s, threads=threads)
    peak = measure.peak_rss() - before
    buffers = sum(buffer.size for chunk in pa.chunked_array(result).chunks
                  for buffer in chunk.buffers() if buffer is not None)
    return {"peak_beyond_input": peak, "result_buffers": buffers}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--memory-of", nargs=3, metavar=("MEMBER", "KEYWORDS", "THREADS"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.memory_of:
        member, keyword_set, threads = args.memory_of
        print(json.dumps(memory_of(member, keyword_set, int(threads))))
        return

    s = column()
    mb = s.str.len_bytes().sum() / 1e6
    print(f"column: {len(s)} sentences, {mb:.2f} MB of UTF-8")
    rows = []

    def row(name: str, keywords: str, fn) -> None:
        cpu, wall = median_timed(fn, args.repeats)
        rows.append((name, keywords, cpu, wall))
        print(f"{name:<62} {keywords:<7} {cpu * 1e3:8.1f} ms CPU {mb / cpu:7.1f} MB/s"
              f" {wall * 1e3:8.1f} ms wall {mb / wall:7.1f} MB/s", flush=True)

    for keyword_set, keywords in (("terms", corpus.terms(10_000)), ("ngrams", corpus.ngrams(10_000))):
        p = processor(keywords)
        for threads in (1, 2):
            row(f"names, threads={threads}: pl.Series(extract_keywords_from_arrow(s))", keyword_set,
                lambda: pl.Series(p.extract_keywords_from_arrow(s, threads=threads)))
            row(f"spans, threads={threads}: pl.Series(..._with_span_from_arrow(s))", keyword_set,
                lambda: pl.Series(p.extract_keywords_with_span_from_arrow(s, threads=threads)))
        row("polars str.extract_many(overlapping=True)", keyword_set,
            lambda: s.str.extract_many(keywords, overlapping=True, ascii_case_insensitive=True))
        row("list path: pl.Series(extract_keywords_from_list(s.to_list()))", keyword_set,
            lambda: pl.Series(p.extract_keywords_from_list(s.to_list())))
        row("spans list path: extract_keywords_with_span_from_list(s.to_list())", keyword_set,
            lambda: p.extract_keywords_with_span_from_list(s.to_list()))

    print("\nratios (terms):")
    by = {(name.split(":")[0], k): (cpu, wall) for name, k, cpu, wall in rows}
    names1 = by[("names, threads=1", "terms")]
    print(f"  names 1 thread vs polars extract_many (CPU): {by[('polars str.extract_many(overlapping=True)', 'terms')][0] / names1[0]:.1f}x")
    print(f"  names 1 thread vs list path (CPU): {by[('list path', 'terms')][0] / names1[0]:.1f}x")
    for k in ("terms", "ngrams"):
        for kind in ("names", "spans"):
            one, two = by[(f"{kind}, threads=1", k)], by[(f"{kind}, threads=2", k)]
            print(f"  {kind} {k}: threads=2 wall speed-up {one[1] / two[1]:.2f}x")

    print("\npeak memory beyond the input (fresh process each):")
    for member in ("extract_keywords_from_arrow", "extract_keywords_with_span_from_arrow"):
        for threads in (1, 2):
            out = subprocess.run([sys.executable, __file__, "--memory-of", member, "terms", str(threads)],
                                 check=True, capture_output=True, text=True).stdout
            m = json.loads(out)
            print(f"  {member} threads={threads}: peak +{m['peak_beyond_input'] / 1e6:.2f} MB, result buffers "
                  f"{m['result_buffers'] / 1e6:.2f} MB ({m['peak_beyond_input'] / m['result_buffers']:.2f}x)")


if __name__ == "__main__":
    main()
