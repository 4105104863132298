"""The members beyond the eight original ones (members.ORIGINAL_EIGHT): the
leftmost-longest occurrences (those that replace_keywords replaces) and
keyword look-up (get, in)."""
import random

import pytest
from hypothesis import given, settings, strategies as st

from libloom import PyKeywordProcessor

from test_properties import text_and_keywords


def processor_with(*pairs, case_sensitive=False):
    processor = PyKeywordProcessor(case_sensitive)
    for pair in pairs:
        processor.add_keyword(*pair) if isinstance(pair, tuple) else processor.add_keyword(pair)
    return processor


def replaced_by(text, spans):
    """The text with each span replaced by its clean name."""
    out, copied = [], 0
    for clean_name, start, end in spans:
        out += [text[copied:start], clean_name]
        copied = end
    return "".join(out) + text[copied:]


@pytest.mark.parametrize("keywords, text, expected", [
    (["new york city", "york", "city", "york city", "new york"], "I love New York City!",
     [("new york city", 7, 20)]),
    (["new", "new york"], "new york", [("new york", 0, 8)]),
    (["ho ho"], "ho ho ho ho", [("ho ho", 0, 5), ("ho ho", 6, 11)]),
    (["new york", "york city"], "new york city", [("new york", 0, 8)]),
    (["Köln", "in Köln"], "😀 in KÖLN, Köln", [("in Köln", 2, 9), ("Köln", 11, 15)]),
    (["a"], "", []),
    ([], "anything", []),
])
def test_longest_occurrences_win_and_never_overlap(keywords, text, expected):
    processor = processor_with(*keywords)
    assert processor.extract_longest_keywords_with_span(text) == expected
    assert processor.extract_longest_keywords(text) == [name for name, _, _ in expected]
    assert replaced_by(text, expected) == processor.replace_keywords(text)


@settings(max_examples=300, deadline=None)
@given(text_and_keywords(), st.booleans(), st.randoms(use_true_random=False))
def test_longest_spans_are_what_replacement_replaces(case, case_sensitive, rng):
    text, keywords = case
    processor = PyKeywordProcessor(case_sensitive)
    processor.add_keywords_with_clean_name_from_iter(
        (keyword, rng.choice(["", "<x>", keyword.upper(), "long clean name"])) for keyword in keywords)
    every = processor.extract_keywords_with_span(text)
    longest = processor.extract_longest_keywords_with_span(text)
    assert replaced_by(text, longest) == processor.replace_keywords(text)
    assert set(longest) <= set(every)
    for (_, _, end), (_, start, _) in zip(longest, longest[1:]):
        assert end <= start  # in text order, never overlapping
    for name, start, end in longest:
        # Nothing found starts inside a taken span but ends past it, and
        # nothing longer starts where a taken one does.
        assert max(e for _, s, e in every if s == start) == end
    assert processor.extract_longest_keywords(text) == [name for name, _, _ in longest]


def test_longest_spans_equal_replacement_on_random_texts_with_random_additions():
    rng = random.Random(20261215)
    pieces = ["new", "New", "york", "YORK", "city", "a", "A", "ß", "ss", "SS", "Σ", "σ", "ς",
              "\u212a", "k", " ", " ", "  ", ",", ".", "-", "ho", "Köln", "😀"]
    for case_sensitive in (True, False):
        processor = PyKeywordProcessor(case_sensitive)
        for round_ in range(300):
            keyword = "".join(rng.choice(pieces) for _ in range(rng.randint(1, 5)))
            if keyword.strip(" .") and any(c not in " ." for c in keyword):
                processor.add_keyword(keyword, rng.choice(["", "X", keyword * 2]))
            text = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 40)))
            longest = processor.extract_longest_keywords_with_span(text)
            assert replaced_by(text, longest) == processor.replace_keywords(text), (round_, text)


@pytest.mark.parametrize("case_sensitive, word, expected", [
    (False, "STRASSE", "street"),
    (False, "strasse", "street"),
    (False, "STRAẞE", "street"),
    (True, "STRASSE", None),
    (True, "Straße", "street"),
    (False, "\u212a", "kelvin"),          # KELVIN SIGN folds to k
    (False, "k", "kelvin"),
    (True, "K", None),
    (False, "ΣΊΣΥΦΟΣ", "Sisyphus"),       # final sigma, small sigma and capital fold alike
    (False, "σίσυφοσ", "Sisyphus"),
    (True, "σίσυφοσ", None),
])
def test_get_follows_the_case_mode(case_sensitive, word, expected):
    processor = processor_with(("Straße", "street"), ("k", "kelvin"), ("σίσυφος", "Sisyphus"),
                               case_sensitive=case_sensitive)
    assert processor.get(word) == expected
    assert (word in processor) == (expected is not None)


def test_get_gives_the_last_addition_and_the_default_otherwise():
    processor = processor_with(("apple", "fruit"), ("Apple", "company"), ("New York", "NY"),
                               ("New York", "New York City"), "empty name")
    processor.add_keyword("gone", "")
    assert processor.get("APPLE") == "company"
    assert processor.get("new york") == "New York City"
    assert processor.get("empty name") == "empty name"
    assert processor.get("gone") == "" and "gone" in processor  # an empty clean name is a name
    for absent in ["New", "York", "New  York", "new york city", "apples", "app le"]:
        assert processor.get(absent) is None
        assert processor.get(absent, 42) == 42
        assert absent not in processor
    sentinel = object()
    assert processor.get("nothing", default=sentinel) is sentinel


@pytest.mark.parametrize("word", ["", " ", ".", " . ", "\t\n", "\u00a0", "...", "\u3000."])
def test_a_word_that_is_no_keyword_gives_the_default(word):
    processor = processor_with("a", "b c")
    assert processor.get(word) is None
    assert processor.get(word, "d") == "d"
    assert word not in processor


def test_get_sees_keywords_added_after_a_search():
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(f"word{i}" for i in range(1000))
    assert processor.extract_keywords("word1") == ["word1"]  # links the matcher
    for i in range(300):  # these wait in the recent keywords' trie, then are folded in
        processor.add_keyword(f"new {i}", f"N{i}")
        assert processor.get(f"NEW {i}") == f"N{i}"
    processor.add_keyword("word5", "renamed")
    assert processor.get("word5") == "renamed"
    assert processor.extract_keywords("word5, new 299") == ["renamed", "N299"]


def test_in_needs_a_str():
    processor = processor_with("a")
    for value in [1, None, b"a", ("a",)]:
        with pytest.raises(TypeError, match="object cannot be converted to 'str'$"):
            value in processor  # noqa: B015
    with pytest.raises(UnicodeEncodeError):
        "\ud800" in processor  # noqa: B015
