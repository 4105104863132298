"""A tour of libloom on a small sample: load keywords with clean names, list
what occurs in a text with character spans, and replace the occurrences.

Run it from anywhere once the module is installed (pip install .):

    python examples/demo.py
"""
from collections.abc import Iterator
from pathlib import Path

from libloom import PyKeywordProcessor

HERE = Path(__file__).resolve().parent


def read_keywords(path: Path) -> Iterator[tuple[str, str]]:
    """(keyword, clean name) pairs from a file of "keyword => clean name" lines."""
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        keyword, _, clean_name = (part.strip() for part in line.partition("=>"))
        yield keyword, clean_name or keyword


def main() -> None:
    text = (HERE / "sample_text.txt").read_text(encoding="utf-8")

    # Case-insensitive by default: "KÖLN" and "köln" both match "Köln".
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter(read_keywords(HERE / "sample_keywords.txt"))
    print(f"{len(processor)} keywords loaded\n")

    print("Keywords found, in order:")
    print("  " + ", ".join(processor.extract_keywords(text)) + "\n")

    print("Where they occur (character positions; text[start:end] is the occurrence):")
    for clean_name, start, end in processor.extract_keywords_with_span(text):
        print(f"  {start:4d}-{end:<4d} {text[start:end]!r:16} -> {clean_name}")
    print()

    print("A keyword never matches inside a longer word: 'New Yorker' holds no 'New York'.")
    print("Per line:", processor.extract_keywords_from_list(text.splitlines()[-2:]), "\n")

    print("The text with every keyword replaced by its clean name:\n")
    print(processor.replace_keywords(text))


if __name__ == "__main__":
    main()
