"""Searching: extraction with and without character spans, the list methods
over any iterable of texts, and replacement."""
import gc

import pytest

from libloom import PyKeywordProcessor


def processor_with(*keywords, case_sensitive=False):
    processor = PyKeywordProcessor(case_sensitive)
    for keyword in keywords:
        if isinstance(keyword, tuple):
            processor.add_keyword(*keyword)
        else:
            processor.add_keyword(keyword)
    return processor


@pytest.mark.parametrize("keywords, text, expected", [
    (["New York"], "", []),
    (["New York"], "I love New York and new york", ["New York", "New York"]),
    (["New", "New York", "York"], "New York", ["New", "New York", "York"]),
    (["York", "New York City", "New York"], "New York City", ["New York", "New York City", "York"]),
    (["a b", "b c"], "a b c", ["a b", "b c"]),                     # overlapping
    (["York"], "NewYork Yorkshire", []),                            # never inside a word
    (["C++"], "I like C++!", ["C++"]),
    (["köln"], "KÖLN und Köln", ["köln", "köln"]),
    (["straße"], "STRASSE", ["straße"]),                            # full case folding
    ([("apple", "fruit"), ("Apple", "company")], "apple APPLE", ["company", "company"]),
    ([("word", "")], "a word", [""]),
])
def test_extract_keywords(keywords, text, expected):
    assert processor_with(*keywords).extract_keywords(text) == expected


def test_case_sensitive_extraction_is_exact():
    processor = processor_with("köln", ("Apple", "company"), ("apple", "fruit"),
                               case_sensitive=True)
    assert processor.extract_keywords("KÖLN köln Apple apple APPLE") == ["köln", "company", "fruit"]


@pytest.mark.parametrize("keywords, text, expected", [
    (["New York"], "", []),
    (["New York"], "I love New York", [("New York", 7, 15)]),
    (["New York"], "café New York", [("New York", 5, 13)]),
    (["New York"], "😀 New York", [("New York", 2, 10)]),
    (["Köln"], "Straße in Köln", [("Köln", 10, 14)]),
    (["köln"], "Straße in KÖLN", [("köln", 10, 14)]),
    (["New", "New York"], "New York", [("New", 0, 3), ("New York", 0, 8)]),
    (["é", "ü ö"], "é ü ö é", [("é", 0, 1), ("ü ö", 2, 5), ("é", 6, 7)]),
    (["x"], "Ⅻ𝔸 x 日本語 x", [("x", 3, 4), ("x", 9, 10)]),
    (["a b", "b c"], "ü a b c", [("a b", 2, 5), ("b c", 4, 7)]),
    (["İstanbul"], "İSTANBUL", [("İstanbul", 0, 8)]),   # folds to more code points
])
def test_spans_are_character_positions(keywords, text, expected):
    spans = processor_with(*keywords).extract_keywords_with_span(text)
    assert spans == expected
    for clean_name, start, end in spans:
        assert text[start:end].casefold() == clean_name.casefold()


def test_spans_keep_the_stored_clean_name_and_the_given_text():
    processor = processor_with(("new york", "NYC"))
    text = "ünïcödé NEW YORK"
    assert processor.extract_keywords_with_span(text) == [("NYC", 8, 16)]
    assert text[8:16] == "NEW YORK"


class Text(str):
    pass


LIST_METHODS = [
    ("extract_keywords_from_list", "extract_keywords"),
    ("extract_keywords_with_span_from_list", "extract_keywords_with_span"),
    ("extract_longest_keywords_from_list", "extract_longest_keywords"),
    ("extract_longest_keywords_with_span_from_list", "extract_longest_keywords_with_span"),
    ("replace_keywords_from_list", "replace_keywords"),
]


@pytest.mark.parametrize("list_method, single_method", LIST_METHODS)
@pytest.mark.parametrize("make_texts", [
    lambda: ["New York", "", "café in Paris", Text("paris, new york")],
    lambda: ("New York", "Paris"),
    lambda: {"Paris": 1},
    lambda: [],
    lambda: (),
    lambda: iter("Paris"),                # characters, asked for: a str itself is refused
    lambda: (t for t in ["paris", "nothing"]),
])
def test_list_methods_equal_the_single_text_methods(list_method, single_method, make_texts):
    processor = processor_with("New York", "Paris", "a")
    result = getattr(processor, list_method)(make_texts())
    assert result == [getattr(processor, single_method)(item) for item in make_texts()]


@pytest.mark.parametrize("list_method, single_method", LIST_METHODS)
def test_list_methods_equal_the_single_text_methods_across_batches(list_method, single_method):
    # Batches end at 4096 texts or 256 KiB of text: both limits are crossed,
    # with texts that hold no keyword, one, or many, ASCII or not.
    processor = processor_with(("New York", "NY"), ("paris", "Paris, France"), "é")
    pieces = ["", "new york", "é paris é", "nothing", "Paris " * 50, "ü New York " * 3]
    texts = [pieces[i % len(pieces)] for i in range(9000)]
    texts[4095:4098] = ["ü New York " * 9000] * 3
    result = getattr(processor, list_method)(iter(texts))
    assert result == [getattr(processor, single_method)(text) for text in texts]


@pytest.mark.parametrize("list_method, _", LIST_METHODS)
def test_a_generator_is_consumed_once(list_method, _):
    processor = processor_with("a")
    texts = (text for text in ["a", "b a"])
    assert len(getattr(processor, list_method)(texts)) == 2
    assert getattr(processor, list_method)(texts) == []


@pytest.mark.parametrize("list_method, _", LIST_METHODS)
@pytest.mark.parametrize("texts, error", [
    ([1, "a"], TypeError),
    (["a", None], TypeError),
    (["a", b"c", "b"], TypeError),
    (["a", "\ud800"], UnicodeEncodeError),
])
def test_one_bad_text_fails_the_whole_list_call(list_method, _, texts, error):
    processor = processor_with("a")
    with pytest.raises(error) as raised:
        getattr(processor, list_method)(texts)
    if error is TypeError:
        bad = next(t for t in texts if not isinstance(t, str))
        assert str(raised.value) == f"'{type(bad).__name__}' object cannot be converted to 'str'"


@pytest.mark.parametrize("list_method, _", LIST_METHODS)
def test_an_exception_of_the_texts_iterator_passes_unchanged(list_method, _):
    class Boom(Exception):
        pass

    def texts():
        yield "a"
        raise Boom

    with pytest.raises(Boom):
        getattr(processor_with("a"), list_method)(texts())


@pytest.mark.parametrize("list_method, _", LIST_METHODS)
def test_reading_calls_nest_inside_a_list_call_and_adding_calls_fail(list_method, _):
    processor = processor_with("a")
    seen = []

    def texts():
        seen.append((len(processor), processor.extract_keywords("a"),
                     processor.extract_keywords_from_list(["a a"])))
        yield "a"
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            processor.add_keyword("b")
        yield "b a"
        processor.add_keywords_from_iter(["b"])  # escapes and ends the call

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        getattr(processor, list_method)(texts())
    assert seen == [(1, ["a"], [["a", "a"]])]
    assert len(processor) == 1
    processor.add_keyword("b")  # the borrow was released
    assert processor.extract_keywords("a b") == ["a", "b"]


@pytest.mark.parametrize("keywords, text, expected", [
    ([], "", ""),
    ([], "nothing here", "nothing here"),
    ([("New York", "NY")], "", ""),
    ([("New York", "NY")], "I love new york!", "I love NY!"),
    ([("New", "N"), ("New York", "NY"), ("York City", "YC")], "New York City", "NY City"),
    ([("a b", "X"), ("b c", "Y")], "a b c b c", "X c Y"),
    ([("köln", "Cologne")], "Straße in KÖLN.", "Straße in Cologne."),
    ([("x", "")], "a x b", "a  b"),
    ([("😀", ":)")], "😀😀 hi", ":):) hi"),
    ([("cat", "dog")], "concatenate cat", "concatenate dog"),
])
def test_replace_keywords_leftmost_longest(keywords, text, expected):
    assert processor_with(*keywords).replace_keywords(text) == expected
    assert processor_with(*keywords).replace_keywords_from_list([text, text]) == [expected] * 2


def test_replacement_in_case_sensitive_mode():
    processor = processor_with(("Apple", "AAPL"), case_sensitive=True)
    assert processor.replace_keywords("apple Apple APPLE") == "apple AAPL APPLE"
    assert processor.replace_keywords_from_list(["apple Apple", "APPLE"]) == ["apple AAPL", "APPLE"]


def test_search_results_are_fresh_objects_independent_of_the_processor():
    processor = processor_with(("a", "A"))
    first = processor.extract_keywords("a a")
    first.append("changed")
    assert processor.extract_keywords("a a") == ["A", "A"]
    del processor
    assert first[:2] == ["A", "A"]


@pytest.mark.parametrize("enabled", [True, False])
def test_searches_leave_the_garbage_collector_as_they_found_it(enabled):
    # Result building holds the collector off for a moment; the caller's
    # iterator runs with it as the caller left it.
    processor = processor_with("a")
    seen = []

    def texts():
        for text in ["a", "b a"]:
            seen.append(gc.isenabled())
            yield text
        raise KeyError("stop")

    was_enabled = gc.isenabled()
    try:
        (gc.enable if enabled else gc.disable)()
        assert processor.extract_keywords_with_span("a " * 5000)[-1] == ("a", 9998, 9999)
        assert processor.extract_keywords_with_span_from_list(["a", "b a"]) == [
            [("a", 0, 1)], [("a", 2, 3)]]
        assert processor.extract_keywords_from_list(["a", "b a"]) == [["a"], ["a"]]
        with pytest.raises(KeyError):
            processor.extract_keywords_with_span_from_list(texts())
        assert seen == [enabled, enabled]
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was_enabled else gc.disable)()


# Texts that take each way into UTF-8: ASCII (read in place), short and long
# text below U+0100 (long ones go through Latin-1), and text beyond it.
LATIN_1 = "".join(map(chr, range(0x80, 0x100)))
SCRIPTS = {
    "ascii": "New York " * 600,
    "short": "café 😀 New York",
    "latin-1, long": ("Köln café " + LATIN_1 + " New York ") * 30,
    "latin-1 after a long ascii run": "a " * 3000 + "café New York",
    "two-byte form, long": "Жук 日本 café New York " * 300,
    "four-byte form, long": "😀 New York ΣΊΣΥΦΟΣ " * 300,
}


@pytest.mark.parametrize("text", SCRIPTS.values(), ids=SCRIPTS.keys())
def test_every_way_into_utf8_reads_the_text_exactly(text):
    processor = processor_with("new york", ("Köln", "K"), "café", "ΣΊΣΥΦΟΣ")
    assert processor_with("no such keyword").replace_keywords(text) == text
    spans = processor.extract_keywords_with_span(text)
    assert spans and all(text[start:end].casefold() == name.casefold()
                         or (name, text[start:end]) == ("K", "Köln")
                         for name, start, end in spans)
    expected = text
    for keyword, clean_name in [("New York", "new york"), ("Köln", "K")]:
        expected = expected.replace(keyword, clean_name)
    assert processor.replace_keywords(text) == expected
    assert processor.extract_keywords_with_span_from_list([text, text[::-1]]) == [
        spans, processor.extract_keywords_with_span(text[::-1])]
