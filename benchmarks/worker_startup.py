"""Worker start-up: the time from handing the processor to worker processes
to a worker being ready to search, for the two ways of handing it over:

  * pickled: the processor itself goes to the workers (the pool's initializer
    argument, a Dask worker plugin's attribute), and each rebuilds its
    matcher from the pickle;
  * saved file: examples/parallel.py's way. The driver saves the processor
    once and the workers load that file, mapped, rebuilding nothing. The
    save is counted in the figure.

Measured for a ProcessPoolExecutor (from creating it to the result of a
first task, which searches in the worker: the first worker ready), under
the default start method and under forkserver, and for a Dask LocalCluster
already running (from registering the plugin to every worker having
searched once). Keeps the run in benchmarks/results/worker_startup.json.

    python benchmarks/worker_startup.py                 # 10k and 1M, 3 rounds
    python benchmarks/worker_startup.py --sizes 10k --rounds 1

Under the fork start method (Linux's default before Python 3.14) a pool's
initializer arguments are not pickled: the workers inherit the driver's
processor, linked, so there the pickled way costs only the fork.
"""
from __future__ import annotations

import argparse
import json
import multiprocessing
import os
import platform
import statistics
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import measure  # noqa: E402  (benchmarks/measure.py)
import scale_out  # noqa: E402  (benchmarks/scale_out.py: keyword sets, load average)

import parallel  # noqa: E402  (examples/parallel.py, on scale_out's path)
from dask.distributed import Client, LocalCluster, Worker, WorkerPlugin  # noqa: E402
from libloom import PyKeywordProcessor  # noqa: E402

_processor: PyKeywordProcessor | None = None


def _set_processor(processor: PyKeywordProcessor) -> None:
    global _processor
    _processor = processor


def _load_processor(saved_file: str) -> None:
    global _processor
    _processor = parallel.load_shared(saved_file)


def _first_search() -> int:
    assert _processor is not None
    return len(_processor.extract_keywords("a first search links what is not linked yet"))


class PickledOnWorkers(WorkerPlugin):
    """The processor carried by the plugin itself, pickled."""

    name = parallel.ProcessorOnWorkers.name

    def __init__(self, processor: PyKeywordProcessor) -> None:
        self.processor = processor


def _dask_first_search(dask_worker: Worker) -> int:
    # Either plugin, pickled or saved file, has the worker's processor.
    processor = dask_worker.plugins[PickledOnWorkers.name].processor  # type: ignore[attr-defined]
    return len(processor.extract_keywords("a first search links what is not linked yet"))


def pool_start(processor: PyKeywordProcessor, way: str, method: str) -> float:
    context = multiprocessing.get_context(method)
    start = time.perf_counter()
    if way == "pickled":
        with ProcessPoolExecutor(2, context, initializer=_set_processor,
                                 initargs=(processor,)) as pool:
            pool.submit(_first_search).result()
            ready = time.perf_counter() - start
    else:
        with parallel.saved_processor(processor) as path, \
                ProcessPoolExecutor(2, context, initializer=_load_processor,
                                    initargs=(str(path),)) as pool:
            pool.submit(_first_search).result()
            ready = time.perf_counter() - start
    return ready


def dask_start(client: Client, processor: PyKeywordProcessor, way: str) -> float:
    start = time.perf_counter()
    with tempfile.TemporaryDirectory() as folder:
        if way == "pickled":
            client.register_plugin(PickledOnWorkers(processor))
            client.run(_dask_first_search)
        else:
            path = Path(folder) / "processor.loom"
            processor.save(path)
            client.register_plugin(parallel.ProcessorOnWorkers(path))
            client.run(_dask_first_search)
        ready = time.perf_counter() - start
        client.unregister_worker_plugin(parallel.ProcessorOnWorkers.name)
    return ready


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="10k,1M", help="keyword counts, e.g. 10k,1M")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--out", type=Path, default=HERE / "results" / "worker_startup.json")
    args = parser.parse_args()

    setups = [("pool", multiprocessing.get_start_method()), ("pool", "forkserver"),
              ("dask", "LocalCluster")]
    results: dict = {"cpus": os.cpu_count(), "python": platform.python_version(),
                     "workers": 2, "sizes": {}}
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        for count in map(measure.parse_size, args.sizes.split(",")):
            processor = scale_out.make_processor(count)
            processor.extract_keywords("")  # linked before anything is measured
            with tempfile.TemporaryDirectory() as folder:
                processor.save(Path(folder) / "size.loom")
                megabytes = (Path(folder) / "size.loom").stat().st_size / 1e6
            label = measure.label(count)
            figures: dict = {"file_megabytes": megabytes, "load": []}
            for round_ in range(args.rounds):
                load = os.getloadavg()
                figures["load"].append(load)
                for kind, method in setups:
                    for way in ("pickled", "saved file"):
                        seconds = (pool_start(processor, way, method) if kind == "pool"
                                   else dask_start(client, processor, way))
                        figures.setdefault(f"{kind} ({method}), {way}", []).append(seconds)
                print(f"{label} keywords, round {round_ + 1} (load {load[0]:.2f}): " + ", ".join(
                    f"{name} {times[-1]:.2f} s" for name, times in figures.items()
                    if name not in ("file_megabytes", "load")), flush=True)
            results["sizes"][label] = figures
            del processor

    print("\n| keywords | saved file | setting | pickled | saved file |\n| --- | --- | --- | --- | --- |")
    for label, figures in results["sizes"].items():
        for kind, method in setups:
            pickled = figures[f"{kind} ({method}), pickled"]
            saved = figures[f"{kind} ({method}), saved file"]
            print(f"| {label} | {figures['file_megabytes']:.0f} MB | {kind} ({method}) | "
                  f"{statistics.median(pickled):.2f} s ({min(pickled):.2f} to {max(pickled):.2f}) | "
                  f"{statistics.median(saved):.2f} s ({min(saved):.2f} to {max(saved):.2f}) |")
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(results, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
