"""Scale-out: examples/parallel.py's three ways over about 1 GB of text in 64
files, with 10k and 1M keywords, one process against --workers worker
processes. Prints the README's "Scaling out" table and keeps the run in
benchmarks/results/scale_out.json.

    python benchmarks/scale_out.py                 # 1 GB, 64 files, 10k and 1M, 3 rounds
    python benchmarks/scale_out.py --gb 0.1 --rounds 1 --sizes 10k   # a quick look

The texts are paragraphs of the benchmarks' English prose (benchmarks/corpus.py,
about 600 characters each), one a line, drawn at random (seeded) into each
file; they are written once under benchmarks/data/scale-out/ (git-ignored),
and the results of each way go to benchmarks/data/scale-out/found/ (per way,
one JSON-lines file per input file). The keyword sets are the benchmarks'
nested English sets, in the default case-folding mode, with their clean
names. Each round runs every way once; every way must write exactly the
bytes one process wrote, or the run stops.

Times are wall-clock seconds (the point is to spread the work over cores),
start-up included: starting the workers, sending them the processor and
rebuilding its matcher there. So the machine must be quiet: before each
round the script waits (up to --max-wait seconds) until the CPUs have been
at least --idle idle over a few seconds, and it prints that share and the
load average. A figure is the median of the rounds and the spread is their
range.
"""
from __future__ import annotations

import argparse
import importlib.util
import json
import os
import platform
import random
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
# examples/parallel.py imports the examples' own corpus module as `corpus`,
# so this one, benchmarks/corpus.py, is loaded under another name.
sys.path.insert(0, str(HERE.parent / "examples"))
_spec = importlib.util.spec_from_file_location("bench_corpus", HERE / "corpus.py")
assert _spec is not None and _spec.loader is not None
corpus = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(corpus)

import parallel  # noqa: E402  (examples/parallel.py)
from libloom import PyKeywordProcessor  # noqa: E402

DATA = corpus.DATA_DIR / "scale-out"
WAYS = ("one process", "process pool", "dask")


def parse_size(text: str) -> int:
    text = text.strip().lower()
    scale = {"k": 1_000, "m": 1_000_000}.get(text[-1], 1)
    return int(float(text.rstrip("km")) * scale)


def label(count: int) -> str:
    return f"{count // 1_000_000}M" if count >= 1_000_000 else f"{count // 1_000}k"


def text_files(gb: float, files: int) -> list[Path]:
    """`files` files of about gb / files GB each, made once and then reused."""
    folder = DATA / f"v{corpus.FORMAT_VERSION}-{gb:g}gb-{files}files"
    paths = [folder / f"part-{index:04d}.txt" for index in range(files)]
    if all(path.exists() for path in paths):
        return paths
    folder.mkdir(parents=True, exist_ok=True)
    paragraphs = [line for line in corpus.english_text(20).split("\n") if line.strip()]
    per_file = int(gb * 1e9 / files)
    started = time.perf_counter()
    for index, path in enumerate(paths):
        rng = random.Random(corpus.SEED + 100 + index)
        size = 0
        lines = []
        while size < per_file:
            line = rng.choice(paragraphs)
            lines.append(line)
            size += len(line.encode("utf-8")) + 1
        tmp = path.with_suffix(".tmp")
        tmp.write_text("\n".join(lines) + "\n", encoding="utf-8")
        tmp.replace(path)
    print(f"wrote {files} files of {per_file / 1e6:.0f} MB to {folder} in "
          f"{time.perf_counter() - started:.0f} s", file=sys.stderr)
    return paths


def idle_share(seconds: float = 3.0) -> float:
    """The share of all CPUs' time spent idle over the next `seconds`."""
    def sample() -> tuple[int, int]:
        fields = [int(value) for value in Path("/proc/stat").read_text().split("\n")[0].split()[1:]]
        return fields[3] + fields[4], sum(fields)  # idle + iowait, total
    idle0, total0 = sample()
    time.sleep(seconds)
    idle1, total1 = sample()
    return (idle1 - idle0) / max(1, total1 - total0)


def wait_until_idle(wanted: float, max_wait: float) -> float:
    """Waits until the CPUs are at least `wanted` idle, or `max_wait` seconds
    have passed; returns the last share measured."""
    deadline = time.monotonic() + max_wait
    share = idle_share()
    while share < wanted and time.monotonic() < deadline:
        print(f"  waiting: the CPUs are {share:.0%} idle", file=sys.stderr, flush=True)
        time.sleep(20)
        share = idle_share()
    return share


def make_processor(count: int) -> PyKeywordProcessor:
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter(
        (keyword, corpus.clean_name(keyword)) for keyword in corpus.keywords(count))
    return processor


def markdown(results: dict, workers: int) -> str:
    rows = [f"| keywords | one process | {workers} workers, ProcessPoolExecutor "
            f"| {workers} workers, Dask LocalCluster |",
            "| --- | --- | --- | --- |"]
    for size, times in results["sizes"].items():
        one = statistics.median(times["one process"])
        cells = [f"{one:.1f} s ({min(times['one process']):.1f} to "
                 f"{max(times['one process']):.1f})"]
        for way in WAYS[1:]:
            median = statistics.median(times[way])
            speedups = [o / t for o, t in zip(times["one process"], times[way])]
            cells.append(f"{median:.1f} s, {one / median:.2f}x "
                         f"({min(speedups):.2f}x to {max(speedups):.2f}x)")
        rows.append(f"| {size} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--gb", type=float, default=1.0, help="total size of the texts")
    parser.add_argument("--files", type=int, default=64)
    parser.add_argument("--sizes", default="10k,1M", help="keyword counts, e.g. 10k,1M")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--idle", type=float, default=0.9,
                        help="the idle share of the CPUs to wait for before each round")
    parser.add_argument("--max-wait", type=float, default=600,
                        help="seconds to wait for that before running anyway")
    parser.add_argument("--out", type=Path, default=HERE / "results" / "scale_out.json")
    args = parser.parse_args()

    paths = text_files(args.gb, args.files)
    megabytes = sum(path.stat().st_size for path in paths) / 1e6
    results: dict = {"gb": args.gb, "files": args.files, "megabytes": megabytes,
                     "workers": args.workers, "cpus": os.cpu_count(),
                     "python": platform.python_version(), "sizes": {}, "idle": [],
                     "load": []}
    for count in map(parse_size, args.sizes.split(",")):
        processor = make_processor(count)
        times: dict[str, list[float]] = {way: [] for way in WAYS}
        for round_ in range(args.rounds):
            # Every way reads the files from the page cache, the first one too.
            for path in paths:
                path.read_bytes()
            idle = wait_until_idle(args.idle, args.max_wait)
            load = os.getloadavg()[0]
            results["idle"].append(idle)
            results["load"].append(load)
            seconds = parallel.run_ways(processor, paths, DATA / "found", args.workers)
            for way, elapsed in seconds.items():
                times[way].append(elapsed)
            print(f"{label(count)} keywords, round {round_ + 1} "
                  f"(CPUs {idle:.0%} idle before it, load {load:.2f}): " +
                  ", ".join(f"{way} {elapsed:.1f} s" for way, elapsed in seconds.items()),
                  flush=True)
        results["sizes"][label(count)] = times
        del processor

    print(f"\n{megabytes:.0f} MB in {args.files} files; median wall time of "
          f"{args.rounds} rounds (range), speed-up over one process (range):\n")
    print(markdown(results, args.workers))
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(results, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
