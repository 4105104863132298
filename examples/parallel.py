"""Keyword extraction over many files of texts, spread over worker processes so
that it scales: each worker reads its own files and writes its own results.
The driver saves the processor once to a file that every worker loads,
mapped, rebuilding nothing; then it sends file paths and waits. No text and
no result passes through it.

Three ways, each writing, for every input file NAME.txt, NAME.jsonl into its
own output folder: one JSON list of the clean names found per text, in the
order of the texts.

  * one process, the baseline that the others must equal byte for byte;
  * concurrent.futures.ProcessPoolExecutor over the list of file paths: the
    pool's initializer loads the saved processor in each worker once, and
    each task is one file path;
  * a Dask bag, dask.bag.read_text over the files (one partition each), on a
    dask.distributed cluster: a LocalCluster of --workers processes, or a
    running cluster given by --scheduler ADDRESS (the same code; its workers
    must see the files at the same paths). A worker plugin loads the saved
    processor in every worker once, as the pool's initializer does, or
    carries the file to workers that do not see it (ProcessorOnWorkers).

    python examples/corpus.py texts --files 64 --texts 100000   # texts/part-0000.txt, ...
    python examples/parallel.py 'texts/*.txt' --out found --workers 2

Without a glob it writes a small corpus of --files files to a temporary
folder. Needs dask[bag] and distributed (pip install "dask[bag]" distributed).
"""
from __future__ import annotations

import argparse
import contextlib
import glob
import itertools
import json
import os
import tempfile
import time
from collections.abc import Callable, Iterable, Iterator, Sequence
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path
from typing import TypeAlias

import dask.bag
from dask.distributed import Client, LocalCluster, Worker, WorkerPlugin, get_worker

from corpus import make_processor, write_corpus_files
from libloom import PyKeywordProcessor

# Texts per extract_keywords_from_list call: large enough that crossing into
# the module costs nothing, small enough that a file is never held whole.
BATCH = 10_000

# A file or folder as a str or a Path.
StrPath: TypeAlias = "str | os.PathLike[str]"

# One encoder for every text (json.dumps would make one per call).
_to_json = json.JSONEncoder(ensure_ascii=False).encode


def found_json_lines(processor: PyKeywordProcessor, lines: Iterable[str]) -> Iterator[str]:
    """For each batch of texts (lines, their newlines kept or not), the JSON
    lists of the clean names found in each, one a line, without a final
    newline: one string to write per batch rather than one per text."""
    iterator = iter(lines)
    while batch := [line.rstrip("\n") for line in itertools.islice(iterator, BATCH)]:
        yield "\n".join(map(_to_json, processor.extract_keywords_from_list(batch)))


def output_path(path: StrPath, out: StrPath) -> Path:
    """Where the results of the input file go: its name, with .jsonl for its
    suffix, in the output folder."""
    return Path(out) / (Path(path).stem + ".jsonl")


def prepare(paths: Iterable[StrPath], out: StrPath) -> list[Path]:
    """The input files as Paths; makes the output folder if need be."""
    Path(out).mkdir(parents=True, exist_ok=True)
    return [Path(path) for path in paths]


def extract_file(processor: PyKeywordProcessor, path: StrPath, out: StrPath) -> None:
    """Writes the results of one input file into the folder `out`, which
    must exist."""
    with open(path, encoding="utf-8") as texts, \
            output_path(path, out).open("w", encoding="utf-8") as results:
        for chunk in found_json_lines(processor, texts):
            results.write(chunk + "\n")


def extract_in_one_process(processor: PyKeywordProcessor, paths: Iterable[StrPath],
                           out: StrPath) -> None:
    for path in prepare(paths, out):
        extract_file(processor, path, out)


@contextlib.contextmanager
def saved_processor(processor: PyKeywordProcessor,
                    saved_file: StrPath | None = None) -> Iterator[Path]:
    """Saves the processor for workers to load, and gives the file's path:
    `saved_file` if given, kept afterwards, or else a file in a temporary
    folder that is removed on leaving."""
    if saved_file is not None:
        processor.save(saved_file)
        yield Path(saved_file)
        return
    with tempfile.TemporaryDirectory(prefix="libloom-") as folder:
        path = Path(folder) / "processor.loom"
        processor.save(path)
        yield path


def load_shared(saved_file: StrPath) -> PyKeywordProcessor:
    # Mapped: the workers of one machine share the file's pages, and a load
    # rebuilds nothing, so a worker is ready as soon as it has checked the file.
    return PyKeywordProcessor.load(saved_file, mmap=True)


# The processor of a ProcessPoolExecutor worker, set once by its initializer.
_worker_processor: PyKeywordProcessor | None = None


def _load_worker_processor(saved_file: str) -> None:
    global _worker_processor
    _worker_processor = load_shared(saved_file)


def _extract_file_in_worker(path: Path, out: StrPath) -> None:
    assert _worker_processor is not None, "the pool's initializer sets it"
    extract_file(_worker_processor, path, out)


def extract_with_process_pool(processor: PyKeywordProcessor, paths: Iterable[StrPath],
                              out: StrPath, workers: int, *,
                              saved_file: StrPath | None = None) -> None:
    """Each worker loads the processor from the file it is saved to once
    here (`saved_file`, or a temporary file removed afterwards)."""
    files = prepare(paths, out)
    # The pool's initializer runs once per worker and is given only a path.
    with saved_processor(processor, saved_file) as path, \
            ProcessPoolExecutor(workers, initializer=_load_worker_processor,
                                initargs=(str(path),)) as pool:
        for _ in pool.map(_extract_file_in_worker, files, itertools.repeat(out)):
            pass  # each file is written by its worker; this waits and raises errors


class ProcessorOnWorkers(WorkerPlugin):
    """Gives every worker of a dask.distributed cluster, those there now and
    any that join later, the processor loaded from a saved file: Dask's
    counterpart of the pool's initializer. Made in one of two ways:

      * ProcessorOnWorkers(path): each worker loads the file at `path`,
        mapped. For workers that see that path: those of a LocalCluster, or
        of a cluster whose workers share a file system with the driver (as
        they must to read the input files here). The plugin sent is a path.
      * ProcessorOnWorkers.carrying(path): the plugin carries the file's
        bytes, and each worker writes them once to its own local directory
        and loads that copy. For workers on other machines that do not see
        the file; the scheduler then sends the whole file to every worker.
    """

    name = "libloom-processor"

    def __init__(self, saved_file: StrPath, contents: bytes | None = None) -> None:
        self.saved_file = str(saved_file)
        self.contents = contents
        self.processor: PyKeywordProcessor | None = None  # set on each worker
        self._local_copy: Path | None = None

    @classmethod
    def carrying(cls, saved_file: StrPath) -> ProcessorOnWorkers:
        return cls(Path(saved_file).name, Path(saved_file).read_bytes())

    def setup(self, worker: Worker) -> None:
        path = Path(self.saved_file)
        if self.contents is not None:
            path = Path(worker.local_directory) / path.name
            # Written aside and renamed into place: a processor that still
            # maps an earlier copy keeps seeing that one.
            partial = path.with_name(path.name + ".partial")
            partial.write_bytes(self.contents)
            partial.replace(path)
            self.contents = None  # the worker keeps the copy on disk only
            self._local_copy = path
        self.processor = load_shared(path)

    def teardown(self, worker: Worker) -> None:
        self.processor = None
        if self._local_copy is not None:
            self._local_copy.unlink(missing_ok=True)


def worker_processor() -> PyKeywordProcessor:
    """The processor of the Dask worker running the calling task."""
    plugin = get_worker().plugins[ProcessorOnWorkers.name]
    assert isinstance(plugin, ProcessorOnWorkers) and plugin.processor is not None
    return plugin.processor


@contextlib.contextmanager
def dask_client(processor: PyKeywordProcessor, workers: int, scheduler: str | None = None, *,
                saved_file: StrPath | None = None) -> Iterator[Client]:
    """A client of the cluster at `scheduler`, or of a LocalCluster of
    `workers` single-threaded processes started here and stopped on leaving,
    whose every worker holds the processor (worker_processor()) until then.

    The processor is saved once, to `saved_file` or to a temporary file
    removed on leaving. Workers load that file by its path on a LocalCluster,
    or on the cluster at `scheduler` when `saved_file` is given (a path they
    see); otherwise the plugin carries the file to them
    (ProcessorOnWorkers.carrying)."""
    with contextlib.ExitStack() as stack:
        path = stack.enter_context(saved_processor(processor, saved_file))
        if scheduler is None:
            cluster = stack.enter_context(LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True,
                dashboard_address=None,
                # The scheduler's HTTP server (health, metrics) on a free port:
                # on its default, 8787, a second cluster on the machine warns.
                scheduler_kwargs={"dashboard_address": ":0"}))
            client = stack.enter_context(Client(cluster))
        else:
            client = stack.enter_context(Client(scheduler))
        if scheduler is None or saved_file is not None:
            plugin = ProcessorOnWorkers(path)
        else:
            plugin = ProcessorOnWorkers.carrying(path)
        client.register_plugin(plugin)  # returns once every worker has loaded it
        # A cluster outlives this job: its workers drop the processor after it.
        stack.callback(client.unregister_worker_plugin, ProcessorOnWorkers.name)
        yield client


def _found_json_lines_of_partition(lines: Iterable[str]) -> list[str]:
    chunks = list(found_json_lines(worker_processor(), lines))
    if chunks:
        # to_textfiles puts a newline between elements, not after the last:
        # the file then ends as the one-process file does, and an empty
        # input gives an empty file, as there.
        chunks[-1] += "\n"
    return chunks


def extract_with_dask(processor: PyKeywordProcessor, paths: Iterable[StrPath], out: StrPath,
                      workers: int, scheduler: str | None = None, *,
                      saved_file: StrPath | None = None) -> None:
    """On the cluster at `scheduler`, or on a LocalCluster of `workers`
    processes started and stopped here; see dask_client for how the workers
    get the processor."""
    files = prepare(paths, out)
    with dask_client(processor, workers, scheduler, saved_file=saved_file):
        # blocksize=None: one partition per file, read by the worker that runs it.
        texts = dask.bag.read_text([str(path) for path in files], blocksize=None,
                                   encoding="utf-8")
        # Each element written is the JSON lines of a batch of texts. The
        # output names are given one per partition: from a glob, Dask would
        # number the files (0.jsonl, 1.jsonl, ...) instead.
        texts.map_partitions(_found_json_lines_of_partition).to_textfiles(
            [str(output_path(path, out)) for path in files], encoding="utf-8")


def input_files(pattern: str) -> list[Path]:
    paths = sorted(Path(name) for name in glob.glob(pattern))
    stems = [path.stem for path in paths]
    if len(set(stems)) != len(stems):
        raise SystemExit(f"{pattern}: two input files share a name; outputs would collide")
    return paths


def same_files(folder: Path, other: Path) -> bool:
    names = sorted(path.name for path in folder.iterdir())
    return (names == sorted(path.name for path in other.iterdir())
            and all((folder / name).read_bytes() == (other / name).read_bytes()
                    for name in names))


Way = Callable[[Path], None]


def run_ways(processor: PyKeywordProcessor, paths: Sequence[Path], out: Path,
             workers: int, scheduler: str | None = None,
             ways: Sequence[str] = ("one process", "process pool", "dask"), *,
             saved_file: StrPath | None = None) -> dict[str, float]:
    """Runs each way into out/<way>/, checks that every way wrote exactly what
    one process wrote (AssertionError otherwise), and returns their wall
    times in seconds, start-up of workers included."""
    run: dict[str, Way] = {
        "one process": lambda folder: extract_in_one_process(processor, paths, folder),
        "process pool": lambda folder: extract_with_process_pool(
            processor, paths, folder, workers, saved_file=saved_file),
        "dask": lambda folder: extract_with_dask(processor, paths, folder, workers, scheduler,
                                                 saved_file=saved_file),
    }
    seconds: dict[str, float] = {}
    for way in ways:
        folder = out / way.replace(" ", "-")
        folder.mkdir(parents=True, exist_ok=True)
        for stale in folder.glob("*.jsonl"):
            stale.unlink()
        start = time.perf_counter()
        run[way](folder)
        seconds[way] = time.perf_counter() - start
    first = out / ways[0].replace(" ", "-")
    for way in ways[1:]:
        assert same_files(first, out / way.replace(" ", "-")), \
            f"{way} wrote other results than {ways[0]}"
    return seconds


def main() -> None:
    parser = argparse.ArgumentParser(description="Extract keywords from files of texts "
                                     "(one a line) over worker processes.")
    parser.add_argument("pattern", nargs="?", help="a glob of text files, e.g. 'texts/*.txt'")
    parser.add_argument("--out", type=Path, help="results folder (default: a temporary one)")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--scheduler", help="address of a running dask.distributed "
                        "scheduler (default: a LocalCluster of --workers processes)")
    parser.add_argument("--saved-file", type=Path, help="where to save the processor for "
                        "the workers to load (default: a temporary file); with --scheduler, "
                        "a path every worker sees, or else the file is sent to each")
    parser.add_argument("--files", type=int, default=8,
                        help="files of the corpus made when no glob is given")
    parser.add_argument("--texts", type=int, default=2_000, help="texts per file made")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        if args.pattern:
            paths = input_files(args.pattern)
        else:
            paths = write_corpus_files(Path(scratch) / "texts", args.files, args.texts)
        out = args.out or Path(scratch) / "found"
        seconds = run_ways(make_processor(), paths, out, args.workers, args.scheduler,
                           saved_file=args.saved_file)
        print(f"{len(paths)} files, {args.workers} workers; every way wrote the same results"
              f" as one process.")
        for way, elapsed in seconds.items():
            print(f"  {elapsed:8.2f} s  {way}")


if __name__ == "__main__":
    main()
