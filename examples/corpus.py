"""The corpus that batch_extract.py and parallel.py work on: files of texts,
one a line, and the processor of the sample keywords.

Make a corpus of any size (the same seed gives the same file), in one file or
spread over several:

    python examples/corpus.py texts.txt --texts 1000000
    python examples/corpus.py texts --files 64 --texts 20000   # texts/part-0000.txt, ...
"""
from __future__ import annotations

import argparse
import random
from collections.abc import Iterator
from pathlib import Path

from libloom import PyKeywordProcessor

HERE = Path(__file__).resolve().parent
SAMPLE_KEYWORDS = HERE / "sample_keywords.txt"

# Words between the keywords, some of them long words that hold a keyword
# ("New Yorker", "Kölner", "Berliners") and must not match.
FILLER = (
    "the a we walked to and then from near over under after before with our "
    "old new small river night train station city bridge market square "
    "Yorker Kölner Berliners cathedrals Rhineland café-au-lait coffee "
    "über Straße naïve 東京 😀 — , . ; : !"
).split()
SPELLINGS = {  # other spellings that match in the default (case-folding) mode
    "New York": ["new york", "NEW YORK"],
    "Köln": ["KÖLN", "köln"],
    "Straßenbahn": ["STRASSENBAHN", "strassenbahn"],
    "café": ["CAFÉ"],
}


def read_keywords(path: Path = SAMPLE_KEYWORDS) -> Iterator[tuple[str, str]]:
    """(keyword, clean name) pairs from a file of "keyword => clean name" lines."""
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        keyword, _, clean_name = (part.strip() for part in line.partition("=>"))
        yield keyword, clean_name or keyword


def make_processor(case_sensitive: bool = False) -> PyKeywordProcessor:
    """A processor that holds the sample keywords."""
    processor = PyKeywordProcessor(case_sensitive)
    processor.add_keywords_with_clean_name_from_iter(read_keywords())
    return processor


def make_texts(count: int, seed: int = 0) -> Iterator[str]:
    """`count` texts of 5 to 40 words, about one in six a keyword."""
    rng = random.Random(seed)
    keywords = [keyword for keyword, _ in read_keywords()]
    for _ in range(count):
        words = []
        for _ in range(rng.randint(5, 40)):
            if rng.random() < 0.16:
                keyword = rng.choice(keywords)
                words.append(rng.choice([keyword, *SPELLINGS.get(keyword, [])]))
            else:
                words.append(rng.choice(FILLER))
        yield " ".join(words)


def write_corpus(path: Path, count: int, seed: int = 0) -> Path:
    """Writes `count` texts to `path`, one a line, and returns the path."""
    with path.open("w", encoding="utf-8") as out:
        for text in make_texts(count, seed):
            out.write(text + "\n")
    return path


def write_corpus_files(folder: Path, files: int, texts_per_file: int, seed: int = 0) -> list[Path]:
    """Writes `files` corpus files of `texts_per_file` texts each to `folder`
    (part-0000.txt, part-0001.txt, ...), each from its own seed, and returns
    their paths."""
    folder.mkdir(parents=True, exist_ok=True)
    return [write_corpus(folder / f"part-{index:04d}.txt", texts_per_file, seed + index)
            for index in range(files)]


def read_texts(path: Path) -> Iterator[str]:
    """The texts of a corpus file, one a line, read lazily."""
    with path.open(encoding="utf-8") as lines:
        for line in lines:
            yield line.rstrip("\n")


def main() -> None:
    parser = argparse.ArgumentParser(description="Write a corpus of texts, one a line.")
    parser.add_argument("path", type=Path, help="the file, or with --files the folder")
    parser.add_argument("--texts", type=int, default=100_000, help="how many texts (per file)")
    parser.add_argument("--files", type=int, help="write this many files into the folder PATH")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()
    if args.files is None:
        write_corpus(args.path, args.texts, args.seed)
        print(f"wrote {args.texts} texts to {args.path}")
    else:
        write_corpus_files(args.path, args.files, args.texts, args.seed)
        print(f"wrote {args.files} files of {args.texts} texts to {args.path}")


if __name__ == "__main__":
    main()
