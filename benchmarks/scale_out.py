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
start-up included: starting the workers, saving the processor once and
loading it on each of them. So the machine must be quiet: before each
round the script waits (up to --max-wait seconds) until the CPUs have been
at least --idle idle over a few seconds, and it prints that share and the
load averages before and after the round. A figure is the median of the rounds and the spread is their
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
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any

HERE = Path(__file__).resolve().parent
# examples/parallel.py imports the examples' own corpus module as `corpus`,
# so this one, benchmarks/corpus.py, is loaded under another name.
sys.path.insert(0, str(HERE.parent / "examples"))
_spec = importlib.util.spec_from_file_location("bench_corpus", HERE / "corpus.py")
assert _spec is not None and _spec.loader is not None
corpus = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(corpus)

import parallel  # noqa: E402  (examples/parallel.py)
import measure as measuring  # noqa: E402  (benchmarks/measure.py; measure() is this file's own)
from libloom import PyKeywordProcessor  # noqa: E402

DATA = corpus.DATA_DIR / "scale-out"
WAYS = ("one process", "process pool", "dask")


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


def timed(run: Callable[[], None]) -> dict[str, float]:
    """The wall and CPU seconds of a call, its workers' that exited included
    (measuring.timed); the collector runs, as the workers' results come in."""
    timing = measuring.timed(run, children=True, pause_collector=False)
    return {"wall": timing.wall, "cpu": timing.cpu}


# Figures of one round: for each way, its figures by name ("wall", "cpu").
Round = dict[str, dict[str, float]]


def measure(sizes: str, rounds: int, inputs: Sequence[Path], idle: float, max_wait: float,
            run_round: Callable[[PyKeywordProcessor], Round]) -> dict[str, Any]:
    """For each keyword count of `sizes` ("10k,1M"), `rounds` rounds of
    run_round(processor), each after reading the inputs into the page cache
    (so that every way reads from there, the first one too) and waiting for
    the CPUs to be `idle` idle. Returns {"sizes": {label: {way: {figure:
    [one a round]}}}, "rounds": [the idle share and load averages of each]}."""
    results: dict[str, Any] = {"sizes": {}, "rounds": []}
    for count in map(measuring.parse_size, sizes.split(",")):
        processor = make_processor(count)
        figures: dict[str, dict[str, list[float]]] = {}
        for round_ in range(rounds):
            for path in inputs:
                path.read_bytes()
            share = wait_until_idle(idle, max_wait)
            load_before = os.getloadavg()
            measured = run_round(processor)
            load_after = os.getloadavg()
            for way, values in measured.items():
                for name, value in values.items():
                    figures.setdefault(way, {}).setdefault(name, []).append(value)
            results["rounds"].append({"keywords": measuring.label(count), "idle": share,
                                      "load_before": load_before, "load_after": load_after,
                                      "figures": measured})
            print(f"{measuring.label(count)} keywords, round {round_ + 1} (CPUs {share:.0%} idle "
                  f"before it, load {load_before[0]:.2f} before, {load_after[0]:.2f} after): " +
                  ", ".join(f"{way} " + ", ".join(f"{value:.1f} s {name}"
                                                  for name, value in values.items())
                            for way, values in measured.items()), flush=True)
        results["sizes"][measuring.label(count)] = figures
        del processor
    return results


def markdown(results: dict, workers: int) -> str:
    rows = [f"| keywords | one process | {workers} workers, ProcessPoolExecutor "
            f"| {workers} workers, Dask LocalCluster |",
            "| --- | --- | --- | --- |"]
    for size, figures in results["sizes"].items():
        times = {way: values["wall"] for way, values in figures.items()}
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


def add_round_arguments(parser: argparse.ArgumentParser) -> None:
    """The options of measure() that every scale-out benchmark takes."""
    parser.add_argument("--sizes", default="10k,1M", help="keyword counts, e.g. 10k,1M")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--idle", type=float, default=0.9,
                        help="the idle share of the CPUs to wait for before each round")
    parser.add_argument("--max-wait", type=float, default=600,
                        help="seconds to wait for that before running anyway")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--gb", type=float, default=1.0, help="total size of the texts")
    parser.add_argument("--files", type=int, default=64)
    add_round_arguments(parser)
    parser.add_argument("--out", type=Path, default=HERE / "results" / "scale_out.json")
    args = parser.parse_args()

    paths = text_files(args.gb, args.files)
    megabytes = sum(path.stat().st_size for path in paths) / 1e6

    def run_round(processor: PyKeywordProcessor) -> Round:
        # run_ways checks that every way wrote what one process wrote.
        seconds = parallel.run_ways(processor, paths, DATA / "found", args.workers)
        return {way: {"wall": elapsed} for way, elapsed in seconds.items()}

    results = {"gb": args.gb, "files": args.files, "megabytes": megabytes,
               "workers": args.workers, "cpus": os.cpu_count(),
               "python": platform.python_version(),
               **measure(args.sizes, args.rounds, paths, args.idle, args.max_wait, run_round)}

    print(f"\n{megabytes:.0f} MB in {args.files} files; median wall time of "
          f"{args.rounds} rounds (range), speed-up over one process (range):\n")
    print(markdown(results, args.workers))
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(results, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
