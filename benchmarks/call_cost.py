"""What a search costs, and what it does not: the per-call overhead against
the number of keywords stored, and throughput against the matches found and
the size of the set. Prints the table that README.md's "What it does"
and "Performance" sections quote.

    python benchmarks/call_cost.py                  # 100, 100 + 99,900 absent, 100k
    python benchmarks/call_cost.py --sizes 100,10k,1M

Data from benchmarks/corpus.py (made and cached on first use): the ~60-
character sentences, the 20 MB English prose and the nested keyword sets,
in the default case-folding mode. Rows:

  * N keywords: the first N of the set.
  * "100 + N absent": the same 100 plus the rest of the N-keyword set with
    each word suffixed "zq", so that none of them occurs: exactly the
    results of the 100, with N keywords stored. Against the 100 row, it
    shows what a larger set costs by itself (cache misses), with the
    matches held equal.

Columns:

  * us per call, no match: extract_keywords on a ~60-character sentence
    that holds no keyword of any row (the same 2,000 sentences for every
    row): the cost of a call and a scan that finds nothing.
  * us per call: the same over 2,000 sentences as drawn, with their matches.
  * MB/s: extract_keywords_with_span over the 20 MB of prose, and the
    matches it found per MB.

Times are this process's CPU time, the median of --repeats runs, so that
other work on the machine stretches the run but hardly its figures.
"""
from __future__ import annotations

import argparse
import re
import statistics
from collections.abc import Callable

import corpus
import measure
from libloom import PyKeywordProcessor

SAMPLE = 2_000


def cpu_seconds(call: Callable[[], object], repeats: int) -> float:
    """The median CPU time of `repeats` calls (measure.timed)."""
    return statistics.median(measure.timed(call).cpu for _ in range(repeats))


def processor_of(keywords: list[str]) -> PyKeywordProcessor:
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter(
        (keyword, corpus.clean_name(keyword)) for keyword in keywords)
    return processor


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="100,100k",
                        help="keyword counts; the first is the small set, and each larger "
                             "one is also run as the small set plus that many absent")
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    sizes = sorted(map(measure.parse_size, args.sizes.split(",")))
    small, largest = sizes[0], sizes[-1]

    everything = corpus.keywords(largest)
    text = corpus.english_text(20)
    megabytes = len(text.encode("utf-8")) / 1e6
    drawn = [s for s in corpus.sentences() if 50 <= len(s) <= 70][:SAMPLE]
    finds_anything = processor_of(everything)
    quiet = [s for s in corpus.sentences() if 50 <= len(s) <= 70
             and not finds_anything.extract_keywords(s)][:SAMPLE]
    del finds_anything

    rows: list[tuple[str, PyKeywordProcessor]] = [(measure.label(small), processor_of(everything[:small]))]
    for size in sizes[1:]:
        padded = processor_of(everything[:small])
        padded.add_keywords_from_iter(
            re.sub(r"(\w+)", r"\1zq", keyword) for keyword in everything[small:size])
        rows.append((f"{measure.label(small)} + {measure.label(size - small)} absent", padded))
        rows.append((measure.label(size), processor_of(everything[:size])))

    print(f"~60-character sentences ({SAMPLE} per column), {megabytes:.0f} MB of prose; "
          f"CPU time, median of {args.repeats}\n")
    print("| keywords | us per call, no match | us per call (matches per call) "
          "| extract_keywords_with_span MB/s (matches per MB) |")
    print("| --- | --- | --- | --- |")
    for name, processor in rows:
        extract = processor.extract_keywords
        no_match = cpu_seconds(lambda: [extract(s) for s in quiet], args.repeats) / len(quiet)
        per_call = cpu_seconds(lambda: [extract(s) for s in drawn], args.repeats) / len(drawn)
        per_sentence = sum(len(extract(s)) for s in drawn) / len(drawn)
        spans = processor.extract_keywords_with_span
        seconds = cpu_seconds(lambda: spans(text), max(3, args.repeats // 2))
        per_mb = len(spans(text)) / megabytes
        print(f"| {name} | {no_match * 1e6:.2f} | {per_call * 1e6:.2f} ({per_sentence:.2f}) "
              f"| {megabytes / seconds:.1f} ({per_mb:,.0f}) |", flush=True)


if __name__ == "__main__":
    main()
