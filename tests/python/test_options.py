"""The matching options as values: what the constructor accepts and refuses,
the read-only properties, and that every way a processor travels (pickles
of both forms, copies, saved files, mapped or read) keeps them. What each
option finds is in test_matching_options.py."""
import copy
import pathlib
import pickle

import pytest

import libloom
from libloom import PyKeywordProcessor

DATA = pathlib.Path(__file__).parent / "data"

# (keyword arguments, break_at, normalize, white_space) as the properties
# give them back.
ACCEPTED = [
    ({}, "", None, "exact"),
    ({"break_at": "", "normalize": None, "white_space": "exact"}, "", None, "exact"),
    ({"break_at": libloom.APOSTROPHES}, "'\u2019\uff07", None, "exact"),
    # Sorted by code point, each once.
    ({"break_at": ".:'.\u2019'"}, "'.:\u2019", None, "exact"),
    # One of each class: MidNum, MidLetter, MidNumLet, Single_Quote.
    ({"break_at": ",\u00b7\uff0e'"}, "',\u00b7\uff0e", None, "exact"),
    ({"normalize": "NFC"}, "", "NFC", "exact"),
    ({"normalize": "NFKC", "white_space": "any"}, "", "NFKC", "any"),
    ({"white_space": "any", "break_at": ":"}, ":", None, "any"),
]


@pytest.mark.parametrize("case_sensitive", [False, True])
@pytest.mark.parametrize("arguments, break_at, normalize, white_space", ACCEPTED)
def test_options_are_read_only_properties(case_sensitive, arguments, break_at, normalize,
                                          white_space):
    processor = PyKeywordProcessor(case_sensitive, **arguments)
    assert (processor.case_sensitive, processor.break_at, processor.normalize,
            processor.white_space) == (case_sensitive, break_at, normalize, white_space)
    for name in ("break_at", "normalize", "white_space"):
        with pytest.raises(AttributeError):
            setattr(processor, name, getattr(processor, name))


def test_apostrophes_are_the_three_that_can_be_listed():
    assert libloom.APOSTROPHES == "'\u2019\uff07"
    assert PyKeywordProcessor(break_at=libloom.APOSTROPHES).break_at == libloom.APOSTROPHES


REFUSED = [
    ({"break_at": "a"}, ValueError, 'break_at: "a" \\(U\\+0061\\) is ALetter; only MidLetter, '
     "MidNum, MidNumLet and Single_Quote characters can end a word between letters or digits"),
    # The modifier letter apostrophe is a letter.
    ({"break_at": "'\u02bc"}, ValueError, '"\u02bc" \\(U\\+02BC\\) is ALetter'),
    ({"break_at": " "}, ValueError, "is WSegSpace"),
    ({"break_at": "-"}, ValueError, "is Other"),
    ({"break_at": "\""}, ValueError, "is Double_Quote"),
    ({"break_at": "\u0301"}, ValueError, "is Extend"),
    ({"break_at": None}, TypeError, "break_at"),
    ({"break_at": ["'"]}, TypeError, "break_at"),
    ({"normalize": "NFD"}, ValueError, 'normalize must be None, "NFC" or "NFKC", not "NFD"'),
    ({"normalize": "nfc"}, ValueError, 'not "nfc"'),
    ({"normalize": ""}, ValueError, 'not ""'),
    ({"normalize": 1}, TypeError, "normalize"),
    ({"white_space": "all"}, ValueError, 'white_space must be "exact" or "any", not "all"'),
    ({"white_space": None}, TypeError, "white_space"),
    ({"white_spaces": "any"}, TypeError, "unexpected keyword argument 'white_spaces'"),
]


@pytest.mark.parametrize("arguments, exception, message", REFUSED)
def test_bad_options_are_refused(arguments, exception, message):
    with pytest.raises(exception, match=message):
        PyKeywordProcessor(**arguments)


def test_options_are_keyword_only():
    with pytest.raises(TypeError, match="takes from 0 to 1 positional arguments but 2 were given"):
        PyKeywordProcessor(False, "'")


KEYWORDS = [("New York", "NYC"), ("rock'n'roll", None), ("café", "cafe"), ("ﬁle", None),
            ("new  york city", "NYCity"), ("Paris", None), ("Lyon", None)]
TEXTS = ["New York's rock'n'roll café, cafe\u0301 and file in new\nyork city",
         "Paris:Lyon Paris.Lyon l'Italia NEW YORK", ""]


def build(*arguments, size=0, **options):
    processor = PyKeywordProcessor(*arguments, **options)
    for word, name in KEYWORDS:
        processor.add_keyword(word, name)
    for i in range(size):
        processor.add_keyword(f"term{i}", f"T{i}")
    return processor


def answers(processor):
    return ((processor.case_sensitive, processor.break_at, processor.normalize,
             processor.white_space, len(processor)),
            [processor.extract_keywords_with_span(text) for text in TEXTS],
            [processor.extract_longest_keywords_with_span(text) for text in TEXTS],
            [processor.replace_keywords(text) for text in TEXTS],
            [processor.get(word) for word, _ in KEYWORDS])


OPTIONS = [dict(case_sensitive=case_sensitive, **arguments)
           for case_sensitive in (False, True) for arguments, *_ in ACCEPTED[2:]]


def travel(processor, tmp_path):
    """Every way a processor is copied, by name."""
    path = tmp_path / "options.loom"
    processor.save(path)
    yield "load", PyKeywordProcessor.load(path)
    yield "load mmap", PyKeywordProcessor.load(path, mmap=True)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        yield f"pickle {protocol}", pickle.loads(pickle.dumps(processor, protocol))
    yield "copy", copy.copy(processor)
    yield "deepcopy", copy.deepcopy(processor)


@pytest.mark.parametrize("options", OPTIONS, ids=str)
@pytest.mark.parametrize("size", [0, 5000], ids=["compact", "saved form"])
def test_options_travel_with_the_processor(tmp_path, options, size):
    original = build(size=size, **options)
    # Large processors pickle in the saved form, small ones as their keywords.
    assert isinstance(original.__reduce__()[2], bytes if size else tuple)
    expected = answers(original)
    for how, copied in travel(original, tmp_path):
        assert answers(copied) == expected, how


def test_default_options_pickle_as_before():
    # The type and (case_sensitive,), so that older versions read the pickle.
    for case_sensitive in (False, True):
        reduced = build(case_sensitive).__reduce__()
        assert reduced[:2] == (PyKeywordProcessor, (case_sensitive,))


def test_a_saved_state_is_refused_by_a_processor_of_other_options():
    state = build(size=5000, break_at="'").__reduce__()[2]
    for other in ({}, {"break_at": "'."}, {"normalize": "NFC"}, {"white_space": "any"}):
        with pytest.raises(ValueError, match="made with other matching options"):
            PyKeywordProcessor(**other).__setstate__(state)
    with pytest.raises(ValueError, match="of the other case mode"):
        PyKeywordProcessor(True, break_at="'").__setstate__(state)
    PyKeywordProcessor(break_at="'").__setstate__(state)


@pytest.mark.parametrize("case_sensitive", [False, True])
@pytest.mark.parametrize("mmap", [False, True])
def test_version_2_files_load_with_the_default_options(case_sensitive, mmap):
    # Written by the version before the options: New York -> NYC, Straße,
    # rock'n'roll and "ho ho" -> laugh.
    name = "version2_case_sensitive.loom" if case_sensitive else "version2_case_folded.loom"
    processor = PyKeywordProcessor.load(DATA / name, mmap=mmap)
    assert (processor.case_sensitive, processor.break_at, processor.normalize,
            processor.white_space, len(processor)) == (case_sensitive, "", None, "exact", 4)
    text = "NEW YORK's rock'n'roll, ho ho ho in New York, STRASSE"
    found = ["rock'n'roll", "laugh", "laugh", "NYC"]
    assert processor.extract_keywords(text) == found + ([] if case_sensitive else ["Straße"])
    # Added to after the load, and saved again in the current version.
    processor.add_keyword("ho ho ho", "LAUGH")
    assert "LAUGH" in processor.extract_keywords(text)
