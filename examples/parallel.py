"""The corpus of batch_extract.py spread over worker processes, three ways, each
giving exactly the single-process results:

  * concurrent.futures.ProcessPoolExecutor: the processor goes to each worker
    once, through the pool's initializer, and chunks of texts go out as tasks;
  * a Dask bag on a dask.distributed LocalCluster: the processor is scattered
    to every worker once, and each partition of the bag is one
    extract_keywords_from_list call;
  * the same Dask bag on Dask's local "processes" scheduler, for a machine
    without dask.distributed.

A processor travels by pickle: its case mode and its keywords with their
clean names, in order, and each worker rebuilds its matcher once.

    python examples/parallel.py texts.txt --workers 4

Without a file it makes a corpus of --texts texts in memory. Needs
dask[bag] and distributed (pip install "dask[bag]" distributed).
"""
from __future__ import annotations

import argparse
import itertools
import time
from collections.abc import Callable, Sequence
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import dask.bag

from corpus import make_processor, make_texts, read_texts
from libloom import PyKeywordProcessor

Results = list[list[str]]

# The processor of a ProcessPoolExecutor worker, set once by its initializer.
_worker_processor: PyKeywordProcessor | None = None


def _set_worker_processor(processor: PyKeywordProcessor) -> None:
    global _worker_processor
    _worker_processor = processor


def _extract_in_worker(texts: list[str]) -> Results:
    assert _worker_processor is not None, "the pool's initializer sets it"
    return _worker_processor.extract_keywords_from_list(texts)


def chunks(texts: Sequence[str], size: int) -> list[list[str]]:
    return [list(texts[start:start + size]) for start in range(0, len(texts), size)]


def extract_with_process_pool(processor: PyKeywordProcessor, texts: Sequence[str],
                              workers: int, chunk_size: int) -> Results:
    # Passing the processor as an initializer argument pickles it once per
    # worker; passing it with every task would pickle it once per chunk.
    with ProcessPoolExecutor(workers, initializer=_set_worker_processor,
                             initargs=(processor,)) as pool:
        per_chunk = pool.map(_extract_in_worker, chunks(texts, chunk_size))
        return list(itertools.chain.from_iterable(per_chunk))


def _extract_partition(texts: list[str], processor: PyKeywordProcessor) -> Results:
    return processor.extract_keywords_from_list(texts)


def extract_with_dask_cluster(processor: PyKeywordProcessor, texts: Sequence[str],
                              workers: int, partitions: int) -> Results:
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        # One copy on every worker, instead of one inside every task.
        shared = client.scatter(processor, broadcast=True)
        bag = dask.bag.from_sequence(texts, npartitions=partitions)
        results: Results = bag.map_partitions(_extract_partition, shared).compute()
        return results


def extract_with_dask_processes(processor: PyKeywordProcessor, texts: Sequence[str],
                                workers: int, partitions: int) -> Results:
    bag = dask.bag.from_sequence(texts, npartitions=partitions)
    results: Results = bag.map_partitions(_extract_partition, processor).compute(
        scheduler="processes", num_workers=workers)
    return results


def run_all(texts: Sequence[str], workers: int, chunk_size: int) -> dict[str, float]:
    """Runs every way over the texts, checks each against the single-process
    results (AssertionError if any differs), and returns their times."""
    processor = make_processor()
    partitions = max(1, min(len(texts) // max(1, chunk_size), 8 * workers))
    ways: dict[str, Callable[[], Results]] = {
        "single process": lambda: processor.extract_keywords_from_list(texts),
        "ProcessPoolExecutor": lambda: extract_with_process_pool(
            processor, texts, workers, chunk_size),
        "Dask bag, LocalCluster": lambda: extract_with_dask_cluster(
            processor, texts, workers, partitions),
        "Dask bag, processes scheduler": lambda: extract_with_dask_processes(
            processor, texts, workers, partitions),
    }
    expected: Results | None = None
    seconds = {}
    for name, way in ways.items():
        start = time.perf_counter()
        results = way()
        seconds[name] = time.perf_counter() - start
        if expected is None:
            expected = results
        assert results == expected, f"{name} differs from the single-process results"
    return seconds


def main() -> None:
    parser = argparse.ArgumentParser(description="Extract keywords over worker processes.")
    parser.add_argument("path", type=Path, nargs="?", help="texts, one a line")
    parser.add_argument("--texts", type=int, default=200_000,
                        help="size of the corpus made when no path is given")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--chunk-size", type=int, default=5_000)
    args = parser.parse_args()

    texts = list(read_texts(args.path) if args.path else make_texts(args.texts))
    seconds = run_all(texts, args.workers, args.chunk_size)
    print(f"{len(texts)} texts, {args.workers} workers; every way gave the same results.")
    for name, elapsed in seconds.items():
        print(f"  {elapsed:8.2f} s  {name}  (start-up included)")


if __name__ == "__main__":
    main()
