"""Extract keywords from a large file of texts, one a line, in batches, with a
progress bar: the file is read lazily, so memory stays flat however large it
is, and each batch is one extract_keywords_from_list call, so the cost of
crossing from Python into the module is paid once per batch, not per text.

    python examples/corpus.py texts.txt --texts 1000000    # make a corpus
    python examples/batch_extract.py texts.txt --output found.jsonl

Without a file it makes a corpus of --texts texts in a temporary folder.
Needs tqdm (pip install tqdm).
"""
from __future__ import annotations

import argparse
import contextlib
import itertools
import json
import sys
import tempfile
from collections import Counter
from collections.abc import Iterable, Iterator
from pathlib import Path
from typing import TextIO

from tqdm import tqdm

from corpus import make_processor, read_texts, write_corpus
from libloom import PyKeywordProcessor


def batches(texts: Iterable[str], size: int) -> Iterator[list[str]]:
    """The texts in lists of `size` (the last one shorter)."""
    iterator = iter(texts)
    while batch := list(itertools.islice(iterator, size)):
        yield batch


def extract_in_batches(processor: PyKeywordProcessor, texts: Iterable[str], batch_size: int,
                       total: int | None = None) -> Iterator[list[str]]:
    """The clean names found in each text, in the order of the texts, computed a
    batch at a time under a progress bar counting texts."""
    with tqdm(total=total, unit=" texts", unit_scale=True, file=sys.stderr) as progress:
        for batch in batches(texts, batch_size):
            yield from processor.extract_keywords_from_list(batch)
            progress.update(len(batch))


def count_lines(path: Path) -> int:
    with path.open("rb") as file:
        return sum(chunk.count(b"\n") for chunk in iter(lambda: file.read(1 << 20), b""))


def run(path: Path, batch_size: int, output: TextIO | None) -> Counter[str]:
    """Extracts from every text of the file; writes each text's list as a JSON
    line to `output` when given; returns how often each clean name was found."""
    processor = make_processor()
    found: Counter[str] = Counter()
    for names in extract_in_batches(processor, read_texts(path), batch_size, count_lines(path)):
        found.update(names)
        if output is not None:
            output.write(json.dumps(names, ensure_ascii=False) + "\n")
    return found


def main() -> None:
    parser = argparse.ArgumentParser(description="Extract keywords from a file of texts.")
    parser.add_argument("path", type=Path, nargs="?", help="texts, one a line")
    parser.add_argument("--texts", type=int, default=200_000,
                        help="size of the corpus made when no path is given")
    parser.add_argument("--batch-size", type=int, default=10_000)
    parser.add_argument("--output", type=Path, help="write each text's keywords as JSON lines")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch, contextlib.ExitStack() as files:
        path = args.path or write_corpus(Path(scratch) / "texts.txt", args.texts)
        output = files.enter_context(args.output.open("w", encoding="utf-8")) if args.output else None
        found = run(path, args.batch_size, output)

    print(f"{sum(found.values())} keywords found in {path.name}; the most frequent:")
    for name, count in found.most_common(10):
        print(f"  {count:10d}  {name}")


if __name__ == "__main__":
    main()
