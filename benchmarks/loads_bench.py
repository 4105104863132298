"""PyKeywordProcessor.loads of a read-only buffer against load(path, mmap=True).

For 100k and 1M keywords of the nested English set (benchmarks/corpus.py),
each its own clean name in title case, the processor is saved once; then,
in fresh processes (the file in the page cache), each way in is timed: the
call itself, and the first search after it.
  - load(path, mmap=True): the file mapped read-only and searched in place;
  - loads(mmap ACCESS_READ of the file): the same pages, through the buffer
    protocol, held in place (zero-copy);
  - loads(read-only view of page-aligned memory): bytes already in memory
    (a shared-memory block, say), held in place;
  - loads(bytes): the file's bytes as a bytes object, copied when their
    address is not 64-byte aligned (a bytes object's data follow its
    header: nearly always), as the table's "in place" column shows.
Each way runs --repeat times in turn, in processes of their own, and the
best run counts (wall clock; the load average is kept beside the results).
The goal line compares the zero-copy loads with load(mmap=True).

    python benchmarks/loads_bench.py [--sizes 100000 1000000] [--repeat 7] [--json PATH]
"""
from __future__ import annotations

import argparse
import json
import os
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
    import mmap, sys, time
    import libloom
    way, path, sentence = sys.argv[1], sys.argv[2], sys.argv[3]
    P = libloom.PyKeywordProcessor
    with open(path, "rb") as file:
        if way == "mapped buffer":
            source = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
        elif way == "memory buffer":
            data = file.read()
            pages = mmap.mmap(-1, len(data))
            pages[:] = data
            del data
            source = memoryview(pages).toreadonly()
        elif way == "bytes":
            source = file.read()
    held_before = sys.getrefcount(source) if way != "load mmap" else 0
    started = time.perf_counter()
    processor = P.load(path, mmap=True) if way == "load mmap" else P.loads(source)
    loaded = time.perf_counter()
    processor.extract_keywords(sentence)
    searched = time.perf_counter()
    in_place = way == "load mmap" or sys.getrefcount(source) > held_before
    print(loaded - started, searched - loaded, int(in_place))
""")

WAYS = ["load mmap", "mapped buffer", "memory buffer", "bytes"]
LABELS = {
    "load mmap": "load(path, mmap=True)",
    "mapped buffer": "loads(mmap ACCESS_READ)",
    "memory buffer": "loads(read-only memoryview)",
    "bytes": "loads(bytes)",
}


def run_child(way: str, path: str) -> tuple[float, float, bool]:
    out = subprocess.run([sys.executable, "-c", CHILD, way, path, SENTENCE], check=True,
                         capture_output=True, text=True).stdout
    load, search, in_place = out.split()
    return float(load), float(search), in_place == "1"


def measure(count: int, repeat: int, folder: str) -> dict:
    processor = libloom.PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter((k, corpus.clean_name(k)) for k in corpus.keywords(count))
    path = os.path.join(folder, f"processor-{count}.loom")
    processor.save(path)
    del processor
    runs: dict[str, list] = {way: [] for way in WAYS}
    for _ in range(repeat):
        for way in WAYS:  # in turn, so that the machine's load falls on each alike
            runs[way].append(run_child(way, path))
    row: dict = {"keywords": count, "file_bytes": os.path.getsize(path), "ways": {}}
    for way in WAYS:
        best_load = min(r[0] for r in runs[way])
        best_total = min(r[0] + r[1] for r in runs[way])
        row["ways"][way] = {"load_s": best_load, "load_and_first_search_s": best_total,
                            "in_place": all(r[2] for r in runs[way])}
    os.unlink(path)
    return row


def print_table(rows: list[dict]) -> None:
    print(f"{'keywords':>9} {'way':<30} {'load ms':>9} {'+search ms':>11} {'in place':>9} {'vs mmap':>8}")
    for row in rows:
        base = row["ways"]["load mmap"]["load_s"]
        for way in WAYS:
            w = row["ways"][way]
            print(f"{row['keywords']:>9} {LABELS[way]:<30} {w['load_s'] * 1e3:>9.2f} "
                  f"{w['load_and_first_search_s'] * 1e3:>11.2f} {'yes' if w['in_place'] else 'no':>9} "
                  f"{w['load_s'] / base:>7.2f}x")
    for row in rows:
        base = row["ways"]["load mmap"]["load_s"]
        worst = max(row["ways"][way]["load_s"] / base for way in ("mapped buffer", "memory buffer"))
        verdict = "met" if worst <= 1.10 else "missed"
        print(f"goal at {row['keywords']}: zero-copy loads within 10% of load(mmap=True): "
              f"{verdict} (slowest {worst:.2f}x)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--json", default=str(Path(__file__).resolve().parent / "results" / "loads.json"))
    args = parser.parse_args()
    started = time.perf_counter()
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as folder:
        rows = [measure(count, args.repeat, folder) for count in args.sizes]
    print_table(rows)
    print(f"({time.perf_counter() - started:.0f} s; load average {os.getloadavg()[0]:.1f})")
    with open(args.json, "w") as f:
        json.dump({"python": sys.version.split()[0], "load_average": os.getloadavg(), "rows": rows}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
