"""The README's examples (its >>> lines) run as written against the installed
module, so that what it promises stays true."""
import doctest
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def test_readme_examples():
    failures, tried = doctest.testfile(str(README), module_relative=False,
                                       optionflags=doctest.ELLIPSIS)
    assert tried > 40
    assert failures == 0
