"""Keyword extraction over a folder of Parquet files with a Dask DataFrame: each
worker reads its own files' text column, searches it whole through the Arrow
member (no Python object per row) and writes its results as Parquet. Every
worker loads the processor once from the file the driver saved it to, as in
parallel.py.

Two ways, each writing, for every input file NAME.parquet, NAME.parquet into
its own output folder: one column, `found`, list<string>, the clean names
found in each row of the text column (null for a null text), in row order.

  * one process, the baseline the other must equal: pyarrow.parquet reads a
    file, extract_keywords_from_arrow searches its column, pyarrow writes;
  * dask.dataframe.read_parquet over the files (one partition each) and
    map_partitions, on a dask.distributed cluster (a LocalCluster of
    --workers processes, or --scheduler ADDRESS), with to_parquet writing
    each partition where it was computed. parallel.py's dask_client starts
    the cluster and has every worker load the saved processor once.

Each worker runs one task at a time and searches with threads=1: the cluster
spreads the files over the cores, so threads inside a call would only
compete with the other workers for them.

    python examples/dask_parquet.py texts/ --out found --workers 2

Without a folder it writes a small corpus of --files files to a temporary
folder. Needs dask[dataframe], distributed and pyarrow.
"""
from __future__ import annotations

import argparse
import tempfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import dask.dataframe as dd
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq
from dask.utils import natural_sort_key

from corpus import make_processor, make_texts
from libloom import PyKeywordProcessor
from parallel import StrPath, dask_client, worker_processor

# The type of the results column (the large type would come only past 2^31
# bytes of names in one file).
FOUND_TYPE = pa.list_(pa.string())


def parquet_files(folder: StrPath) -> list[Path]:
    """The folder's Parquet files, in the order read_parquet takes them
    whatever order it is given them in: numbers in names by value (part-9
    before part-10)."""
    return sorted(Path(folder).glob("*.parquet"), key=lambda path: natural_sort_key(str(path)))


def found_table(processor: PyKeywordProcessor, texts: Any) -> pa.Table:
    """The results table of a column (anything with __arrow_c_stream__),
    searched by the calling thread alone."""
    found = pa.chunked_array(processor.extract_keywords_from_arrow(texts, threads=1))
    return pa.table({"found": found})


def extract_in_one_process(processor: PyKeywordProcessor, folder: StrPath, out: StrPath,
                           column: str = "text") -> None:
    Path(out).mkdir(parents=True, exist_ok=True)
    for path in parquet_files(folder):
        texts = pq.read_table(path, columns=[column])[column]
        pq.write_table(found_table(processor, texts), Path(out) / path.name)


def _found_of_partition(partition: pd.DataFrame, column: str) -> pd.DataFrame:
    # A text column read from Parquet is backed by Arrow; the results come
    # back as an Arrow-backed column too, without a copy either way.
    found = found_table(worker_processor(), partition[column])["found"]
    return pd.DataFrame({"found": pd.arrays.ArrowExtensionArray(found)},
                        index=partition.index)


def extract_with_dask(processor: PyKeywordProcessor, folder: StrPath, out: StrPath,
                      workers: int, scheduler: str | None = None,
                      column: str = "text", *, saved_file: StrPath | None = None) -> None:
    """On the cluster at `scheduler`, or on a LocalCluster of `workers`
    processes started and stopped here; parallel.dask_client says how the
    workers get the processor."""
    files = parquet_files(folder)
    Path(out).mkdir(parents=True, exist_ok=True)
    with dask_client(processor, workers, scheduler, saved_file=saved_file):
        # split_row_groups=False: one partition per file, so that partition i
        # is files[i] and its results take that file's name.
        texts = dd.read_parquet([str(path) for path in files], columns=[column],
                                split_row_groups=False)
        meta = pd.DataFrame({"found": pd.Series([], dtype=pd.ArrowDtype(FOUND_TYPE))})
        found = texts.map_partitions(_found_of_partition, column, meta=meta)
        found.to_parquet(str(out), write_index=False, write_metadata_file=False,
                         name_function=lambda index: files[index].name)


def write_parquet_corpus(folder: Path, files: int, texts_per_file: int,
                         seed: int = 0) -> list[Path]:
    """`files` Parquet files of one `text` column, every tenth row null."""
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for index in range(files):
        texts = [None if row % 10 == 9 else text for row, text in
                 enumerate(make_texts(texts_per_file, seed + index))]
        path = folder / f"part-{index:04d}.parquet"
        pq.write_table(pa.table({"text": pa.array(texts, pa.string())}), path)
        paths.append(path)
    return paths


def same_results(folder: Path, other: Path) -> bool:
    names = sorted(path.name for path in folder.iterdir())
    return (names == sorted(path.name for path in other.iterdir())
            and all(pq.read_table(folder / name).column("found")
                    .equals(pq.read_table(other / name).column("found")) for name in names))


def run_ways(processor: PyKeywordProcessor, folder: Path, out: Path, workers: int,
             scheduler: str | None = None) -> dict[str, float]:
    """Runs both ways into out/one-process and out/dask, checks that Dask
    wrote what one process wrote (AssertionError otherwise), and returns
    their wall times in seconds, start-up of the cluster included."""
    seconds: dict[str, float] = {}
    ways: list[tuple[str, Callable[[Path], None]]] = [
        ("one process", lambda into: extract_in_one_process(processor, folder, into)),
        ("dask", lambda into: extract_with_dask(processor, folder, into, workers, scheduler)),
    ]
    for way, run in ways:
        into = out / way.replace(" ", "-")
        into.mkdir(parents=True, exist_ok=True)
        for stale in into.glob("*.parquet"):
            stale.unlink()
        start = time.perf_counter()
        run(into)
        seconds[way] = time.perf_counter() - start
    assert same_results(out / "one-process", out / "dask"), "dask wrote other results"
    return seconds


def main() -> None:
    parser = argparse.ArgumentParser(description="Extract keywords from the text column "
                                     "of a folder of Parquet files with Dask.")
    parser.add_argument("folder", nargs="?", type=Path, help="a folder of .parquet files")
    parser.add_argument("--out", type=Path, help="results folder (default: a temporary one)")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--scheduler", help="address of a running dask.distributed "
                        "scheduler (default: a LocalCluster of --workers processes)")
    parser.add_argument("--files", type=int, default=8,
                        help="files of the corpus made when no folder is given")
    parser.add_argument("--texts", type=int, default=2_000, help="texts per file made")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        folder = args.folder
        if folder is None:
            folder = Path(scratch) / "texts"
            write_parquet_corpus(folder, args.files, args.texts)
        out = args.out or Path(scratch) / "found"
        seconds = run_ways(make_processor(), folder, out, args.workers, args.scheduler)
        print(f"{len(parquet_files(folder))} files, {args.workers} workers; Dask wrote the"
              f" same results as one process.")
        for way, elapsed in seconds.items():
            print(f"  {elapsed:8.2f} s  {way}")


if __name__ == "__main__":
    main()
