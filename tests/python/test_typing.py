"""The type stubs: shipped beside the installed module, true to it (stubtest),
documented member by member, and strict enough that mypy --strict accepts the
examples and a typed snippet while rejecting its marked misuses."""
import ast
import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
STUBS = ROOT / "python" / "libloom-stubs" / "__init__.pyi"


def run(*args, cwd=ROOT):
    return subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True)


def installed_stubs():
    module = Path(importlib.util.find_spec("libloom").origin)
    return module.parent / "libloom-stubs" / "__init__.pyi"


def test_the_installed_module_carries_the_stubs_beside_it():
    stubs = installed_stubs()
    assert stubs.is_file(), "the wheel must install the libloom-stubs package (PEP 561)"
    assert stubs.read_text(encoding="utf-8") == STUBS.read_text(encoding="utf-8")


def test_stubs_match_the_built_module(tmp_path):
    # Run away from the repo, so that only the installed stubs can be found.
    result = run("-m", "mypy.stubtest", "libloom", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_every_stub_member_has_a_docstring():
    tree = ast.parse(STUBS.read_text(encoding="utf-8"))
    undocumented = [
        node.name for node in ast.walk(tree)
        if isinstance(node, (ast.ClassDef, ast.FunctionDef))
        and node.name != "__new__"  # documented by the class's Args
        and ast.get_docstring(node) is None
    ]
    assert undocumented == []


def test_mypy_strict_accepts_the_examples_and_the_typed_snippet(request):
    cache = request.config.cache.mkdir("mypy")
    result = run("-m", "mypy", "--strict", "--cache-dir", str(cache),
                 "examples", "tests/typing")
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_strict_rejects_a_misuse(tmp_path, request):
    # The snippet's ignores prove rejections line by line; this shows the
    # failure itself, with the stubs found from the installed package alone.
    misuse = tmp_path / "misuse.py"
    misuse.write_text("from libloom import PyKeywordProcessor\n"
                      "n: int = PyKeywordProcessor().replace_keywords('x')\n")
    cache = request.config.cache.mkdir("mypy")
    result = run("-m", "mypy", "--strict", "--cache-dir", str(cache), str(misuse), cwd=tmp_path)
    assert result.returncode == 1
    assert 'Incompatible types in assignment (expression has type "str"' in result.stdout


@pytest.mark.parametrize("path", sorted((ROOT / "tests" / "typing").glob("*.py")),
                         ids=lambda path: path.name)
def test_typed_snippets_also_run(path):
    # The misuse lines raise at run time; only the well-typed part must run.
    source = path.read_text(encoding="utf-8").split("\nPyKeywordProcessor(1)")[0]
    exec(compile(source, str(path), "exec"), {"__name__": "snippet"})
