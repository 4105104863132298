"""The module and the class as Python sees them: names, signatures, slots,
construction, and the refusal of a second initialisation."""
import inspect
import subprocess
import sys
import textwrap

import pytest

import libloom
from libloom import PyKeywordProcessor

METHODS = [
    ("add_keyword", "(word, clean_name=None)"),
    ("add_keywords_from_iter", "(words)"),
    ("add_keywords_with_clean_name_from_iter", "(words)"),
    ("extract_keywords", "(text)"),
    ("extract_keywords_from_list", "(texts)"),
    ("extract_keywords_with_span", "(text)"),
    ("extract_keywords_with_span_from_list", "(texts)"),
    ("replace_keywords", "(text)"),
    ("extract_longest_keywords", "(text)"),
    ("extract_longest_keywords_from_list", "(texts)"),
    ("extract_longest_keywords_with_span", "(text)"),
    ("extract_longest_keywords_with_span_from_list", "(texts)"),
    ("get", "(word, default=None)"),
    ("save", "(path)"),
]
STATIC_METHODS = [("load", "(path, *, mmap=False)")]


def test_module_exports_only_the_class():
    assert libloom.__all__ == ["PyKeywordProcessor"]
    assert libloom.__doc__ == ""
    assert libloom.PyKeywordProcessor is PyKeywordProcessor


def test_class_name_and_constructor_signature():
    assert PyKeywordProcessor.__name__ == "PyKeywordProcessor"
    assert PyKeywordProcessor.__qualname__ == "PyKeywordProcessor"
    assert PyKeywordProcessor.__module__ == "libloom"  # so that help() and pydoc find it
    assert PyKeywordProcessor.__text_signature__ == "(case_sensitive=False)"
    assert PyKeywordProcessor.__doc__ == ""
    assert str(inspect.signature(PyKeywordProcessor)) == "(case_sensitive=False)"


def test_methods_in_order_with_their_signatures():
    defined = [name for name in vars(PyKeywordProcessor)
               if callable(getattr(PyKeywordProcessor, name)) and not name.startswith("_")]
    assert defined == [name for name, _ in METHODS + STATIC_METHODS]


@pytest.mark.parametrize("name, signature", STATIC_METHODS)
def test_static_method_signature(name, signature):
    assert isinstance(vars(PyKeywordProcessor)[name], staticmethod)
    method = getattr(PyKeywordProcessor, name)
    assert method.__text_signature__ == signature
    assert str(inspect.signature(method)) == signature


@pytest.mark.parametrize("name, signature", METHODS)
def test_method_signature(name, signature):
    method = getattr(PyKeywordProcessor, name)
    assert method.__text_signature__ == "($self, " + signature[1:]
    assert method.__doc__ is None  # the docstring is the signature alone
    assert str(inspect.signature(getattr(PyKeywordProcessor(), name))) == signature


def test_default_processor():
    processor = PyKeywordProcessor()
    assert processor.case_sensitive is False
    assert len(processor) == 0
    assert not processor
    assert repr(processor) == str(processor) == "<KeywordProcessor()>"
    assert processor.extract_keywords("anything at all") == []


@pytest.mark.parametrize("args, kwargs, expected", [
    ((), {}, False),
    ((True,), {}, True),
    ((False,), {}, False),
    ((), {"case_sensitive": True}, True),
])
def test_case_mode_from_constructor(args, kwargs, expected):
    assert PyKeywordProcessor(*args, **kwargs).case_sensitive is expected


def test_length_counts_additions_and_repr_stays():
    processor = PyKeywordProcessor()
    processor.add_keyword("apple")
    processor.add_keyword("apple")
    processor.add_keyword("Apple", "company")
    assert len(processor) == 3 and processor
    assert repr(processor) == "<KeywordProcessor()>"
    assert processor.extract_keywords("an apple") == ["company"]


@pytest.mark.parametrize("attribute", ["case_sensitive", "extract_keywords", "anything", "__dict__"])
def test_no_attribute_can_be_assigned(attribute):
    processor = PyKeywordProcessor()
    with pytest.raises(AttributeError):
        setattr(processor, attribute, True)
    assert processor.case_sensitive is False


def test_no_instance_dict_nor_weak_references():
    import weakref
    processor = PyKeywordProcessor()
    assert not hasattr(processor, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(processor)


def test_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (PyKeywordProcessor,), {})


def test_no_item_access_nor_iteration():
    processor = PyKeywordProcessor()
    with pytest.raises(TypeError):
        processor["a"]
    with pytest.raises(TypeError):
        iter(processor)


def _fake_numpy_bool(name, **members):
    # Named in messages by __name__, as CPython names types, not __qualname__.
    return type(name, (), {"__module__": "numpy", "__qualname__": f"scalars.{name}",
                           **members})()


class Truthy:
    class Nested:
        pass


@pytest.mark.parametrize("name", ["bool_", "bool"])
def test_numpy_style_boolean_scalar_is_read_through_its_bool(name):
    assert PyKeywordProcessor(_fake_numpy_bool(name, __bool__=lambda self: True)).case_sensitive
    assert not PyKeywordProcessor(_fake_numpy_bool(name, __bool__=lambda self: False)).case_sensitive


@pytest.mark.parametrize("value, message", [
    (_fake_numpy_bool("bool_"),
     "argument 'case_sensitive': object of type 'bool_' does not define a '__bool__' conversion"),
    (_fake_numpy_bool("bool_", __bool__=lambda self: 1),
     "argument 'case_sensitive': __bool__ should return bool, returned int"),
    (_fake_numpy_bool("bool", __bool__=lambda self: Truthy.Nested()),
     "argument 'case_sensitive': __bool__ should return bool, returned Nested"),
    (_fake_numpy_bool("int64", __bool__=lambda self: True),
     "argument 'case_sensitive': 'scalars.int64' object cannot be converted to 'bool'"),
    (type("bool_", (), {"__bool__": lambda self: True})(),  # not from numpy
     "argument 'case_sensitive': 'bool_' object cannot be converted to 'bool'"),
])
def test_numpy_lookalikes_that_are_refused(value, message):
    with pytest.raises(TypeError) as error:
        PyKeywordProcessor(value)
    assert str(error.value) == message


def test_numpy_boolean_scalar():
    numpy = pytest.importorskip("numpy")
    assert PyKeywordProcessor(numpy.True_).case_sensitive is True
    assert PyKeywordProcessor(case_sensitive=numpy.bool_(False)).case_sensitive is False
    with pytest.raises(TypeError):
        PyKeywordProcessor(numpy.int64(1))


def test_second_initialisation_is_refused():
    script = textwrap.dedent("""
        import sys
        import libloom
        first = libloom
        first.PyKeywordProcessor().add_keyword("kept")
        del sys.modules["libloom"]
        try:
            import libloom
        except ImportError as error:
            print("ImportError:", error)
        print(first.PyKeywordProcessor().extract_keywords("x") == [])
    """)
    result = subprocess.run([sys.executable, "-W", "error", "-c", script],
                            capture_output=True, text=True, check=True)
    lines = result.stdout.splitlines()
    assert lines[0].startswith("ImportError: ") and "once" in lines[0]
    assert lines[1] == "True"
