"""Argument matching and conversion: the TypeError of each situation, for
every member that takes arguments, and the order in which they are checked."""
import pytest

from libloom import PyKeywordProcessor

P = "PyKeywordProcessor."

# member, its parameters (required first), how many are required
MEMBERS = [
    ("__new__", ["case_sensitive"], 0),
    ("add_keyword", ["word", "clean_name"], 1),
    ("add_keywords_from_iter", ["words"], 1),
    ("add_keywords_with_clean_name_from_iter", ["words"], 1),
    ("extract_keywords", ["text"], 1),
    ("extract_keywords_from_list", ["texts"], 1),
    ("extract_keywords_with_span", ["text"], 1),
    ("extract_keywords_with_span_from_list", ["texts"], 1),
    ("replace_keywords", ["text"], 1),
    ("extract_longest_keywords", ["text"], 1),
    ("extract_longest_keywords_from_list", ["texts"], 1),
    ("extract_longest_keywords_with_span", ["text"], 1),
    ("extract_longest_keywords_with_span_from_list", ["texts"], 1),
    ("replace_keywords_from_list", ["texts"], 1),
    ("get", ["word", "default"], 1),
]

# A value that every parameter accepts.
GOOD = {"case_sensitive": False, "word": "w", "clean_name": "c", "words": [], "text": "t",
        "texts": [], "default": 0}


def call(member, *args, **kwargs):
    if member == "__new__":
        return PyKeywordProcessor(*args, **kwargs)
    return getattr(PyKeywordProcessor(), member)(*args, **kwargs)


def situations():
    for member, params, required in MEMBERS:
        name = f"{P}{member}()"
        good = [GOOD[p] for p in params]
        count = len(params)
        takes = f"from {required} to {count}" if required < count else f"{count}"
        noun = "argument" if takes == "1" else "arguments"
        yield member, "too many positional", good + ["extra"], {}, \
            f"{name} takes {takes} positional {noun} but {count + 1} were given"
        yield member, "too many positional before a bad keyword", good + ["extra"], {"bogus": 1}, \
            f"{name} takes {takes} positional {noun} but {count + 1} were given"
        yield member, "unexpected keyword", good, {"bogus": 1}, \
            f"{name} got an unexpected keyword argument 'bogus'"
        yield member, "unexpected keyword before missing", [], {"bogus": 1}, \
            f"{name} got an unexpected keyword argument 'bogus'"
        yield member, "multiple values", good, {params[0]: good[0]}, \
            f"{name} got multiple values for argument '{params[0]}'"
        if required:
            yield member, "missing", [], {}, \
                f"{name} missing 1 required positional argument: '{params[0]}'"
            yield member, "missing with the optional one given", [], \
                {p: GOOD[p] for p in params[required:]}, \
                f"{name} missing 1 required positional argument: '{params[0]}'"


@pytest.mark.parametrize("member, args, kwargs, message", [
    pytest.param(member, args, kwargs, message, id=f"{member}: {situation}")
    for member, situation, args, kwargs, message in situations()])
def test_matching_messages(member, args, kwargs, message):
    with pytest.raises(TypeError) as error:
        call(member, *args, **kwargs)
    assert str(error.value) == message


def test_one_positional_argument_too_many_says_was():
    with pytest.raises(TypeError, match=r"^PyKeywordProcessor\.__new__\(\) takes from 0 to 1 "
                                        r"positional arguments but 2 were given$"):
        PyKeywordProcessor(True, True)
    with pytest.raises(TypeError, match=r"^PyKeywordProcessor\.add_keyword\(\) takes from 1 to 2 "
                                        r"positional arguments but 3 were given$"):
        PyKeywordProcessor().add_keyword("a", "b", "c")


# Members whose last parameters are keyword-only, as after `*` in a def:
# member, its positional parameters, its keyword-only ones.
KEYWORD_ONLY = [
    ("load", ["path"], ["mmap"]),
    ("extract_keywords_from_arrow", ["column"], ["threads"]),
    ("extract_keywords_with_span_from_arrow", ["column"], ["threads"]),
    ("extract_longest_keywords_from_arrow", ["column"], ["threads"]),
    ("extract_longest_keywords_with_span_from_arrow", ["column"], ["threads"]),
    ("replace_keywords_from_arrow", ["column"], ["threads"]),
]


def python_def(positional, required, keyword_only):
    """A function of Python code with the member's signature, whose
    TypeError is CPython's own wording."""
    params = [p if i < required else f"{p}=None" for i, p in enumerate(positional)]
    if keyword_only:
        params += ["*"] + [f"{p}=None" for p in keyword_only]
    namespace = {}
    exec(f"def f({', '.join(params)}): pass", namespace)
    return namespace["f"]


def call_any(member, *args, **kwargs):
    if member == "load":
        return PyKeywordProcessor.load(*args, **kwargs)
    return call(member, *args, **kwargs)


@pytest.mark.parametrize("member, positional, required, keyword_only",
                         [(m, params, required, []) for m, params, required in MEMBERS]
                         + [(m, params, len(params), kw) for m, params, kw in KEYWORD_ONLY])
def test_too_many_positional_arguments_are_worded_as_cpython_words_them(
        member, positional, required, keyword_only):
    function = python_def(positional, required, keyword_only)
    for extra in (1, 2):
        args = ["x"] * (len(positional) + extra)
        for kwargs in [{}] + ([dict.fromkeys(keyword_only)] if keyword_only else []):
            with pytest.raises(TypeError) as expected:
                function(*args, **kwargs)
            with pytest.raises(TypeError) as error:
                call_any(member, *args, **kwargs)
            assert str(expected.value).startswith("f() takes ")
            assert str(error.value) == f"{P}{member}(){str(expected.value)[3:]}"


@pytest.mark.parametrize("name, shown", [
    (1, "1"),                   # not a str: no keyword of any member
    ("\ud800", "\ud800"),       # no UTF-8 form: shown as given, as Python's own functions do
    ("t\u00e9xt", "t\u00e9xt"),
    (("text",), "('text',)"),
])
def test_keyword_names_that_name_no_parameter(name, shown):
    with pytest.raises(TypeError) as error:
        PyKeywordProcessor().extract_keywords(**{name: "a"})
    assert str(error.value) == ("PyKeywordProcessor.extract_keywords() got an unexpected "
                                f"keyword argument '{shown}'")


def test_keywords_are_checked_in_the_order_given():
    processor = PyKeywordProcessor()
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        processor.add_keyword("a", bogus=1, word="b")
    with pytest.raises(TypeError, match="multiple values for argument 'word'"):
        processor.add_keyword("a", word="b", bogus=1)


class Text(str):
    pass


class Outer:
    class Inner:
        pass


class _UnreadableName(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise RuntimeError("no name")
        return super().__getattribute__(name)


Unnamed = _UnreadableName("Unnamed", (), {})


# member, args, kwargs, message of the conversion TypeError
CONVERSIONS = [
    ("__new__", (1,), {}, "argument 'case_sensitive': 'int' object cannot be converted to 'bool'"),
    ("__new__", (None,), {}, "argument 'case_sensitive': 'NoneType' object cannot be converted to 'bool'"),
    ("__new__", ("yes",), {}, "argument 'case_sensitive': 'str' object cannot be converted to 'bool'"),
    ("__new__", (), {"case_sensitive": 0.0},
     "argument 'case_sensitive': 'float' object cannot be converted to 'bool'"),
    ("add_keyword", (b"word",), {}, "argument 'word': 'bytes' object cannot be converted to 'str'"),
    ("add_keyword", (None,), {}, "argument 'word': 'NoneType' object cannot be converted to 'str'"),
    ("add_keyword", (1, 2), {}, "argument 'word': 'int' object cannot be converted to 'str'"),
    ("add_keyword", ("w", 2), {}, "argument 'clean_name': 'int' object cannot be converted to 'str'"),
    ("add_keyword", (), {"clean_name": 2, "word": 1},
     "argument 'word': 'int' object cannot be converted to 'str'"),
    ("add_keyword", (Outer.Inner(),), {},
     "argument 'word': 'Outer.Inner' object cannot be converted to 'str'"),
    ("add_keyword", (Unnamed(),), {},
     "argument 'word': '<failed to extract type name>' object cannot be converted to 'str'"),
    ("extract_keywords", (1,), {}, "argument 'text': 'int' object cannot be converted to 'str'"),
    ("extract_keywords_with_span", (["a"],), {},
     "argument 'text': 'list' object cannot be converted to 'str'"),
    ("replace_keywords", (), {"text": None},
     "argument 'text': 'NoneType' object cannot be converted to 'str'"),
    ("extract_longest_keywords", (1,), {}, "argument 'text': 'int' object cannot be converted to 'str'"),
    ("extract_longest_keywords_with_span", (b"t",), {},
     "argument 'text': 'bytes' object cannot be converted to 'str'"),
    ("get", (None,), {}, "argument 'word': 'NoneType' object cannot be converted to 'str'"),
    ("get", (), {"default": "d", "word": 1}, "argument 'word': 'int' object cannot be converted to 'str'"),
    ("extract_longest_keywords_from_list", (1,), {}, "'int' object is not iterable"),
    ("extract_longest_keywords_with_span_from_list", (None,), {}, "'NoneType' object is not iterable"),
    ("replace_keywords_from_list", (1,), {}, "'int' object is not iterable"),
    # An iterable is checked by the iteration protocol itself.
    ("add_keywords_from_iter", (1,), {}, "'int' object is not iterable"),
    ("add_keywords_with_clean_name_from_iter", (None,), {}, "'NoneType' object is not iterable"),
    ("extract_keywords_from_list", (1,), {}, "'int' object is not iterable"),
    ("extract_keywords_with_span_from_list", (None,), {}, "'NoneType' object is not iterable"),
    # A text where an iterable of them is expected would be read character by
    # character (or byte by byte), which no caller means.
    ("add_keywords_from_iter", ("Nice",), {},
     "argument 'words': expected an iterable of str, not a str; pass [word]"),
    ("add_keywords_from_iter", (b"Nice",), {}, "argument 'words': expected an iterable of str, not bytes"),
    ("add_keywords_from_iter", (), {"words": bytearray(b"Nice")},
     "argument 'words': expected an iterable of str, not a bytearray"),
    ("add_keywords_with_clean_name_from_iter", ("Nice",), {},
     "argument 'words': expected an iterable of (str, str) pairs, not a str"),
    ("add_keywords_with_clean_name_from_iter", (b"Nice",), {},
     "argument 'words': expected an iterable of (str, str) pairs, not bytes"),
    ("extract_keywords_from_list", ("Paris",), {},
     "argument 'texts': expected an iterable of str, not a str; pass [text]"),
    ("extract_keywords_from_list", (Text("Paris"),), {},
     "argument 'texts': expected an iterable of str, not a str; pass [text]"),
    ("extract_keywords_with_span_from_list", (b"Paris",), {},
     "argument 'texts': expected an iterable of str, not bytes"),
    ("extract_longest_keywords_from_list", (), {"texts": "Paris"},
     "argument 'texts': expected an iterable of str, not a str; pass [text]"),
    ("extract_longest_keywords_with_span_from_list", ("Paris",), {},
     "argument 'texts': expected an iterable of str, not a str; pass [text]"),
    ("replace_keywords_from_list", (), {"texts": Text("Paris")},
     "argument 'texts': expected an iterable of str, not a str; pass [text]"),
    ("replace_keywords_from_list", (bytearray(b"Paris"),), {},
     "argument 'texts': expected an iterable of str, not a bytearray"),
]


@pytest.mark.parametrize("member, args, kwargs, message", CONVERSIONS)
def test_conversion_messages(member, args, kwargs, message):
    with pytest.raises(TypeError) as error:
        call(member, *args, **kwargs)
    assert str(error.value) == message


@pytest.mark.parametrize("member, args", [
    ("add_keyword", ("\ud800",)),
    ("add_keyword", ("word", "\udfff")),
    ("extract_keywords", ("a \ud800",)),
    ("extract_keywords_with_span", ("\ud800",)),
    ("replace_keywords", ("\udc80",)),
    ("extract_longest_keywords_with_span", ("\ud800",)),
    ("get", ("\ud800",)),
])
def test_lone_surrogates_raise_the_encoding_error(member, args):
    with pytest.raises(UnicodeEncodeError) as error:
        call(member, *args)
    assert error.value.encoding == "utf-8"


def test_str_subclasses_and_none_clean_name_are_accepted():
    processor = PyKeywordProcessor()
    processor.add_keyword(Text("New York"), None)
    processor.add_keyword(word="Paris", clean_name=Text("PAR"))
    assert processor.extract_keywords(text=Text("new york, paris")) == ["New York", "PAR"]


def test_failed_matching_changes_nothing():
    processor = PyKeywordProcessor()
    with pytest.raises(TypeError):
        processor.add_keyword("a", 1)
    with pytest.raises(TypeError):
        processor.add_keyword("a", "b", "c")
    with pytest.raises(TypeError):
        processor.add_keywords_from_iter("Nice")
    assert len(processor) == 0
