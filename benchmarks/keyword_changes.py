"""Changing the keywords of a large processor, against building it anew:
removals and the first search after them, searches after many removals, and
replacement over a list against a loop of single calls. Prints one table per
part and the goal lines.

    python benchmarks/keyword_changes.py            # 1M keywords, ~1 MB of prose, 1M sentences
    python benchmarks/keyword_changes.py --quick    # 100k keywords, a quarter of the text,
                                                    # 50k sentences: under a minute

Data from benchmarks/corpus.py (made and cached on first use): the nested
English keyword set, the English prose and the ~60-character sentences, in
the default case-folding mode.

Parts:

  * Removals: from a processor of all the keywords, linked by a first
    search, 1 keyword (remove_keyword), 1k (remove_keyword, one call each)
    and 100k (remove_keywords_from_iter), drawn at random among those that
    no other keyword equals under case folding (a removal takes away every
    keyword that folds to the same, which a rebuild would keep); then the first
    search over the prose (extract_keywords_with_span), which relinks if
    the removals made the engine decide so, and the same search again. The
    other way: building a processor of the remaining keywords
    (add_keywords_from_iter) and its first search, which links it. Both
    ways must find the same. "Per removal, amortized" is the removals'
    time plus what the first search took beyond the second, per removal.
  * Searches after removals: the processor after 100k removals against the
    one built without them, the same search over the prose in alternation
    (7 pairs, the first a warm-up), the median of the per-pair ratios.
  * Replacement over a list: replace_keywords_from_list over the sentences
    against [replace_keywords(s) for s in sentences], 10k keywords with
    clean names (median of 3; both must give the same strs).

Times are this process's CPU time (benchmarks/measure.py), so that other
work on the machine stretches the run but hardly its figures. The removal
parts need remove_keyword and remove_keywords_from_iter; a build without
them runs the replacement part alone.
"""
from __future__ import annotations

import argparse
import collections
import json
import random
import statistics
from collections.abc import Callable

import corpus
import measure
from libloom import PyKeywordProcessor

CAN_REMOVE = hasattr(PyKeywordProcessor, "remove_keyword") and hasattr(
    PyKeywordProcessor, "remove_keywords_from_iter")


def cpu_seconds(call: Callable[[], object], repeats: int) -> float:
    """The median CPU time of `repeats` calls (measure.timed)."""
    return statistics.median(measure.timed(call).cpu for _ in range(repeats))


def linked(keywords: list[str], text: str) -> tuple[PyKeywordProcessor, float, float]:
    """A processor of the keywords, its build time and its first search's
    (which links it), both in CPU seconds."""
    processor = PyKeywordProcessor()
    build = measure.timed(processor.add_keywords_from_iter, keywords).cpu
    first = measure.timed(processor.extract_keywords_with_span, text).cpu
    return processor, build, first


def removable(keywords: list[str]) -> list[str]:
    """The keywords that no other one equals under case folding."""
    folded = collections.Counter(word.casefold() for word in keywords)
    return [word for word in keywords if folded[word.casefold()] == 1]


def removal_rows(keywords: list[str], text: str, counts: list[int], seed: int) -> list[dict]:
    rows = []
    candidates = removable(keywords)
    for count in counts:
        removed = random.Random(seed + count).sample(candidates, count)
        processor, _, _ = linked(keywords, text)
        if count == 1:
            removing = measure.timed(processor.remove_keyword, removed[0]).cpu
            how = "remove_keyword"
        elif count <= 1_000:
            remove = processor.remove_keyword
            removing = measure.timed(lambda: [remove(word) for word in removed]).cpu
            how = "remove_keyword each"
        else:
            removing = measure.timed(processor.remove_keywords_from_iter, removed).cpu
            how = "remove_keywords_from_iter"
        first = measure.timed(processor.extract_keywords_with_span, text)
        again = cpu_seconds(lambda: processor.extract_keywords_with_span(text), 3)

        gone = set(removed)
        remaining = [word for word in keywords if word not in gone]
        rebuilt, build, rebuilt_first = linked(remaining, text)
        if first.result != rebuilt.extract_keywords_with_span(text):
            raise SystemExit(f"removing {count} found other matches than a rebuild")
        rows.append({
            "removed": count, "how": how, "remove_s": removing, "first_search_s": first.cpu,
            "search_s": again,
            "per_removal_us": (removing + max(0.0, first.cpu - again)) / count * 1e6,
            "rebuild_s": build, "rebuild_first_search_s": rebuilt_first,
            "speedup": (build + rebuilt_first) / (removing + first.cpu),
        })
        del processor, rebuilt
    return rows


def search_after_removals(keywords: list[str], text: str, count: int, seed: int) -> dict:
    removed = random.Random(seed).sample(removable(keywords), count)
    after, _, _ = linked(keywords, text)
    after.remove_keywords_from_iter(removed)
    gone = set(removed)
    built, _, _ = linked([word for word in keywords if word not in gone], text)
    after.extract_keywords_with_span(text)  # any relink the removals left
    ratios, seconds = [], []
    for pair in range(7):
        removals = measure.timed(after.extract_keywords_with_span, text).cpu
        fresh = measure.timed(built.extract_keywords_with_span, text).cpu
        if pair:
            ratios.append(removals / fresh)
            seconds.append((removals, fresh))
    return {"removed": count, "after_removals_s": statistics.median(s for s, _ in seconds),
            "built_without_s": statistics.median(s for _, s in seconds),
            "ratio": statistics.median(ratios)}


def replacement(sentences: list[str], keyword_count: int) -> dict:
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter(
        (keyword, corpus.clean_name(keyword)) for keyword in corpus.keywords(keyword_count))
    replace = processor.replace_keywords
    if processor.replace_keywords_from_list(sentences) != [replace(s) for s in sentences]:
        raise SystemExit("replace_keywords_from_list differs from replace_keywords")
    as_list = cpu_seconds(lambda: processor.replace_keywords_from_list(sentences), 3)
    loop = cpu_seconds(lambda: [replace(s) for s in sentences], 3)
    return {"keywords": keyword_count, "sentences": len(sentences), "list_s": as_list,
            "loop_s": loop, "speedup": loop / as_list}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="100k keywords, removing 1, 1k and 10k; 50k sentences")
    parser.add_argument("--seed", type=int, default=29)
    parser.add_argument("--json", metavar="PATH", help="also write the figures here")
    args = parser.parse_args()
    size = 100_000 if args.quick else 1_000_000
    counts = [1, 1_000, 10_000 if args.quick else 100_000]
    text = corpus.english_text(0.25 if args.quick else 1)
    sentences = corpus.sentences(50_000 if args.quick else 1_000_000)
    megabytes = len(text.encode("utf-8")) / 1e6
    figures: dict = {"keywords": size, "text_mb": megabytes}

    if CAN_REMOVE:
        keywords = corpus.keywords(size)
        print(f"{measure.label(size)} keywords, {megabytes:.2f} MB of prose; CPU time\n")
        print("| removed | how | removing | first search after | search again "
              "| per removal, amortized | rebuild + first search | speedup |")
        print("| --- | --- | --- | --- | --- | --- | --- | --- |")
        rows = removal_rows(keywords, text, counts, args.seed)
        for row in rows:
            print(f"| {measure.label(row['removed'])} | `{row['how']}` "
                  f"| {row['remove_s'] * 1e3:.3f} ms | {row['first_search_s'] * 1e3:.1f} ms "
                  f"| {row['search_s'] * 1e3:.1f} ms | {row['per_removal_us']:.2f} us "
                  f"| {row['rebuild_s']:.2f} s + {row['rebuild_first_search_s']:.2f} s "
                  f"| {row['speedup']:.0f}x |", flush=True)
        after = search_after_removals(keywords, text, counts[-1], args.seed)
        print(f"\nsearch after removing {measure.label(after['removed'])}: "
              f"{after['after_removals_s'] * 1e3:.1f} ms, built without them: "
              f"{after['built_without_s'] * 1e3:.1f} ms, ratio {after['ratio']:.3f} "
              "(median of 6 alternated pairs)\n")
        figures["removals"], figures["search_after_removals"] = rows, after
        single = next(row for row in rows if row["removed"] == 1_000)
        largest = rows[-1]
        print(measure.goal(single["per_removal_us"] <= 10,
                   f"one removal from {measure.label(size)} at most 10 us amortized "
                   f"({single['per_removal_us']:.2f} us over 1k)"))
        print(measure.goal(largest["speedup"] >= 10,
                   f"removing {measure.label(largest['removed'])} and searching at least 10x "
                   f"faster than a rebuild ({largest['speedup']:.0f}x)"))
        print(measure.goal(after["ratio"] <= 1.05,
                   "searches after removals at most 5% slower than on a processor built "
                   f"without those keywords ({(after['ratio'] - 1) * 100:+.1f}%)"))
    else:
        print("(no remove_keyword in this build: the removal parts are skipped)")

    replaced = replacement(sentences, 10_000)
    figures["replacement"] = replaced
    print(f"\nreplace over {measure.label(replaced['sentences'])} sentences, "
          f"{measure.label(replaced['keywords'])} keywords: replace_keywords_from_list "
          f"{replaced['list_s']:.2f} s ({replaced['sentences'] / replaced['list_s'] / 1e6:.2f}M "
          f"sentences/s), a loop of replace_keywords {replaced['loop_s']:.2f} s: "
          f"{replaced['speedup']:.2f}x")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump(figures, out, indent=1)


if __name__ == "__main__":
    main()
