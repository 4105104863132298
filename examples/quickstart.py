"""libloom in one page: add keywords with clean names, find them, replace them.

    python examples/quickstart.py
"""
import pickle

from libloom import PyKeywordProcessor


def main() -> None:
    # Case-insensitive by default, under full case folding.
    processor = PyKeywordProcessor()
    processor.add_keyword("New York", "NYC")  # a keyword and its clean name
    processor.add_keyword("Straße")  # a keyword that is its own clean name
    processor.add_keywords_from_iter(["Python", "C++"])
    processor.add_keywords_with_clean_name_from_iter([("Köln", "Cologne"), ("py", "Python")])

    text = "From NEW YORK to KÖLN: python, C++ and STRASSE names (but not in New Yorker)."
    print(processor.extract_keywords(text))
    # ['NYC', 'Cologne', 'Python', 'C++', 'Straße']

    # Spans are character positions: text[start:end] is the occurrence.
    for clean_name, start, end in processor.extract_keywords_with_span(text):
        print(f"{start:3d}-{end:<3d} {text[start:end]!r} -> {clean_name}")

    print(processor.replace_keywords(text))
    # From NYC to Cologne: Python, C++ and Straße names (but not in New Yorker).

    # Many texts in one call.
    print(processor.extract_keywords_from_list(["new york", "nothing here", "py"]))
    # [['NYC'], [], ['Python']]

    # Exact matching.
    exact = PyKeywordProcessor(case_sensitive=True)
    exact.add_keyword("Apple", "company")
    print(exact.extract_keywords("Apple pie, apple juice"))  # ['company']

    # A processor pickles (for multiprocessing, Dask, ...) with its keywords.
    copy = pickle.loads(pickle.dumps(processor))
    assert copy.extract_keywords(text) == processor.extract_keywords(text)
    print(f"{len(copy)} keywords survived a pickle round trip")


if __name__ == "__main__":
    main()
