"""Adding keywords: one at a time with the validity rule and its quoted
messages, and in bulk from iterables, with the refused list, the stop at the
first iteration or conversion error, and re-entrant calls."""
import pytest

from libloom import PyKeywordProcessor


@pytest.mark.parametrize("keyword, quoted", [
    ("", '""'),
    (" . ", '" . "'),
    ("...", '"..."'),
    ("\t", r'"\t"'),
    ("\n\r", r'"\n\r"'),
    ("\xa0", r'"\u{a0}"'),
    ("\u2028 \u3000", r'"\u{2028} \u{3000}"'),
    ("\x0b\x0c\x85", r'"\u{b}\u{c}\u{85}"'),
])
def test_invalid_keyword_is_refused_with_its_quoted_form(keyword, quoted):
    processor = PyKeywordProcessor()
    processor.add_keyword("kept")
    with pytest.raises(ValueError) as error:
        processor.add_keyword(keyword, "clean")
    assert str(error.value) == "invalid keyword: " + quoted
    assert len(processor) == 1


@pytest.mark.parametrize("keyword", ["x", ".x.", " a ", "\u200b", "_", "-", "'"])
def test_one_character_besides_white_space_and_full_stops_makes_a_keyword_valid(keyword):
    processor = PyKeywordProcessor()
    assert processor.add_keyword(keyword) is None
    assert len(processor) == 1


@pytest.mark.parametrize("clean_name", [None, "_absent"])
def test_keyword_without_clean_name_is_its_own(clean_name):
    processor = PyKeywordProcessor()
    if clean_name is None:
        processor.add_keyword("New York", None)
    else:
        processor.add_keyword("New York")
    assert processor.extract_keywords("in NEW YORK") == ["New York"]


@pytest.mark.parametrize("clean_name", ["", " ", "\t", "..."])
def test_clean_names_are_never_checked(clean_name):
    processor = PyKeywordProcessor()
    processor.add_keyword("word", clean_name)
    assert processor.extract_keywords("a word") == [clean_name]


@pytest.mark.parametrize("case_sensitive, texts", [
    (False, {"PYTHON": ["B"], "Python": ["B"], "python": ["B"]}),
    (True, {"PYTHON": [], "Python": ["A"], "python": ["B"]}),
])
def test_last_clean_name_of_a_keyword_wins_under_the_case_mode(case_sensitive, texts):
    processor = PyKeywordProcessor(case_sensitive)
    processor.add_keyword("Python", "A")
    processor.add_keyword("python", "B")
    assert len(processor) == 2
    for text, expected in texts.items():
        assert processor.extract_keywords(text) == expected


def generate(*items):
    yield from items


# Bulk loading: iterable, result, length afterwards, clean names found in SEARCH.
SEARCH = "New York Paris a b NY"


@pytest.mark.parametrize("words, added, found", [
    (["New York", "Paris"], 2, ["New York", "Paris"]),
    (("New York", "Paris"), 2, ["New York", "Paris"]),
    ({"Paris"}, 1, ["Paris"]),
    ({"Paris": 1, "NY": 2}, 2, ["Paris", "NY"]),
    (generate("Paris", "New York"), 2, ["New York", "Paris"]),
    (iter("ab"), 2, ["a", "b"]),  # characters, asked for: a str itself is refused
    ([], 0, []),
    (iter(()), 0, []),
])
def test_add_keywords_from_iter(words, added, found):
    processor = PyKeywordProcessor()
    assert processor.add_keywords_from_iter(words) == added
    assert len(processor) == added
    assert processor.extract_keywords(SEARCH) == found


@pytest.mark.parametrize("words, found", [
    ([("New York", "NYC"), ("Paris", "PAR")], ["NYC", "PAR"]),
    ({"New York": "NYC", "NY": "NYC"}.items(), ["NYC", "NYC"]),
    (generate(("Paris", "PAR")), ["PAR"]),
    ([type("Pair", (tuple,), {})(("Paris", "P"))], ["P"]),
    ([], []),
])
def test_add_keywords_with_clean_name_from_iter(words, found):
    processor = PyKeywordProcessor()
    assert processor.add_keywords_with_clean_name_from_iter(words) is None
    assert len(processor) == len(found)
    assert processor.extract_keywords(SEARCH) == found


@pytest.mark.parametrize("method, words, stored, message", [
    ("add_keywords_from_iter", ["a", "", "b", " "], 2, 'invalid keywords: ["", " "]'),
    ("add_keywords_from_iter", ["\t", "a", "\t"], 1, r'invalid keywords: ["\t", "\t"]'),
    ("add_keywords_from_iter", iter("a b"), 2, 'invalid keywords: [" "]'),
    ("add_keywords_from_iter", ["\xa0."], 0, r'invalid keywords: ["\u{a0}."]'),
    ("add_keywords_with_clean_name_from_iter", [("...", "dots"), ("NY", "New York")], 1,
     'invalid keywords: ["..."]'),
])
def test_refused_keywords_are_reported_together_at_the_end(method, words, stored, message):
    processor = PyKeywordProcessor()
    with pytest.raises(ValueError) as error:
        getattr(processor, method)(words)
    assert str(error.value) == message
    assert len(processor) == stored


class Boom(Exception):
    pass


def read_log(log, *items, fail=None):
    """A generator that records each item it hands out, then optionally fails."""
    for item in items:
        log.append(item)
        yield item
    if fail:
        raise fail


# The bad item is the last one read: each case has one more item after it.
@pytest.mark.parametrize("method, items, error, message, stored", [
    ("add_keywords_from_iter", ["a", 1, "b"], TypeError,
     "'int' object cannot be converted to 'str'", 1),
    ("add_keywords_from_iter", ["a", "", None, "b"], TypeError,
     "'NoneType' object cannot be converted to 'str'", 1),
    ("add_keywords_from_iter", ["a", b"b", "c"], TypeError,
     "'bytes' object cannot be converted to 'str'", 1),
    ("add_keywords_from_iter", ["a", "\ud800", "c"], UnicodeEncodeError, None, 1),
    ("add_keywords_with_clean_name_from_iter", [("a", "A"), ["b", "B"], ("c", "C")], TypeError,
     "'list' object cannot be converted to 'tuple'", 1),
    ("add_keywords_with_clean_name_from_iter", [("a", "A"), "bB", ("c", "C")], TypeError,
     "'str' object cannot be converted to 'tuple'", 1),
    ("add_keywords_with_clean_name_from_iter", [("a", "A"), ("b", "B", "c"), ("c", "C")],
     ValueError, "expected tuple of length 2, but got tuple of length 3", 1),
    ("add_keywords_with_clean_name_from_iter", [("b",), ("c", "C")], ValueError,
     "expected tuple of length 2, but got tuple of length 1", 0),
    ("add_keywords_with_clean_name_from_iter", [("a", "A"), ("b", None), ("c", "C")], TypeError,
     "'NoneType' object cannot be converted to 'str'", 1),
    ("add_keywords_with_clean_name_from_iter", [(1, None), ("c", "C")], TypeError,
     "'int' object cannot be converted to 'str'", 0),
    # A keyword refused before the failing item is not reported.
    ("add_keywords_with_clean_name_from_iter", [("", "E"), ("a", "A"), ("b", "\udc00"), ("c", "C")],
     UnicodeEncodeError, None, 1),
])
def test_a_bad_item_ends_the_call_and_keeps_what_came_before(method, items, error, message,
                                                             stored):
    processor = PyKeywordProcessor()
    log = []
    with pytest.raises(error) as raised:
        getattr(processor, method)(read_log(log, *items))
    if message is not None:
        assert str(raised.value) == message
    assert len(processor) == stored
    assert len(log) == len(items) - 1  # nothing after the bad item is read


@pytest.mark.parametrize("method, items", [
    ("add_keywords_from_iter", ["a", "b"]),
    ("add_keywords_with_clean_name_from_iter", [("a", "A"), ("b", "B")]),
])
def test_an_exception_of_the_iterator_passes_unchanged(method, items):
    processor = PyKeywordProcessor()
    failure = Boom("from the generator")
    with pytest.raises(Boom) as raised:
        getattr(processor, method)(read_log([], *items, fail=failure))
    assert raised.value is failure
    assert len(processor) == 2


def test_dict_itself_is_not_an_iterable_of_pairs():
    processor = PyKeywordProcessor()
    with pytest.raises(TypeError, match=r"^argument 'words': expected an iterable of \(str, str\) "
                                        r"pairs, not a dict; pass mapping\.items\(\)$"):
        processor.add_keywords_with_clean_name_from_iter({"New York": "NYC"})
    assert len(processor) == 0
    processor.add_keywords_with_clean_name_from_iter({"New York": "NYC"}.items())
    assert processor.extract_keywords("new york") == ["NYC"]


# Re-entrant calls from the iterable's own code.
READERS = {
    "len": len,
    "repr": repr,
    "case_sensitive": lambda p: p.case_sensitive,
    "extract_keywords": lambda p: p.extract_keywords("a"),
    "extract_keywords_with_span": lambda p: p.extract_keywords_with_span("a"),
    "extract_keywords_from_list": lambda p: p.extract_keywords_from_list(["a"]),
    "replace_keywords": lambda p: p.replace_keywords("a"),
    "extract_longest_keywords_with_span": lambda p: p.extract_longest_keywords_with_span("a"),
    "extract_longest_keywords_from_list": lambda p: p.extract_longest_keywords_from_list(["a"]),
    "get": lambda p: p.get("a"),
    "in": lambda p: "a" in p,
}
WRITERS = {
    "add_keyword": lambda p: p.add_keyword("b"),
    "add_keywords_from_iter": lambda p: p.add_keywords_from_iter(["b"]),
    "add_keywords_with_clean_name_from_iter":
        lambda p: p.add_keywords_with_clean_name_from_iter([("b", "B")]),
}


def calling_back(processor, inner, items):
    for item in items:
        yield item
        inner(processor)


@pytest.mark.parametrize("inner, message", [
    *[(call, "Already mutably borrowed") for call in READERS.values()],
    *[(call, "Already borrowed") for call in WRITERS.values()],
], ids=[*READERS, *WRITERS])
def test_calls_from_inside_a_bulk_addition_fail(inner, message):
    processor = PyKeywordProcessor()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        processor.add_keywords_from_iter(calling_back(processor, inner, ["a", "c"]))
    assert len(processor) == 1
    # The borrow is released: the processor works again.
    assert processor.extract_keywords("a c") == ["a"]
    processor.add_keyword("c")
    assert len(processor) == 2


def test_another_processor_can_be_used_from_inside_a_bulk_addition():
    processor, other = PyKeywordProcessor(), PyKeywordProcessor()
    gen = calling_back(processor, lambda _: other.add_keyword("x"), ["a", "b"])
    assert processor.add_keywords_from_iter(gen) == 2
    assert len(other) == 2


def available_memory():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


@pytest.mark.skipif(available_memory() < 8 << 30, reason="needs 8 GiB of free memory")
def test_a_keyword_too_long_to_store_is_an_overflow_error():
    huge = "a" * (1 << 31)  # 2 GiB: more than a keyword may hold
    processor = PyKeywordProcessor()
    for add in (lambda: processor.add_keyword(huge),
                lambda: processor.add_keywords_from_iter([huge]),
                lambda: processor.add_keywords_with_clean_name_from_iter([(huge, "x")]),
                lambda: processor.__setstate__(([huge], [None]))):
        with pytest.raises(OverflowError, match="too long to store"):
            add()
    del huge
    assert len(processor) == 0
    processor.add_keyword("fine")
    assert processor.extract_keywords("fine") == ["fine"]
