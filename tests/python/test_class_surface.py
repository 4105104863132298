"""The module and the class as Python sees them: names, signatures, slots,
construction, and a second module object (a re-import, a subinterpreter)."""
import inspect
import subprocess
import sys
import textwrap

import pytest

import libloom
from libloom import PyKeywordProcessor
from members import ORIGINAL_EIGHT, members, properties

MEMBERS = members()


def test_module_exports_the_class_and_the_arrow_result():
    assert libloom.__all__ == ["PyKeywordProcessor", "ArrowResult", "KeywordStream"]
    assert libloom.__doc__ == ""
    assert libloom.PyKeywordProcessor is PyKeywordProcessor


# The case mode, positional as it always was, and the matching options, by
# keyword only.
SIGNATURE = "(case_sensitive=False, *, break_at='', normalize=None, white_space='exact')"


def test_class_name_and_constructor_signature():
    assert PyKeywordProcessor.__name__ == "PyKeywordProcessor"
    assert PyKeywordProcessor.__qualname__ == "PyKeywordProcessor"
    assert PyKeywordProcessor.__module__ == "libloom"  # so that help() and pydoc find it
    assert PyKeywordProcessor.__text_signature__ == SIGNATURE
    assert PyKeywordProcessor.__doc__ == ""
    assert str(inspect.signature(PyKeywordProcessor)) == SIGNATURE


def test_the_original_eight_come_first_in_their_order():
    assert [member.name for member in MEMBERS[:8]] == list(ORIGINAL_EIGHT)
    assert properties() == ["case_sensitive", "break_at", "normalize", "white_space"]


@pytest.mark.parametrize("member", MEMBERS, ids=lambda member: member.name)
def test_method_signature(member):
    """Also fails for a member that members.py gives no kind, which every
    test that walks the members would otherwise not know how to call."""
    signature = member.kind.signature
    assert signature == ORIGINAL_EIGHT.get(member.name, signature)
    method = getattr(PyKeywordProcessor, member.name)
    # A class method (load) is bound to the class, the others to an instance.
    bound_to = "$type" if getattr(method, "__self__", None) is PyKeywordProcessor else "$self"
    parameters = signature[1:-1]  # none for a member that takes no argument (keywords)
    assert method.__text_signature__ == f"({bound_to}" + (f", {parameters})" if parameters else ")")
    assert method.__doc__ is None  # the docstring is the signature alone
    assert str(inspect.signature(getattr(PyKeywordProcessor(), member.name))) == signature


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


def run_isolated(script):
    """Runs script in a fresh interpreter (warnings are errors); its output lines."""
    result = subprocess.run([sys.executable, "-W", "error", "-c", textwrap.dedent(script)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def test_a_second_module_object_has_a_type_of_its_own():
    lines = run_isolated("""
        import gc, pickle, sys
        import libloom
        first = libloom
        kept = first.PyKeywordProcessor()
        kept.add_keyword("kept", "K")
        del sys.modules["libloom"]
        import libloom
        print(libloom is not first, libloom.PyKeywordProcessor is not first.PyKeywordProcessor)
        processor = libloom.PyKeywordProcessor(True)
        processor.add_keyword("New York", "NY")
        print(processor.extract_keywords("New York"), kept.extract_keywords("kept"))
        print(pickle.loads(pickle.dumps(processor)).extract_keywords("New York"))
        print(type(kept).__module__, type(kept).__qualname__, libloom.__all__)
        # The first module, its type and its instances go when dropped.
        del first, kept
        gc.collect()
        print(libloom.PyKeywordProcessor().extract_keywords("x"))
    """)
    assert lines == ["True True", "['NY'] ['K']", "['NY']",
                     "libloom PyKeywordProcessor ['PyKeywordProcessor', 'ArrowResult', 'KeywordStream']", "[]"]


SUBINTERPRETER_CODE = """
import sys
sys.path[:] = PATH
import libloom
processor = libloom.PyKeywordProcessor()
processor.add_keyword("New York", "NY")
assert processor.extract_keywords("new york") == ["NY"], "in the subinterpreter"
"""


@pytest.mark.skipif(sys.version_info >= (3, 12), reason=(
    "from 3.12 a subinterpreter made here has its own interpreter lock, which a module "
    "must declare (Py_mod_multiple_interpreters, a slot the abi3 3.11 build cannot "
    "name); it refuses the module with ImportError"))
def test_a_subinterpreter_imports_a_module_of_its_own():
    try:
        import _xxsubinterpreters as interpreters
    except ImportError:
        interpreters = pytest.importorskip("_interpreters")
    code = SUBINTERPRETER_CODE.replace("PATH", repr(sys.path))
    lines = run_isolated(f"""
        import {interpreters.__name__} as interpreters
        import libloom
        inner = interpreters.create()
        interpreters.run_string(inner, {code!r})
        interpreters.destroy(inner)
        processor = libloom.PyKeywordProcessor()
        processor.add_keyword("a")
        print(processor.extract_keywords("a b"))
    """)
    assert lines == ["['a']"]
