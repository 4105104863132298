import ctypes
import os
import subprocess
import sys
import sysconfig

import pytest

import libloom

# CPython configured --disable-gil: the module is built for its full API.
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


def test_only_the_init_function_is_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", libloom.__file__],
                         check=True, capture_output=True, text=True).stdout
    symbols = {line.split()[-1] for line in out.splitlines() if line.strip()}
    assert symbols == {"PyInit_libloom"}


@pytest.mark.skipif(FREE_THREADED, reason="a free-threaded CPython has no stable ABI")
def test_module_is_built_for_the_stable_abi():
    assert libloom.__file__.endswith(".abi3.so")
    ctypes.CDLL(libloom.__file__)  # loads without unresolved symbols


@pytest.mark.skipif(not FREE_THREADED, reason="needs a free-threaded CPython")
def test_free_threaded_module_is_built_for_this_interpreter():
    assert libloom.__file__.endswith(sysconfig.get_config_var("EXT_SUFFIX"))
    ctypes.CDLL(libloom.__file__)


@pytest.mark.skipif(not FREE_THREADED, reason="needs a free-threaded CPython")
def test_free_threaded_import_turns_the_interpreter_lock_on():
    """The module declares Py_MOD_GIL_USED: its borrow rules still count on
    the lock, so CPython enables it on import, and says so."""
    environment = {name: value for name, value in os.environ.items() if name != "PYTHON_GIL"}
    script = "import sys; before = sys._is_gil_enabled(); import libloom; print(before, sys._is_gil_enabled())"
    result = subprocess.run([sys.executable, "-c", script], env=environment,
                            capture_output=True, text=True, check=True)
    assert result.stdout.split() == ["False", "True"]
    assert "enabled to load module 'libloom'" in result.stderr


def test_version_is_the_package_version():
    """From the installed package's metadata; a module used from a build tree
    (no metadata) gives pyproject.toml's version, which the build read."""
    import importlib.metadata
    import pathlib
    import re
    try:
        expected = importlib.metadata.version("libloom")
    except importlib.metadata.PackageNotFoundError:
        pyproject = pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml"
        expected = re.search(r'^version = "([^"]+)"$', pyproject.read_text(), re.M).group(1)
    assert libloom.__version__ == expected
    assert libloom.__all__ == ["PyKeywordProcessor", "ArrowResult", "KeywordStream"]
    # unicode_version and APOSTROPHES, like __version__, are constants that
    # __all__ leaves out.
    assert {name for name in dir(libloom) if not name.startswith("__")} == {
        *libloom.__all__, "unicode_version", "APOSTROPHES"}


def test_unicode_version_is_the_tables_version():
    """A str, as unicodedata.unidata_version is; the version of the data the
    tables were generated from, which is the folder the generator reads."""
    import pathlib
    assert type(libloom.unicode_version) is str
    assert libloom.unicode_version == "17.0.0"
    data = pathlib.Path(__file__).resolve().parents[2] / "data" / "ucd"
    assert [folder.name for folder in data.iterdir() if folder.is_dir()] == ["17.0.0"]
