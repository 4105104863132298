"""What each matching option finds in real text, and that every member
honours the options: the searches, get and in, the longest members,
replacement and the Arrow members. The engine's model-based tests
(tests/cpp) check the options over random text; these show them on the
cases they are for."""
import pyarrow as pa
import pytest

import libloom
from libloom import PyKeywordProcessor

ENGLISH = ("Apple's profits rose. New York’s mayor said the U.S. economy grew 3.5% in Q1; "
           "Paris:Lyon trains and Paris.Lyon buses ran.")
ENGLISH_KEYWORDS = ["Apple", "New York", "U.S.", "3.5", "Paris", "Lyon", "mayor"]
ITALIAN = "Tutte le strade portano a Roma. L'Italia è bella, e dell’Italia si parla."
ITALIAN_KEYWORDS = ["Italia", "Roma", "dell'Italia"]
BREAK_AT = [
    # (break_at, keywords, text, what is found, in order)
    ("", ENGLISH_KEYWORDS, ENGLISH, ["mayor", "U.S.", "3.5"]),
    (libloom.APOSTROPHES, ENGLISH_KEYWORDS, ENGLISH, ["Apple", "New York", "mayor", "U.S.", "3.5"]),
    # A listed full stop splits "U.S." and "3.5" in keywords and texts alike.
    (libloom.APOSTROPHES + ":.", ENGLISH_KEYWORDS, ENGLISH,
     ["Apple", "New York", "mayor", "U.S.", "3.5", "Paris", "Lyon", "Paris", "Lyon"]),
    ("", ITALIAN_KEYWORDS, ITALIAN, ["Roma"]),
    # The keyword "dell'Italia" (U+0027) is cut too, but the text writes
    # U+2019 there: the apostrophes stay distinct characters.
    (libloom.APOSTROPHES, ITALIAN_KEYWORDS, ITALIAN, ["Roma", "Italia", "Italia"]),
    ("'", ITALIAN_KEYWORDS, ITALIAN, ["Roma", "Italia"]),
]


@pytest.mark.parametrize("break_at, keywords, text, found", BREAK_AT)
def test_break_at_in_real_text(break_at, keywords, text, found):
    processor = PyKeywordProcessor(break_at=break_at)
    processor.add_keywords_from_iter(keywords)
    assert processor.extract_keywords(text) == found


def test_a_keyword_with_a_listed_character_still_matches_itself():
    processor = PyKeywordProcessor(break_at=libloom.APOSTROPHES)
    processor.add_keywords_from_iter(["rock'n'roll", "l'Italia", "n"])
    assert processor.extract_keywords_with_span("rock'n'roll in l'Italia") == [
        ("rock'n'roll", 0, 11), ("n", 5, 6), ("l'Italia", 15, 23)]
    assert processor.get("rock'n'roll") == "rock'n'roll" and "l'Italia" in processor
    # The modifier letter apostrophe is a letter: the word stays whole.
    assert processor.extract_keywords("Hawaiʻi rockʼnʼroll") == []


FRENCH_DECOMPOSED = "Le cafe\u0301 de la Fe\u0302te a\u0300 Montre\u0301al, CAFE\u0301 et CAFÉ."
FRENCH_KEYWORDS = ["café", "Fête", "Montréal"]
NORMALIZE = [
    # (case_sensitive, normalize, keywords, text, what is found with spans)
    (False, None, FRENCH_KEYWORDS, FRENCH_DECOMPOSED, [("café", 44, 48)]),
    (False, "NFC", FRENCH_KEYWORDS, FRENCH_DECOMPOSED,
     [("café", 3, 8), ("Fête", 15, 20), ("Montréal", 24, 33), ("café", 35, 40), ("café", 44, 48)]),
    (True, "NFC", FRENCH_KEYWORDS, FRENCH_DECOMPOSED,
     [("café", 3, 8), ("Fête", 15, 20), ("Montréal", 24, 33)]),
    # U+212B ANGSTROM SIGN and A + U+030A are both "Å" up to NFC.
    (True, "NFC", ["Å"], "\u212b A\u030a Å", [("Å", 0, 1), ("Å", 2, 4), ("Å", 5, 6)]),
    # Compatibility characters need NFKC (full case folding alone already
    # takes the ligature ﬁ to "fi").
    (True, "NFC", ["file", "ABC", "1"], "ﬁle ＡＢＣ ①", []),
    (False, "NFC", ["file", "abc", "1"], "ﬁle ＡＢＣ ①", [("file", 0, 3)]),
    (False, "NFKC", ["file", "abc", "1"], "ﬁle ＡＢＣ ①", [("file", 0, 3), ("abc", 4, 7), ("1", 8, 9)]),
    (True, "NFKC", ["file", "abc", "1"], "ﬁle ＡＢＣ ①", [("file", 0, 3), ("1", 8, 9)]),
    # Stored in the compatibility form, found in the plain one.
    (False, "NFKC", ["ﬁnance", "Ⅻ"], "FINANCE xii", [("ﬁnance", 0, 7), ("Ⅻ", 8, 11)]),
]


@pytest.mark.parametrize("case_sensitive, normalize, keywords, text, found", NORMALIZE)
def test_normalize_in_real_text(case_sensitive, normalize, keywords, text, found):
    processor = PyKeywordProcessor(case_sensitive, normalize=normalize)
    processor.add_keywords_from_iter(keywords)
    assert processor.extract_keywords_with_span(text) == found
    for name, start, end in found:  # get and in compare the same way
        assert processor.get(text[start:end]) == name and text[start:end] in processor


WHITE_SPACE = [
    ("new york", "new york", [(0, 8)]),
    ("new york", "new  york", [(0, 9)]),
    ("new york", "new\nyork", [(0, 8)]),
    ("new york", "new \r\n york", [(0, 11)]),
    ("new york", "new\u00a0york\tnew\u3000\u2028york", [(0, 8), (9, 18)]),
    ("new  york", "new york", [(0, 8)]),
    ("new\nyork", "new york", [(0, 8)]),
    # A run is one segment: "a b" spans it, and "b" alone is not "a b".
    ("a b", "a \n\n b b", [(0, 6)]),
    # White space after a combining mark is no white-space segment.
    ("new york", "new \u0301york", []),
]


@pytest.mark.parametrize("keyword, text, spans", WHITE_SPACE)
def test_white_space_any_in_real_text(keyword, text, spans):
    processor = PyKeywordProcessor(white_space="any")
    processor.add_keyword(keyword, "K")
    assert processor.extract_keywords_with_span(text) == [("K", s, e) for s, e in spans]
    exact = PyKeywordProcessor()
    exact.add_keyword(keyword, "K")
    assert exact.extract_keywords_with_span(text) == [
        ("K", s, e) for s, e in spans if text[s:e] == keyword]


def test_replacement_replaces_the_matched_text_runs_and_marks_included():
    processor = PyKeywordProcessor(break_at=libloom.APOSTROPHES, normalize="NFC",
                                   white_space="any")
    processor.add_keyword("new york", "NY")
    processor.add_keyword("café", "cafe")
    processor.add_keyword("rock'n'roll", "R&R")
    text = "New\n  York's cafe\u0301 plays rock'n'roll"
    assert processor.replace_keywords(text) == "NY's cafe plays R&R"
    assert processor.replace_keywords_from_list([text, "new york"]) == [
        "NY's cafe plays R&R", "NY"]


COMBINED = [
    {"break_at": libloom.APOSTROPHES},
    {"normalize": "NFC"},
    {"normalize": "NFKC", "white_space": "any"},
    {"break_at": libloom.APOSTROPHES + ":.", "normalize": "NFKC", "white_space": "any"},
]
TEXTS = [ENGLISH, ITALIAN, FRENCH_DECOMPOSED, "ﬁle ＡＢＣ new\n york ①", "", "New York"]


@pytest.mark.parametrize("case_sensitive", [False, True])
@pytest.mark.parametrize("options", COMBINED, ids=str)
def test_every_member_honours_the_options(case_sensitive, options):
    processor = PyKeywordProcessor(case_sensitive, **options)
    for i, word in enumerate(ENGLISH_KEYWORDS + ITALIAN_KEYWORDS + FRENCH_KEYWORDS
                             + ["file", "abc", "new york", "new york city", "york"]):
        processor.add_keyword(word, f"k{i}")
    spans = [processor.extract_keywords_with_span(text) for text in TEXTS]
    assert [processor.extract_keywords(text) for text in TEXTS] == [
        [name for name, _, _ in found] for found in spans]
    assert processor.extract_keywords_with_span_from_list(TEXTS) == spans
    longest = processor.extract_longest_keywords_with_span_from_list(TEXTS)
    assert longest == [processor.extract_longest_keywords_with_span(text) for text in TEXTS]
    column = pa.array(TEXTS)
    assert pa.chunked_array(processor.extract_keywords_with_span_from_arrow(column)).to_pylist() == [
        [{"name": n, "start": s, "end": e} for n, s, e in found] for found in spans]
    assert pa.chunked_array(processor.replace_keywords_from_arrow(column)).to_pylist() == [
        processor.replace_keywords(text) for text in TEXTS]
    for text, found in zip(TEXTS, spans):
        for name, start, end in found:
            assert processor.get(text[start:end]) is not None
