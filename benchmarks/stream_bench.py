"""A stream fed 64 KiB chunks against one extract_keywords_with_span call over
the whole text, side by side in one run.

The text: the benchmark's English prose (corpus.english_text, --mb of it,
50 MB by default), or with --text mixed the prose mixed with accented Latin,
Cyrillic, Greek, Han and emoji (corpus.mixed_text), whose spans are turned
into character positions. The keywords: the 1k and 10k sets of benchmarks/corpus.py,
case folded (the default mode). For each set, the median of --repeats runs,
CPU and wall time, of:
  - one extract_keywords_with_span(text) over the whole str;
  - a stream fed the str in --chunk-sized pieces (str chunks, spans in
    characters);
  - a stream fed the text's UTF-8 in --chunk-sized memoryview slices (bytes
    chunks cut anywhere, inside characters too, spans in characters).
The chunks are cut before the clock starts (they stand for what a reader
hands over); the stream's results are checked once against the call's. The
goal: each stream within 5% of the one call, in CPU time.

    python benchmarks/stream_bench.py [--mb 50] [--text english] [--repeats 3] [--chunk 65536]
"""
from __future__ import annotations

import argparse
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import corpus  # noqa: E402
import measure  # noqa: E402

import libloom  # noqa: E402

GOAL = 0.05  # a stream may cost this much more than one call


def fed(stream, chunks):
    found = []
    for chunk in chunks:
        found += stream.feed(chunk)
    found += stream.close()
    return found


def median_timing(fn, repeats):
    timings = [measure.timed(fn) for _ in range(repeats)]
    return (statistics.median(t.cpu for t in timings),
            statistics.median(t.wall for t in timings), timings[-1].result)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mb", type=float, default=50)
    parser.add_argument("--text", choices=("english", "mixed"), default="english")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--chunk", type=int, default=64 << 10)
    args = parser.parse_args()

    text = (corpus.english_text if args.text == "english" else corpus.mixed_text)(args.mb)
    data = text.encode()
    view = memoryview(data)
    str_chunks = [text[i:i + args.chunk] for i in range(0, len(text), args.chunk)]
    byte_chunks = [view[i:i + args.chunk] for i in range(0, len(data), args.chunk)]
    print(f"libloom {libloom.__version__}: {args.text} text, {len(data) / 1e6:.1f} MB of UTF-8, "
          f"{len(text) / 1e6:.1f}M characters, chunks of {args.chunk} "
          f"({len(str_chunks)} str, {len(byte_chunks)} bytes), median of {args.repeats}")
    print(f"{'keywords':>8}  {'how':<34} {'cpu s':>7} {'wall s':>7} {'MB/s':>7} {'vs call':>8}")
    missed = []
    for count in (1_000, 10_000):
        processor = libloom.PyKeywordProcessor()
        processor.add_keywords_from_iter(corpus.keywords(count))
        processor.extract_keywords("link")  # linked before the clock starts
        call_cpu, call_wall, expected = median_timing(
            lambda: processor.extract_keywords_with_span(text), args.repeats)
        rows = [("one extract_keywords_with_span call", call_cpu, call_wall)]
        for how, chunks in (("stream of str chunks", str_chunks),
                            ("stream of bytes chunks (memoryview)", byte_chunks)):
            cpu, wall, found = median_timing(lambda: fed(processor.stream(), chunks),
                                             args.repeats)
            assert found == expected, f"{how}: the stream's results differ from the call's"
            rows.append((how, cpu, wall))
            if cpu > call_cpu * (1 + GOAL):
                missed.append(f"{measure.label(count)} keywords, {how}")
        print(f"{measure.label(count):>8}  ({len(expected)} occurrences)")
        for how, cpu, wall in rows:
            print(f"{'':>8}  {how:<34} {cpu:7.3f} {wall:7.3f} {len(data) / 1e6 / wall:7.1f} "
                  f"{cpu / call_cpu - 1:+8.1%}")
    print(f"goal: every stream within {GOAL:.0%} of one call (CPU): "
          + ("met" if not missed else "missed (" + "; ".join(missed) + ")"))


if __name__ == "__main__":
    main()
