"""A mapped file searched in place against the same file read into strs:
extract_keywords_with_span_from_bytes over an mmap of the whole file, and
extract_keywords_with_span over each 1 MB str that reading and decoding the
file gives, side by side in one run. Prints one table and the goal lines.

    python benchmarks/bytes_input.py                   # 1 GB files
    python benchmarks/bytes_input.py --megabytes 200   # on a shared machine

Rows (data from benchmarks/corpus.py, made and cached on first use): the
English prose (ASCII apart from rare words) with the nested English keyword
set, and the mixed-script prose (accented Latin, Cyrillic, Greek, Han,
emoji) with the mixed-script keywords, 10k keywords each. Each text is
repeated into a file of the size asked, in a temporary folder, which the
page cache then holds: the figures are of the search, not of the disk.

Columns: the CPU time (benchmarks/measure.py: user and system, so the
mapping's page faults count) of each path over the whole file, the median
of 3 runs in alternation; its throughput in MB of UTF-8 per CPU second; and
the ratio of the str path's time to the bytes path's (above 1: bytes is
faster). A third path, for where the time goes, searches 1 MB memoryviews
of the same mapping with the bytes member ("views"): the bytes path without
its one list of every match of the file, whose millions of tuples take
fresh memory (page faults) where the str path reuses each chunk's. The str path's time covers what it takes to get strs out of a
file: reading each 1 MB, decoding it (cut at a character boundary), then
the search and its results. Its matches differ a little, where a chunk cuts
an occurrence. Both hold one list of results at a time: the bytes path's is
the whole file's (a few hundred bytes per match).

Goals: bytes at least 1.3x the str path on non-ASCII text, where it skips
the decoding and the byte-to-character conversion of spans; no slower on
ASCII text.
"""
from __future__ import annotations

import argparse
import json
import mmap
import os
import statistics
import tempfile

import corpus
import measure
from libloom import PyKeywordProcessor

CHUNK = 1_000_000  # the str path's reads


def write_file(path: str, text: str, megabytes: float) -> int:
    """The text repeated into a file of about `megabytes` MB; its size."""
    data = text.encode()
    target = int(megabytes * 1_000_000)
    with open(path, "wb") as out:
        written = 0
        while written + len(data) <= target:
            out.write(data)
            written += len(data)
        rest = data[:target - written].decode(errors="ignore").encode()
        out.write(rest)
        written += len(rest)
    return written


def search_mapped(processor: PyKeywordProcessor, path: str) -> int:
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
        return len(processor.extract_keywords_with_span_from_bytes(data))


def search_mapped_views(processor: PyKeywordProcessor, path: str) -> int:
    """The bytes member over 1 MB memoryviews of the mapping, each cut before
    a character: what the mapping costs apart from one list of every match."""
    found = 0
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
        with memoryview(data) as view:
            start = 0
            while start < len(view):
                end = min(start + CHUNK, len(view))
                while end < len(view) and view[end] & 0xC0 == 0x80:
                    end -= 1
                found += len(processor.extract_keywords_with_span_from_bytes(view[start:end]))
                start = end
    return found


def whole_characters(chunk: bytes) -> int:
    """How much of a chunk of UTF-8 holds whole characters: up to the start
    of its last character if the chunk cuts that one short."""
    last = len(chunk) - 1
    while last > 0 and chunk[last] & 0xC0 == 0x80:
        last -= 1
    lead = chunk[last]
    length = 1 if lead < 0x80 else 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4
    return len(chunk) if last + length <= len(chunk) else last


def search_strs(processor: PyKeywordProcessor, path: str) -> int:
    found = 0
    with open(path, "rb") as f:
        carried = b""
        while chunk := f.read(CHUNK):
            chunk = carried + chunk
            cut = whole_characters(chunk)
            carried = chunk[cut:]
            found += len(processor.extract_keywords_with_span(chunk[:cut].decode()))
    return found


def compare(processor: PyKeywordProcessor, path: str, size: int) -> dict:
    search_mapped(processor, path)  # links, and brings the file into the page cache
    mapped, views, strs = [], [], []
    for _ in range(3):
        mapped.append(measure.timed(search_mapped, processor, path))
        views.append(measure.timed(search_mapped_views, processor, path))
        strs.append(measure.timed(search_strs, processor, path))
    bytes_s = statistics.median(t.cpu for t in mapped)
    views_s = statistics.median(t.cpu for t in views)
    str_s = statistics.median(t.cpu for t in strs)
    return {"megabytes": size / 1e6, "bytes_s": bytes_s, "views_s": views_s, "str_s": str_s,
            "bytes_mb_per_s": size / 1e6 / bytes_s, "str_mb_per_s": size / 1e6 / str_s,
            "ratio": str_s / bytes_s, "views_ratio": str_s / views_s,
            "bytes_matches": mapped[-1].result, "str_matches": strs[-1].result}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--megabytes", type=float, default=1000, help="each file's size")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    rows = {
        "english": (corpus.english_text(8), corpus.keywords(10_000)),
        "mixed": (corpus.mixed_text(4), corpus.mixed_keywords(10_000)),
    }
    results = {}
    print(f"{'row':10}{'MB':>8}{'bytes s':>10}{'bytes MB/s':>12}{'str s':>10}{'str MB/s':>12}"
          f"{'str/bytes':>11}{'views s':>10}{'str/views':>11}")
    with tempfile.TemporaryDirectory(prefix="libloom-bytes-") as folder:
        for row, (text, keywords) in rows.items():
            path = os.path.join(folder, f"{row}.txt")
            size = write_file(path, text, args.megabytes)
            processor = PyKeywordProcessor()
            processor.add_keywords_from_iter(keywords)
            cell = results[row] = compare(processor, path, size)
            os.remove(path)
            print(f"{row:10}{cell['megabytes']:>8.0f}{cell['bytes_s']:>10.2f}"
                  f"{cell['bytes_mb_per_s']:>12.0f}{cell['str_s']:>10.2f}"
                  f"{cell['str_mb_per_s']:>12.0f}{cell['ratio']:>11.2f}"
                  f"{cell['views_s']:>10.2f}{cell['views_ratio']:>11.2f}")
    print(measure.goal(results["mixed"]["ratio"] >= 1.3,
               f"bytes at least 1.3x the str path on non-ASCII text "
               f"({results['mixed']['ratio']:.2f}x)"))
    print(measure.goal(results["english"]["ratio"] >= 1.0,
               f"bytes no slower than the str path on ASCII text "
               f"({results['english']['ratio']:.2f}x)"))
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)


if __name__ == "__main__":
    main()
