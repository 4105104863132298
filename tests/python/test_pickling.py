"""Pickling and copying: a processor travels to another process (or is copied)
with its case mode and its keywords and clean names in order, and a hostile
state is refused with an exception, never a crash."""
import copy
import pickle

import pytest
from hypothesis import given, settings, strategies as st

from libloom import PyKeywordProcessor

# Repeats (the last clean name wins), an explicit clean name equal to the
# keyword, an empty clean name, nested and overlapping keywords, and
# keywords that differ only in case or fold to the same key.
PAIRS = [
    ("new york", None),
    ("New York City", "NYC"),
    ("york city", "YC"),
    ("city", None),
    ("Straße", "street"),
    ("STRASSE", "STREET"),
    ("köln", "Cologne"),
    ("apple", "fruit"),
    ("apple", "company"),
    ("pear", "pear"),
    ("😀", ""),
]
TEXTS = [
    "",
    "I love New York City and new york, and Köln: KÖLN.",
    "Die Straße heißt STRASSE; strasse. apple pear 😀 applesauce",
    "new yorker city",
]


def make_processor(case_sensitive):
    processor = PyKeywordProcessor(case_sensitive)
    for word, clean_name in PAIRS:
        processor.add_keyword(word, clean_name)
    return processor


def results(processor):
    """Everything a processor answers, for comparing two of them."""
    return (
        processor.case_sensitive,
        len(processor),
        [processor.extract_keywords(text) for text in TEXTS],
        processor.extract_keywords_from_list(TEXTS),
        [processor.extract_keywords_with_span(text) for text in TEXTS],
        processor.extract_keywords_with_span_from_list(TEXTS),
        [processor.replace_keywords(text) for text in TEXTS],
    )


def pickle_round_trip(protocol):
    return lambda processor: pickle.loads(pickle.dumps(processor, protocol))


COPIERS = {f"pickle-{protocol}": pickle_round_trip(protocol)
           for protocol in range(pickle.HIGHEST_PROTOCOL + 1)}
COPIERS["copy"] = copy.copy
COPIERS["deepcopy"] = copy.deepcopy


@pytest.mark.parametrize("case_sensitive", [False, True])
@pytest.mark.parametrize("copier", COPIERS.values(), ids=COPIERS.keys())
def test_copy_answers_as_the_original(copier, case_sensitive):
    original = make_processor(case_sensitive)
    duplicate = copier(original)
    assert type(duplicate) is PyKeywordProcessor and duplicate is not original
    assert results(duplicate) == results(original)
    # The two are independent from then on.
    duplicate.add_keyword("pear", "PEAR")
    assert original.extract_keywords("pear") == ["pear"]
    assert duplicate.extract_keywords("pear") == ["PEAR"]


@pytest.mark.parametrize("case_sensitive", [False, True])
def test_empty_processor_round_trips(case_sensitive):
    duplicate = pickle.loads(pickle.dumps(PyKeywordProcessor(case_sensitive)))
    assert duplicate.case_sensitive is case_sensitive and len(duplicate) == 0


def test_state_keeps_every_addition_in_order():
    processor = make_processor(False)
    cls, arguments, state = processor.__reduce__()
    assert cls is PyKeywordProcessor and arguments == (False,)
    assert state == ([word for word, _ in PAIRS], [clean for _, clean in PAIRS])


def test_refused_keywords_leave_no_trace_in_the_state():
    processor = PyKeywordProcessor()
    with pytest.raises(ValueError):
        processor.add_keywords_from_iter(["a", " . ", "b"])
    assert processor.__reduce__()[2] == (["a", "b"], [None, None])


def test_a_state_fills_an_empty_processor_whatever_its_mode():
    processor = PyKeywordProcessor(True)
    processor.__setstate__((["Köln"], ["Cologne"]))
    assert processor.extract_keywords("köln Köln") == ["Cologne"]


def test_a_state_is_refused_by_a_processor_that_holds_keywords():
    processor = make_processor(False)
    before = results(processor)
    with pytest.raises(RuntimeError, match="already holds keywords"):
        processor.__setstate__((["extra"], [None]))
    with pytest.raises(RuntimeError):
        processor.__setstate__(processor.__reduce__()[2])
    assert results(processor) == before


class StrSubclass(str):
    pass


# (state, exception, message). Each leaves the processor empty.
HOSTILE_STATES = [
    (None, TypeError, "state must be a tuple (words, clean_names), not 'NoneType'"),
    ([["a"], [None]], TypeError, "state must be a tuple (words, clean_names), not 'list'"),
    ({"words": ["a"]}, TypeError, "not 'dict'"),
    ((), ValueError, "state must be a tuple of 2 items, not 0"),
    ((["a"],), ValueError, "not 1"),
    ((["a"], [None], True), ValueError, "not 3"),
    (("a", [None]), TypeError, "words must be a list, not 'str'"),
    ((("a",), (None,)), TypeError, "words must be a list, not 'tuple'"),
    ((["a"], None), TypeError, "clean_names must be a list, not 'NoneType'"),
    ((["a", "b"], [None]), ValueError, "words and clean_names differ in length (2 and 1)"),
    ((["a"], []), ValueError, "(1 and 0)"),
    (([b"a"], [None]), TypeError, "'bytes' object cannot be converted to 'str'"),
    (([None], [None]), TypeError, "'NoneType' object cannot be converted to 'str'"),
    ((["a"], [1]), TypeError, "'int' object cannot be converted to 'str'"),
    ((["a"], [("x",)]), TypeError, "'tuple' object cannot be converted to 'str'"),
    ((["ok", "\ud800"], [None, None]), UnicodeEncodeError, "surrogates not allowed"),
    ((["ok"], ["\udfff"]), UnicodeEncodeError, "surrogates not allowed"),
    # Invalid keywords are refused as add_keywords_from_iter refuses them:
    # all of them named, none of the state stored.
    ((["ok", "", " . ", "fine"], [None] * 4), ValueError, 'invalid keywords: ["", " . "]'),
]


@pytest.mark.parametrize("state, exception, message", HOSTILE_STATES)
def test_hostile_state_is_refused_and_stores_nothing(state, exception, message):
    processor = PyKeywordProcessor()
    with pytest.raises(exception) as error:
        processor.__setstate__(state)
    assert message in str(error.value)
    assert len(processor) == 0 and processor.__reduce__()[2] == ([], [])
    processor.__setstate__((["ok"], [None]))  # still usable
    assert processor.extract_keywords("ok") == ["ok"]


def test_str_subclasses_in_a_state_are_read_as_str():
    processor = PyKeywordProcessor()
    processor.__setstate__(([StrSubclass("ok")], [StrSubclass("OK")]))
    assert processor.extract_keywords("ok") == ["OK"]


def hostile_pickle(arguments, state):
    """A pickle that makes PyKeywordProcessor(*arguments) and hands it `state`,
    as a tampered or corrupted file could."""
    class Forged:
        def __reduce__(self):
            return PyKeywordProcessor, arguments, state
    return pickle.dumps(Forged())


@pytest.mark.parametrize("arguments, state, exception", [
    (("yes",), None, TypeError),
    ((False, True), None, TypeError),
    ((False,), (["a"], "b"), TypeError),
    ((False,), (["a"], [None, None]), ValueError),
    ((True,), (["\t"], [None]), ValueError),
])
def test_unpickling_hostile_data_raises(arguments, state, exception):
    data = hostile_pickle(arguments, state)
    with pytest.raises(exception):
        pickle.loads(data)


def test_unpickling_a_state_twice_into_one_object_is_refused():
    # Hand-made opcodes: build the processor once, then apply BUILD twice.
    processor = PyKeywordProcessor()
    processor.add_keyword("x")
    state = pickle.dumps((["a"], [None]), 2)[2:-1]  # the tuple's opcodes alone
    data = (pickle.dumps(processor, 2)[:-1]  # ends with BUILD; drop STOP
            + state + pickle.BUILD + pickle.STOP)
    with pytest.raises(RuntimeError, match="already holds keywords"):
        pickle.loads(data)


KEYWORDS = st.lists(
    st.tuples(st.text("abcABCßẞİı .-😀\u0301", min_size=1, max_size=6),
              st.none() | st.text("xyzé", max_size=3)),
    max_size=12)


@settings(max_examples=150, deadline=None)
@given(KEYWORDS, st.booleans(), st.text("abcABCßẞİı .-😀\u0301xyz", max_size=40))
def test_round_trip_of_generated_keywords(pairs, case_sensitive, text):
    processor = PyKeywordProcessor(case_sensitive)
    for word, clean_name in pairs:
        try:
            processor.add_keyword(word, clean_name)
        except ValueError:
            pass
    duplicate = pickle.loads(pickle.dumps(processor, pickle.HIGHEST_PROTOCOL))
    assert len(duplicate) == len(processor)
    assert duplicate.extract_keywords_with_span(text) == processor.extract_keywords_with_span(text)
    assert duplicate.replace_keywords(text) == processor.replace_keywords(text)
