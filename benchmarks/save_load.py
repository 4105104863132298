"""Saving and loading a built processor: PyKeywordProcessor.save / load.

For 100k and 1M keywords of the nested English set (70% single words, 30%
two- and three-word phrases; benchmarks/corpus.py), each its own clean name
in title case, it measures:
  - build: adding the keywords, and linking them (the first search);
  - save: save() of the linked processor, and the file's size, in bytes per
    keyword beyond the keyword text (keywords and clean names, UTF-8);
  - load: in a fresh process (the file in the page cache), load() with and
    without mmap, and the first search after it;
  - pickle: pickle.dumps, and pickle.loads plus the first search in a fresh
    process, of the saved form (what pickle uses from 4096 keywords on) and
    of the compact form (the keyword lists, unpickled by adding them back);
  - memory: Rss and Pss (/proc/self/smaps_rollup) of processes that load one
    file with mmap=True and search a text, alone and two at once, each less
    a process that only imported libloom.

    python benchmarks/save_load.py [--sizes 100000 1000000] [--json PATH]

Timings are the best of --repeat runs (3 by default) each in its own process,
by wall clock and by the process's CPU time (which a busy machine stretches
less); the load average is kept with the results.
"""
from __future__ import annotations

import argparse
import json
import os
import pickle
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import corpus  # noqa: E402

import libloom  # noqa: E402

SENTENCE = "The quick brown fox jumps over the lazy dog near New York on a sunny afternoon."

CHILD = textwrap.dedent(r"""
    import os, pickle, sys, time
    mode, path, barrier = sys.argv[1], sys.argv[2], sys.argv[3]
    sentence = sys.argv[4]
    def memory():
        fields = {}
        with open("/proc/self/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1]) * 1024
        return fields["Rss"], fields["Pss"]
    import libloom
    started, started_cpu = time.perf_counter(), time.process_time()
    if mode == "import":
        processor = None
    elif mode == "pickle":
        with open(path, "rb") as f:
            data = f.read()
        started, started_cpu = time.perf_counter(), time.process_time()
        processor = pickle.loads(data)
    elif mode == "compact":
        # The keyword lists, the only form pickles had before the saved one.
        with open(path, "rb") as f:
            data = f.read()
        started, started_cpu = time.perf_counter(), time.process_time()
        case_sensitive, words, clean_names = pickle.loads(data)
        processor = libloom.PyKeywordProcessor(case_sensitive)
        processor.__setstate__((words, clean_names))
    else:
        processor = libloom.PyKeywordProcessor.load(path, mmap=(mode == "mmap"))
    loaded, loaded_cpu = time.perf_counter(), time.process_time()
    if processor is not None:
        processor.extract_keywords(sentence)
    searched, searched_cpu = time.perf_counter(), time.process_time()
    if barrier != "-":
        # Wait until every process of the round has loaded, so that their
        # memory is measured together.
        open(barrier + "." + str(os.getpid()), "w").close()
        while len([n for n in os.listdir(os.path.dirname(barrier))
                   if n.startswith(os.path.basename(barrier) + ".")]) < int(sys.argv[5]):
            time.sleep(0.01)
    rss, pss = memory()
    print(loaded - started, searched - loaded, rss, pss, loaded_cpu - started_cpu, searched_cpu - loaded_cpu)
    if barrier != "-":
        time.sleep(0.5)  # keep the mapping while the others measure
""")


def child(mode: str, path: str, barrier: str = "-", peers: int = 1) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-c", CHILD, mode, path, barrier, SENTENCE, str(peers)],
                            stdout=subprocess.PIPE, text=True)


def run_child(mode: str, path: str) -> tuple[float, float, int, int, float, float]:
    proc = child(mode, path)
    out, _ = proc.communicate()
    load, search, rss, pss, load_cpu, search_cpu = out.split()
    return float(load), float(search), int(rss), int(pss), float(load_cpu), float(search_cpu)


def best_of(repeat: int, mode: str, path: str, row: dict, name: str) -> None:
    """The wall and CPU times of the load and of the first search after it,
    each the best of `repeat` fresh processes."""
    runs = [run_child(mode, path) for _ in range(repeat)]
    row[f"{name}_s"], row[f"{name}_first_search_s"] = min((r[0], r[1]) for r in runs)
    row[f"{name}_cpu_s"], row[f"{name}_first_search_cpu_s"] = min((r[4], r[5]) for r in runs)


def memory_round(path: str, peers: int, folder: str) -> list[tuple[int, int]]:
    barrier = os.path.join(folder, f"barrier{peers}")
    procs = [child("mmap", path, barrier, peers) for _ in range(peers)]
    results = []
    for proc in procs:
        out, _ = proc.communicate()
        _, _, rss, pss, _, _ = out.split()
        results.append((int(rss), int(pss)))
    for name in os.listdir(folder):
        if name.startswith(f"barrier{peers}."):
            os.unlink(os.path.join(folder, name))
    return results


def measure(count: int, repeat: int, folder: str) -> dict:
    keywords = corpus.keywords(count)
    pairs = [(k, corpus.clean_name(k)) for k in keywords]
    text_bytes = sum(len(k.encode()) + len(c.encode()) for k, c in pairs)
    row: dict = {"keywords": count}

    started = time.perf_counter()
    processor = libloom.PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter(pairs)
    row["add_s"] = time.perf_counter() - started
    started = time.perf_counter()
    processor.extract_keywords(SENTENCE)
    row["link_s"] = time.perf_counter() - started

    path = os.path.join(folder, f"processor-{count}.loom")
    saves = []
    for _ in range(repeat):
        started = time.perf_counter()
        processor.save(path)
        saves.append(time.perf_counter() - started)
    row["save_s"] = min(saves)
    size = os.path.getsize(path)
    row["file_bytes"] = size
    row["file_bytes_per_keyword_beyond_text"] = (size - text_bytes) / count

    started = time.perf_counter()
    data = pickle.dumps(processor)
    row["pickle_dumps_s"] = time.perf_counter() - started
    row["pickle_bytes"] = len(data)
    pickle_path = os.path.join(folder, f"processor-{count}.pickle")
    with open(pickle_path, "wb") as f:
        f.write(data)
    del data, processor

    best_of(repeat, "read", path, row, "load")
    best_of(repeat, "mmap", path, row, "load_mmap")
    best_of(1, "pickle", pickle_path, row, "unpickle")
    compact = pickle.dumps((False, keywords, [c for _, c in pairs]), protocol=pickle.HIGHEST_PROTOCOL)
    row["compact_pickle_bytes"] = len(compact)
    with open(pickle_path, "wb") as f:
        f.write(compact)
    del compact
    best_of(1, "compact", pickle_path, row, "compact_unpickle")

    _, _, base_rss, base_pss, _, _ = run_child("import", path)
    one = memory_round(path, 1, folder)
    two = memory_round(path, 2, folder)
    row["import_only_rss"], row["import_only_pss"] = base_rss, base_pss
    row["one_process"] = [{"rss": r - base_rss, "pss": p - base_pss} for r, p in one]
    row["two_processes"] = [{"rss": r - base_rss, "pss": p - base_pss} for r, p in two]
    first = one[0][1] - base_pss
    both = sum(p - base_pss for _, p in two)
    row["second_process_adds"] = (both - first) / first
    os.unlink(pickle_path)
    return row


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--json", default=str(Path(__file__).resolve().parent / "results" / "save_load.json"))
    args = parser.parse_args()
    rows = []
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as folder:
        for count in args.sizes:
            row = measure(count, args.repeat, folder)
            rows.append(row)
            print(json.dumps(row, indent=1), flush=True)
    with open(args.json, "w") as f:
        json.dump({"python": sys.version.split()[0], "load_average": os.getloadavg(), "rows": rows}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
