"""Scale-out over Parquet: examples/dask_parquet.py's two ways, one process
against a Dask DataFrame on a LocalCluster of --workers processes, over the
same Parquet files of the benchmarks' English prose, each searching its
column through extract_keywords_from_arrow with threads=1. Prints a Markdown
table and keeps the run in benchmarks/results/scale_out_parquet.json.

    python benchmarks/scale_out_parquet.py                  # 200 MB, 16 files, 10k and 1M
    python benchmarks/scale_out_parquet.py --mb 50 --rounds 1 --sizes 10k   # a quick look

The files hold one `text` column of paragraphs (about 600 characters each)
drawn at random (seeded) from benchmarks/corpus.py's English prose; they are
written once under benchmarks/data/scale-out-parquet/ (git-ignored), with the
results of each way beside them. Every round runs both ways, and Dask must
write what one process wrote, or the run stops.

Figures per way: wall time, start-up of the cluster, the saving of the
processor and its loading on each worker included, and CPU time, user + system, of this process
and of the worker processes it started (counted when they have exited). The
machine may be shared: before each round the script waits (up to --max-wait
seconds) for the CPUs to be --idle idle, and prints the share it found and
the load average before and after the round.
"""
from __future__ import annotations

import argparse
import json
import os
import platform
import random
import statistics
import sys
from collections.abc import Callable
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import scale_out  # noqa: E402  (benchmarks/scale_out.py: corpus, processors, the rounds)

import dask_parquet  # noqa: E402  (examples/dask_parquet.py, on scale_out's path)
import pyarrow as pa  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402
from libloom import PyKeywordProcessor  # noqa: E402

corpus = scale_out.corpus
DATA = corpus.DATA_DIR / "scale-out-parquet"


def parquet_files(mb: float, files: int) -> Path:
    """A folder of `files` Parquet files of about mb / files MB of text each,
    made once and then reused."""
    folder = DATA / f"v{corpus.FORMAT_VERSION}-{mb:g}mb-{files}files"
    paths = [folder / f"part-{index:04d}.parquet" for index in range(files)]
    if all(path.exists() for path in paths):
        return folder
    folder.mkdir(parents=True, exist_ok=True)
    paragraphs = [line for line in corpus.english_text(20).split("\n") if line.strip()]
    per_file = int(mb * 1e6 / files)
    for index, path in enumerate(paths):
        rng = random.Random(corpus.SEED + 200 + index)
        size = 0
        texts = []
        while size < per_file:
            texts.append(rng.choice(paragraphs))
            size += len(texts[-1].encode("utf-8"))
        tmp = path.with_suffix(".tmp")
        pq.write_table(pa.table({"text": pa.array(texts, pa.string())}), tmp)
        tmp.replace(path)
    return folder


def markdown(results: dict, workers: int) -> str:
    rows = ["| keywords | one process: wall (CPU) | "
            f"{workers} workers, Dask LocalCluster: wall (CPU) | speed-up by wall (range) |",
            "| --- | --- | --- | --- |"]
    for size, times in results["sizes"].items():
        one, dask = times["one process"], times["dask"]
        cells = []
        for way in (one, dask):
            cells.append(f"{statistics.median(way['wall']):.1f} s "
                         f"({statistics.median(way['cpu']):.1f} s)")
        speedups = [o / d for o, d in zip(one["wall"], dask["wall"])]
        cells.append(f"{statistics.median(one['wall']) / statistics.median(dask['wall']):.2f}x "
                     f"({min(speedups):.2f}x to {max(speedups):.2f}x)")
        rows.append(f"| {size} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mb", type=float, default=200, help="total size of the texts")
    parser.add_argument("--files", type=int, default=16)
    scale_out.add_round_arguments(parser)
    parser.add_argument("--out", type=Path, default=HERE / "results" / "scale_out_parquet.json")
    args = parser.parse_args()

    folder = parquet_files(args.mb, args.files)
    inputs = sorted(folder.glob("*.parquet"))
    megabytes = sum(path.stat().st_size for path in inputs) / 1e6

    def run_round(processor: PyKeywordProcessor) -> scale_out.Round:
        found = DATA / "found"
        ways: dict[str, Callable[[Path], None]] = {
            "one process": lambda into: dask_parquet.extract_in_one_process(
                processor, folder, into),
            "dask": lambda into: dask_parquet.extract_with_dask(
                processor, folder, into, args.workers),
        }
        figures = {}
        for way, run in ways.items():
            into = found / way.replace(" ", "-")
            into.mkdir(parents=True, exist_ok=True)
            for stale in into.glob("*.parquet"):
                stale.unlink()
            figures[way] = scale_out.timed(lambda: run(into))
        assert dask_parquet.same_results(found / "one-process", found / "dask"), \
            "dask wrote other results"
        return figures

    results = {"mb_of_text": args.mb, "files": args.files, "parquet_megabytes": megabytes,
               "workers": args.workers, "cpus": os.cpu_count(),
               "python": platform.python_version(),
               **scale_out.measure(args.sizes, args.rounds, inputs, args.idle, args.max_wait,
                                   run_round)}

    print(f"\n{args.mb:g} MB of text in {args.files} Parquet files ({megabytes:.0f} MB); "
          f"median of {args.rounds} rounds:\n")
    print(markdown(results, args.workers))
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(results, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
