import ctypes
import subprocess

import libloom


def test_only_the_init_function_is_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", libloom.__file__],
                         check=True, capture_output=True, text=True).stdout
    symbols = {line.split()[-1] for line in out.splitlines() if line.strip()}
    assert symbols == {"PyInit_libloom"}


def test_module_is_built_for_the_stable_abi():
    assert libloom.__file__.endswith(".abi3.so")
    ctypes.CDLL(libloom.__file__)  # loads without unresolved symbols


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
    assert libloom.__all__ == ["PyKeywordProcessor", "ArrowResult"]
    assert {name for name in dir(libloom) if not name.startswith("__")} == set(libloom.__all__)
