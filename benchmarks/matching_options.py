"""What each matching option costs against the default, side by side in one
run: the same search (extract_keywords_with_span) over the same text by a
processor with the option and by one without, in alternation. Prints one
table and the goal lines.

    python benchmarks/matching_options.py            # 10k keywords, 8 MB English, 4 MB mixed
    python benchmarks/matching_options.py --quick    # a quarter of the text: under a minute

Rows (data from benchmarks/corpus.py, made and cached on first use):

  * english: the English prose (ASCII apart from rare words; possessives,
    numbers, punctuation) with the nested English keyword set.
  * mixed: the mixed-script prose (accented Latin precomposed, Cyrillic,
    Greek, Han, emoji), already in NFC, with the mixed-script keywords.
  * mixed, decomposed: the same text with every other sentence in NFD and
    some letters replaced by compatibility characters (full-width letters,
    the ﬁ ligature), the work normalization has to do.

Columns: each option alone and all of them at once, in the default
case-folding mode. Each cell is the median of the per-pair ratios of the
option's search time to the default's (7 pairs, the first a warm-up), as
this process's CPU time (benchmarks/measure.py), so that other work on
the machine stretches the run but hardly its figures.

Goals: normalize on English or already-normalized text at most 5% over
the default; break_at nothing measurable (at most 2%, the noise of a
pair); white_space="any" at most 10%; any option at most 25% on mixed
text.
"""
from __future__ import annotations

import argparse
import json
import random
import statistics
import unicodedata

import corpus
import measure
import libloom
from libloom import PyKeywordProcessor

OPTIONS = {
    "break_at=APOSTROPHES": {"break_at": libloom.APOSTROPHES},
    "break_at=APOSTROPHES+.:": {"break_at": libloom.APOSTROPHES + ".:"},
    "normalize=NFC": {"normalize": "NFC"},
    "normalize=NFKC": {"normalize": "NFKC"},
    "white_space=any": {"white_space": "any"},
    "all": {"break_at": libloom.APOSTROPHES + ".:", "normalize": "NFKC", "white_space": "any"},
}
COMPATIBLE = {"fi": "\ufb01", "A": "\uff21", "e": "\uff45", "1": "\u2460"}


def decomposed(text: str, seed: int) -> str:
    """Every other sentence in NFD; some letters as compatibility characters."""
    rng = random.Random(seed)
    sentences = text.split(". ")
    for i in range(0, len(sentences), 2):
        sentences[i] = unicodedata.normalize("NFD", sentences[i])
    out = ". ".join(sentences)
    for plain, compatible in COMPATIBLE.items():
        parts = out.split(plain)
        out = "".join(part + (compatible if rng.random() < 0.05 else plain)
                      for part in parts[:-1]) + parts[-1]
    return out


def processor(keywords: list[str], **options) -> PyKeywordProcessor:
    made = PyKeywordProcessor(**options)
    made.add_keywords_from_iter(keywords)
    return made


def ratio(default: PyKeywordProcessor, optioned: PyKeywordProcessor, text: str) -> dict:
    default.extract_keywords_with_span(text)  # links both
    optioned.extract_keywords_with_span(text)
    ratios, seconds = [], []
    for pair in range(7):
        base = measure.timed(default.extract_keywords_with_span, text).cpu
        timed = measure.timed(optioned.extract_keywords_with_span, text)
        if pair:
            ratios.append(timed.cpu / base)
            seconds.append((timed.cpu, base))
    return {"ratio": statistics.median(ratios),
            "option_s": statistics.median(s for s, _ in seconds),
            "default_s": statistics.median(s for _, s in seconds),
            "matches": len(timed.result)}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a quarter of the text")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    scale = 0.25 if args.quick else 1.0
    english = corpus.english_text(8 * scale)
    mixed = corpus.mixed_text(4 * scale)
    rows = {
        "english": (english, corpus.keywords(10_000)),
        "mixed": (mixed, corpus.mixed_keywords(10_000)),
        "mixed, decomposed": (decomposed(mixed, corpus.SEED), corpus.mixed_keywords(10_000)),
    }
    results = {}
    print(f"{'row':20}" + "".join(f"{name:>26}" for name in OPTIONS))
    for row, (text, keywords) in rows.items():
        default = processor(keywords)
        cells = {}
        for name, options in OPTIONS.items():
            cells[name] = ratio(default, processor(keywords, **options), text)
        results[row] = cells
        print(f"{row:20}" + "".join(f"{cells[name]['ratio']:>26.3f}" for name in OPTIONS))
    print(f"(each cell: the option's search time over the default's; default "
          + ", ".join(f"{row} {results[row]['break_at=APOSTROPHES']['default_s'] * 1e3:.0f} ms"
                      for row in rows) + ")")

    def worst(names, row_names):
        return max(results[row][name]["ratio"] for name in names for row in row_names)

    normalize = ["normalize=NFC", "normalize=NFKC"]
    print(measure.goal(worst(normalize, ["english", "mixed"]) <= 1.05,
               f"normalize on ASCII or already-normalized text at most +5% "
               f"(worst {(worst(normalize, ['english', 'mixed']) - 1) * 100:+.1f}%)"))
    breaks = ["break_at=APOSTROPHES", "break_at=APOSTROPHES+.:"]
    print(measure.goal(worst(breaks, ["english"]) <= 1.02,
               f"break_at costs nothing measurable on English "
               f"(worst {(worst(breaks, ['english']) - 1) * 100:+.1f}%)"))
    print(measure.goal(worst(["white_space=any"], rows) <= 1.10,
               f"white_space=\"any\" at most +10% "
               f"(worst {(worst(['white_space=any'], rows) - 1) * 100:+.1f}%)"))
    mixed_rows = ["mixed", "mixed, decomposed"]
    singles = [name for name in OPTIONS if name != "all"]
    print(measure.goal(worst(singles, mixed_rows) <= 1.25,
               f"any option at most +25% on mixed-script text "
               f"(worst {(worst(singles, mixed_rows) - 1) * 100:+.1f}%)"))
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)


if __name__ == "__main__":
    main()
